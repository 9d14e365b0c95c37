// zelk-sim's speed: whole simulated ticks of the default world with the replay off
// (world, body and brain), beside the brain's tick alone (its Execute, which includes
// its calls into the body) in the same run.  The ratio says how much the simulation
// adds around the brain.  And the whole program's run, recording the replay, catching
// the trace and writing the page, against the same run simulated alone: what the
// replay costs the run, and how many bytes it takes a tick.  And the same recorded run
// with its frames through shared memory or a pipe, as the supervised worker sends them, and the
// program's run with its brain in the worker against the program with the brain in process: what
// the worker costs.  And what a run's start-up (world, library, taxonomy, brain) costs
// against its ticks, and several seeds in one process against as many processes.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <zelk/host.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "live/live_run.h"
#include "live/live_server.h"
#include "mcap/mcap_recording.h"
#include "page_browser.h"
#include "quiet_main.h"
#include "replay/replay.h"
#include "run/frame_stream.h"
#include "run/host.h"
#include "run/simulation.h"
#include "run/tally.h"
#include "run/worker.h"
#include "run_program.h"
#include "support/devtools.h"
#include "support/temp_dir.h"
#include "tick_floor.h"
#include "world/world_file.h"

using namespace zelk::sim;

extern char** environ;

namespace {

// The QuorlBrain with the tick profiler, as zelk-sim finds them.
BrainSetup Setup() {
  return BrainSetup{ZELK_SIM_BRAIN, kBrainModule, ZELK_SIM_PROFILER,
                    std::string(ZELK_SIM_DATA) + "/brain/"};
}

// The brain and its parent for one benchmark, made and started as zelk-sim does it; the
// parent outlives the brain.
// With `record`, the replay's recording consumes the run as well as the summary.
struct Run {
  // `only`: the simulation's one sink instead of the summary and the recording.
  explicit Run(bool record = false, FrameSink* only = nullptr)
      : world(LoadWorldText(DefaultWorldText(), "default world", TaxonomyKinds())),
        recording(world.players.size()),
        sim(std::make_unique<Simulation>(std::move(world),
                                         only ? std::vector<FrameSink*>{only} : Sinks(record),
                                         record, record)),
        brain(CreateBrain(Setup())) {
    StartBrain(*brain, Setup(), parent, sim->body);
  }
  std::vector<FrameSink*> Sinks(bool record) {
    std::vector<FrameSink*> sinks{&tally};
    if (record) sinks.push_back(&recording);
    return sinks;
  }

  HostArchitecture parent;
  World world; // until the simulation takes it
  Tally tally;
  Recording recording;
  std::unique_ptr<Simulation> sim;
  std::unique_ptr<zelk::HostedComponent> brain;
};

void BM_SimulatedTick(benchmark::State& state) {
  Run run;
  for (auto _ : state) run.sim->Tick(*run.brain);
  const Summary& s = run.tally.Get();
  state.SetItemsProcessed(state.iterations());
  state.counters["brain_share"] = s.microseconds > 0 ? s.brainMicroseconds / s.microseconds : 0;
}
BENCHMARK(BM_SimulatedTick);

// The floor: the brain's Execute alone on a body that stands still.  A simulated tick
// runs this tick and moves the world around it, so it cannot take less.
void BM_BrainTickAlone(benchmark::State& state) {
  Run run;
  for (auto _ : state) {
    run.sim->body.BeginTick();
    run.brain->Tick();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BrainTickAlone);

// Every file of this run (pages, the browser's profile) lies in a directory of its own,
// so that two runs at once cannot meet; it goes when the program ends.
const TempDir& Scratch() {
  static const TempDir dir;
  return dir;
}

// Runs of this many ticks, started afresh for each iteration.
constexpr int kRunTicks = 10000;

// What a run does with its recording at the end: nothing (no recording), write the page
// as zelk-sim does (made, written to a scratch file, synced and renamed into place), or
// make the page in memory only.
enum class Page { None, Written, Made };

void RunTicks(benchmark::State& state, Page end) {
  const bool record = end != Page::None;
  const std::string page = (Scratch().path() / "run.html").string();
  double bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto run = std::make_unique<Run>(record);
    state.ResumeTiming();
    for (int t = 0; t < kRunTicks; ++t) run->sim->Tick(*run->brain);
    if (end == Page::Written && !WriteReplay(page, run->sim->world, run->recording))
      state.SkipWithError("cannot write the replay");
    if (end == Page::Made)
      bytes = static_cast<double>(ReplayPage(run->sim->world, run->recording).size());
    state.PauseTiming();
    run.reset();
    state.ResumeTiming();
  }
  // The page's size, read once the timing is over: no part of the run's work.
  if (end == Page::Written)
    bytes = static_cast<double>(std::ifstream(page, std::ios::ate | std::ios::binary).tellg());
  std::remove(page.c_str());
  state.SetItemsProcessed(state.iterations() * kRunTicks);
  if (record) state.counters["bytes_per_tick"] = bytes / kRunTicks;
}

// The whole program's run: ticks, the recording, the caught trace and the page written.
// Its processor time includes the system's work for the file (made, written, synced and
// renamed), which depends on the file system more than on the run.
void BM_RecordedRun(benchmark::State& state) { RunTicks(state, Page::Written); }
BENCHMARK(BM_RecordedRun)->Unit(benchmark::kMillisecond);

// The same with the page made in memory and not written: the recording's own cost.
void BM_RecordedRunPageInMemory(benchmark::State& state) { RunTicks(state, Page::Made); }
BENCHMARK(BM_RecordedRunPageInMemory)->Unit(benchmark::kMillisecond);

// The floor of the recorded run: the same run simulated alone, which a recorded run is
// with the recording added.
void BM_SimulatedRun(benchmark::State& state) { RunTicks(state, Page::None); }
BENCHMARK(BM_SimulatedRun)->Unit(benchmark::kMillisecond);

// The recording's own work alone: the frames of the same run, taken once, recorded
// afresh and the page made in memory.  Against BM_SimulatedRun, it is what the recording
// adds to a run of the default world, without the run around it.
void BM_RecordingAlone(benchmark::State& state) {
  struct Frames : FrameSink {
    void Start(const RunStart& given) override { start = given; }
    void Add(const Frame& frame) override { taken.push_back(frame); }
    RunStart start;
    std::vector<Frame> taken;
  };
  static const auto frames = [] {
    auto kept = std::make_unique<Frames>();
    Run run(true, kept.get());
    for (int t = 0; t < kRunTicks; ++t) run.sim->Tick(*run.brain);
    return kept;
  }();
  const Run run;
  const World& world = run.sim->world;
  double bytes = 0;
  for (auto _ : state) {
    Recording recording(world.players.size());
    recording.Start(frames->start);
    for (const Frame& f : frames->taken) recording.Add(f);
    bytes = static_cast<double>(ReplayPage(world, recording).size());
  }
  state.SetItemsProcessed(state.iterations() * kRunTicks);
  state.counters["bytes_per_tick"] = bytes / kRunTicks;
}
BENCHMARK(BM_RecordingAlone)->Unit(benchmark::kMillisecond);

// The page of one recorded run of the same ticks alone: made in memory, and written as
// zelk-sim writes it (made, written to a scratch file, synced, renamed into place and its
// folder synced).  What the page's file costs a recorded run beside the page's making is
// the difference of the two, nearly all of it the system's work for the file.
struct RecordedOnce {
  RecordedOnce() {
    for (int t = 0; t < kRunTicks; ++t) run.sim->Tick(*run.brain);
  }
  Run run{true};
};
const RecordedOnce& OneRecording() {
  static const RecordedOnce once;
  return once;
}
void BM_PageMade(benchmark::State& state) {
  const RecordedOnce& r = OneRecording();
  for (auto _ : state) benchmark::DoNotOptimize(ReplayPage(r.run.sim->world, r.run.recording));
}
BENCHMARK(BM_PageMade)->Unit(benchmark::kMillisecond);
void BM_PageWritten(benchmark::State& state) {
  const RecordedOnce& r = OneRecording();
  const std::string page = (Scratch().path() / "alone.html").string();
  for (auto _ : state)
    if (!WriteReplay(page, r.run.sim->world, r.run.recording))
      state.SkipWithError("cannot write the replay");
}
BENCHMARK(BM_PageWritten)->Unit(benchmark::kMillisecond);

// The run with the brain's trace caught (and passed on to standard output) and its
// phases read, as a recorded run has them, but no recording: what the recorded run costs
// beside the recording's own work.
void BM_CaughtRun(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto tally = std::make_unique<Tally>();
    auto run = std::make_unique<Run>(true, tally.get());
    state.ResumeTiming();
    for (int t = 0; t < kRunTicks; ++t) run->sim->Tick(*run->brain);
    state.PauseTiming();
    run.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRunTicks);
}
BENCHMARK(BM_CaughtRun)->Unit(benchmark::kMillisecond);

// The same run written as an MCAP recording alone: its JSON messages, the scratch file
// and the copy into place.
void BM_McapRecordedRun(benchmark::State& state) {
  const std::string file = (Scratch().path() / "run.mcap").string();
  const World world = LoadWorldText(DefaultWorldText(), "default world", TaxonomyKinds());
  double bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto mcap = std::make_unique<McapRecording>(file, world);
    auto run = std::make_unique<Run>(true, mcap.get());
    state.ResumeTiming();
    for (int t = 0; t < kRunTicks; ++t) run->sim->Tick(*run->brain);
    const std::string failed = mcap->Commit();
    if (!failed.empty()) state.SkipWithError(failed.c_str());
    bytes = static_cast<double>(std::ifstream(file, std::ios::ate | std::ios::binary).tellg());
    state.PauseTiming();
    run.reset();
    mcap.reset();
    state.ResumeTiming();
  }
  std::remove(file.c_str());
  state.SetItemsProcessed(state.iterations() * kRunTicks);
  state.counters["bytes_per_tick"] = bytes / kRunTicks;
}
BENCHMARK(BM_McapRecordedRun)->Unit(benchmark::kMillisecond);

// The recorded run with its stages and frames written to a pipe as the worker writes
// them, and taken off it by a thread that decodes them for the recording and the summary
// as the worker's parent does; then the page written.  What the worker's stream costs a
// run, without the processes around it.
void BM_RecordedRunOverPipe(benchmark::State& state) {
  const std::string page = (Scratch().path() / "piped.html").string();
  for (auto _ : state) {
    state.PauseTiming();
    int ends[2];
    if (pipe(ends) != 0) {
      state.SkipWithError("no pipe");
      break;
    }
    fcntl(ends[0], F_SETPIPE_SZ, 1 << 20); // as large as the worker's
    ParentPipe to(std::to_string(ends[1]));
    WorkerStream stream(to);
    auto run = std::make_unique<Run>(true, &stream);
    Recording recording(run->sim->world.players.size());
    Tally tally;
    std::thread parent([&, from = ends[0]] {
      StreamReader reader;
      Message m;
      char bytes[65536];
      for (ssize_t got; (got = read(from, bytes, sizeof bytes)) > 0;) {
        // As the parent does: the frames gather between reads.
        if (got < static_cast<ssize_t>(sizeof bytes))
          std::this_thread::sleep_for(std::chrono::duration<double>(kParentRest));
        reader.Feed(bytes, static_cast<std::size_t>(got));
        while (reader.Next(m)) {
          if (m.kind == MessageKind::Start) recording.Start(m.start);
          if (m.kind == MessageKind::Frame) {
            recording.Add(m.frame);
            tally.Add(m.frame);
          }
          if (m.kind == MessageKind::End) recording.Finish(m.end);
        }
      }
    });
    state.ResumeTiming();
    for (int t = 0; t < kRunTicks; ++t) {
      stream.Enter(Stage::Execute, t);
      run->sim->Tick(*run->brain);
    }
    run->sim->End(RunEnd());
    close(ends[1]);
    parent.join();
    if (tally.Get().ticks != kRunTicks || !WriteReplay(page, run->sim->world, recording))
      state.SkipWithError("the frames did not all come, or the page was not written");
    state.PauseTiming();
    run.reset();
    close(ends[0]);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRunTicks);
}
BENCHMARK(BM_RecordedRunOverPipe)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same recorded run with its messages in memory shared as the worker shares it with
// its parent (no system call a tick), and taken out by a thread that looks at the ring
// as the parent does (RingLooks: soon again after something came, less often while
// nothing does); then the page written.  What the worker's stream costs a run today;
// the pipe above is what it costs when there is no shared memory.  Timed by the wall
// clock, which both threads' work and their waits for each other are in; the page's
// file, synced to the disk, waits for the disk too, so the same run with its page made
// in memory and not written is beside it, as for the run in process.
void RunOverRing(benchmark::State& state, Page end) {
  const std::string page = (Scratch().path() / "shared.html").string();
  for (auto _ : state) {
    state.PauseTiming();
    int ends[2];
    SharedRing shared;
    if (pipe(ends) != 0 || !shared.Get()) {
      state.SkipWithError("no pipe or no shared memory");
      break;
    }
    // The worker's side maps its own copy of the descriptor, as the worker does.
    ParentPipe to(std::to_string(ends[1]) + "," + std::to_string(dup(std::stoi(shared.Name()))));
    shared.Handed();
    if (!to.Shared()) {
      state.SkipWithError("the worker's side did not map the memory");
      break;
    }
    WorkerStream stream(to);
    auto run = std::make_unique<Run>(true, &stream);
    Recording recording(run->sim->world.players.size());
    Tally tally;
    std::thread parent([&] {
      StreamReader reader;
      Message m;
      std::string bytes;
      RingLooks looks;
      for (bool ended = false; !ended;) {
        if (!shared.Get()->Take(bytes)) {
          std::this_thread::sleep_for(std::chrono::duration<double>(looks.Next()));
          continue;
        }
        looks.Found();
        reader.Feed(bytes);
        while (reader.Next(m)) {
          if (m.kind == MessageKind::Start) recording.Start(m.start);
          if (m.kind == MessageKind::Frame) {
            recording.Add(m.frame);
            tally.Add(m.frame);
          }
          if (m.kind == MessageKind::End) {
            recording.Finish(m.end);
            ended = true;
          }
        }
      }
    });
    state.ResumeTiming();
    for (int t = 0; t < kRunTicks; ++t) {
      stream.Enter(Stage::Execute, t);
      run->sim->Tick(*run->brain);
    }
    run->sim->End(RunEnd());
    parent.join();
    const bool made = end == Page::Written ? WriteReplay(page, run->sim->world, recording)
                                           : !ReplayPage(run->sim->world, recording).empty();
    if (tally.Get().ticks != kRunTicks || !made)
      state.SkipWithError("the frames did not all come, or the page was not made");
    state.PauseTiming();
    run.reset();
    close(ends[0]);
    close(ends[1]);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRunTicks);
}

void BM_RecordedRunOverRing(benchmark::State& state) { RunOverRing(state, Page::Written); }
BENCHMARK(BM_RecordedRunOverRing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecordedRunOverRingPageInMemory(benchmark::State& state) { RunOverRing(state, Page::Made); }
BENCHMARK(BM_RecordedRunOverRingPageInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same recorded run as zelk-sim makes it: the program started, the world read, the
// brain loaded, the ticks run and the page written; with the brain in the supervised
// worker (a second process, its own world read, every frame over the pipe) or in process.
void ProgramRun(benchmark::State& state, bool inProcess) {
  std::vector<std::string> words{ZELK_SIM_EXE, "--quiet",
                                 "--ticks",    std::to_string(kRunTicks),
                                 "--replay",   (Scratch().path() / "program.html").string()};
  if (inProcess) words.emplace_back("--in-process");
  for (auto _ : state)
    if (!RunProgram(words)) {
      state.SkipWithError("zelk-sim did not run to its end");
      break;
    }
  state.SetItemsProcessed(state.iterations() * kRunTicks);
}

void BM_ProgramRunThroughWorker(benchmark::State& state) { ProgramRun(state, false); }
BENCHMARK(BM_ProgramRunThroughWorker)->Unit(benchmark::kMillisecond)->UseRealTime();
// The baseline: the same program with the brain in its own process.
void BM_ProgramRunInProcess(benchmark::State& state) { ProgramRun(state, true); }
BENCHMARK(BM_ProgramRunInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// What each seed of several pays before its first tick in one process: the world read
// for its seed, the brain's library loaded (its taxonomy and description read), the
// brain started, and all of it shut down and unloaded again.
void BM_RunStartUp(benchmark::State& state) {
  for (auto _ : state) {
    auto run = std::make_unique<Run>();
    benchmark::DoNotOptimize(run.get());
  }
}
BENCHMARK(BM_RunStartUp)->Unit(benchmark::kMillisecond);

// A whole program's start: zelk-sim running one tick of the default world, with the
// brain in process or in its worker, and no replay; against a C++ program that prints one
// line, the least that a program started for a run must do.  Timed by the wall clock, and
// (the ...Cpu cases) by the processor time that the started program itself took, which a
// loaded machine's waits for a processor leave out.
void ProgramStart(benchmark::State& state, std::vector<std::string> words, bool cpu = false) {
  for (auto _ : state) {
    double seconds = 0;
    if (!RunProgram(words, &seconds)) {
      state.SkipWithError("the program did not run to its end");
      break;
    }
    if (cpu) state.SetIterationTime(seconds);
  }
}
const std::vector<std::string> kStartInProcess{ZELK_SIM_EXE,   "--quiet", "--no-replay",
                                               "--in-process", "--ticks", "1"};
void BM_ProgramStartInProcess(benchmark::State& state) { ProgramStart(state, kStartInProcess); }
BENCHMARK(BM_ProgramStartInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_ProgramStartInProcessCpu(benchmark::State& state) {
  ProgramStart(state, kStartInProcess, true);
}
BENCHMARK(BM_ProgramStartInProcessCpu)->Unit(benchmark::kMillisecond)->UseManualTime();
void BM_ProgramStartThroughWorker(benchmark::State& state) {
  ProgramStart(state, {ZELK_SIM_EXE, "--quiet", "--no-replay", "--ticks", "1"});
}
BENCHMARK(BM_ProgramStartThroughWorker)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_ProgramPrintingOneLine(benchmark::State& state) {
  ProgramStart(state, {ZELK_ONE_LINE_EXE});
}
BENCHMARK(BM_ProgramPrintingOneLine)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_ProgramPrintingOneLineCpu(benchmark::State& state) {
  ProgramStart(state, {ZELK_ONE_LINE_EXE}, true);
}
BENCHMARK(BM_ProgramPrintingOneLineCpu)->Unit(benchmark::kMillisecond)->UseManualTime();

// The default world's run itself: its 300 ticks, the brain started outside the timing.
void BM_DefaultRunTicks(benchmark::State& state) {
  const int ticks = LoadWorldText(DefaultWorldText(), "default world", TaxonomyKinds()).ticks;
  for (auto _ : state) {
    state.PauseTiming();
    auto run = std::make_unique<Run>();
    state.ResumeTiming();
    for (int t = 0; t < ticks; ++t) run->sim->Tick(*run->brain);
    state.PauseTiming();
    run.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * ticks);
}
BENCHMARK(BM_DefaultRunTicks)->Unit(benchmark::kMillisecond);

// The default world's run as the floor does it (bench/tick_floor.h): the same ticks with
// the brain's decisions read off a tape of the simulator's run, checked against the
// simulator's answers tick by tick before anything is timed.
void BM_DefaultTickFloor(benchmark::State& state) {
  const World world = LoadWorldText(DefaultWorldText(), "default world", TaxonomyKinds());
  Run run;
  const std::vector<tickfloor::TapeTick> tape =
      tickfloor::RecordTape(*run.sim, *run.brain, world.ticks);
  tickfloor::Floor check(world);
  for (std::size_t t = 0; t < tape.size(); ++t) {
    check.Tick(tape[t]);
    if (!check.Agrees(tape[t])) {
      state.SkipWithError(
          ("the floor and the simulator part at tick " + std::to_string(t)).c_str());
      return;
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto floor = std::make_unique<tickfloor::Floor>(world);
    state.ResumeTiming();
    for (const tickfloor::TapeTick& t : tape) floor->Tick(t);
    benchmark::DoNotOptimize(floor->Position());
    state.PauseTiming();
    floor.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(tape.size()));
}
BENCHMARK(BM_DefaultTickFloor)->Unit(benchmark::kMillisecond);

// Twenty seeds of the default world in one process (--seeds, in process), against the
// same twenty runs each in a process of its own: what the program's start saves.
constexpr int kSeeds = 20;

void BM_SeedsInOneProcess(benchmark::State& state) {
  const std::vector<std::string> words{ZELK_SIM_EXE,   "--quiet", "--no-replay",
                                       "--in-process", "--seeds", "1-" + std::to_string(kSeeds)};
  for (auto _ : state)
    if (!RunProgram(words)) {
      state.SkipWithError("zelk-sim did not run to its end");
      break;
    }
  state.SetItemsProcessed(state.iterations() * kSeeds);
}
BENCHMARK(BM_SeedsInOneProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SeedsOneProcessEach(benchmark::State& state) {
  for (auto _ : state)
    for (int seed = 1; seed <= kSeeds; ++seed)
      if (!RunProgram({ZELK_SIM_EXE, "--quiet", "--no-replay", "--in-process", "--seed",
                       std::to_string(seed)})) {
        state.SkipWithError("zelk-sim did not run to its end");
        return;
      }
  state.SetItemsProcessed(state.iterations() * kSeeds);
}
BENCHMARK(BM_SeedsOneProcessEach)->Unit(benchmark::kMillisecond)->UseRealTime();

// A long run's page: how the bytes a tick settle once the dictionaries are full.
void BM_ReplayBytesPerTick(benchmark::State& state) {
  Run run(true);
  for (int t = 0; t < state.range(0); ++t) run.sim->Tick(*run.brain);
  std::size_t size = 0;
  for (auto _ : state) size = ReplayPage(run.sim->world, run.recording).size();
  state.counters["bytes_per_tick"] =
      static_cast<double>(size) / static_cast<double>(state.range(0));
}
BENCHMARK(BM_ReplayBytesPerTick)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- The replay page in headless Chromium with a run of a million ticks of the default
// world: the time to open it against the browser reading the same bytes with nothing to
// unpack or draw, and the cost of a frame at the last tick against one at the first.
// Every figure is the page's own (performance.now() and the navigation's timing), not
// the driver's, whose waiting and polling are no part of the page's work.
constexpr long kTicks = 1000000;

// The page of a million-tick run, and the same bytes with a script that only reads them.
struct Pages {
  std::string viewer = (Scratch().path() / "replay.html").string();
  std::string bare = (Scratch().path() / "bare.html").string();
  Pages() {
    Run run(true);
    for (long t = 0; t < kTicks; ++t) run.sim->Tick(*run.brain);
    std::string page = ReplayPage(run.sim->world, run.recording);
    std::ofstream(viewer, std::ios::binary) << page;
    std::string data = "<script id=\"replay-data\" type=\"application/json\">" +
                       ExtractReplayJson(page) + "</script>";
    std::ofstream(bare, std::ios::binary)
        << "<!DOCTYPE html><html><body>" << data
        << "<script>window.bytes = document.getElementById('replay-data').textContent.length;"
           "</script></body></html>";
  }
};

Pages& TheseTicks() {
  static Pages pages;
  return pages;
}

// The browser, or null with the benchmark skipped when there is none.
devtools::Browser* BrowserFor(benchmark::State& state) {
  return pagebench::BrowserFor(state, (Scratch().path() / "profile").string());
}

void Open(benchmark::State& state, const std::string& page, const char* ready) {
  pagebench::OpenTimed(state, BrowserFor(state), page, ready);
}

// Opening the viewer: reading the data, unpacking the million ticks, the timeline and
// the first frame.
void BM_OpenMillionTickPage(benchmark::State& state) {
  Open(state, TheseTicks().viewer, "window.zelkReplay && zelkReplay.ready");
}
BENCHMARK(BM_OpenMillionTickPage)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The floor: the browser reading the same data element, with nothing unpacked or drawn.
// The page must read its data at least so, before anything of its own.
void BM_OpenSameBytesBare(benchmark::State& state) {
  Open(state, TheseTicks().bare, "window.bytes > 0");
}
BENCHMARK(BM_OpenSameBytesBare)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// One whole frame (arena, paths, field of view, panel, timeline), drawn and read back so
// that the drawing really happens, at tick `t`; the page measures its own time.
void Frame(benchmark::State& state, long t) {
  devtools::Browser* b = BrowserFor(state);
  if (!b) return;
  b->Open("file://" + TheseTicks().viewer, pagebench::kViewerReady);
  b->Eval("zelkReplay.frame(" + std::to_string(t) +
          ")"); // the paths long past are drawn once, here
  for (auto _ : state) state.SetIterationTime(pagebench::FrameMilliseconds(*b, t) / 1000);
}
// Frames stepping back from the last tick one at a time, as a person holding the key:
// every 64 ticks the kept picture of the paths goes back too, from a picture kept on the
// way.  Each iteration is 64 frames further back; the time is a frame's.
void BM_FrameSteppingBack(benchmark::State& state) {
  devtools::Browser* b = BrowserFor(state);
  if (!b) return;
  b->Open("file://" + TheseTicks().viewer, "window.zelkReplay && zelkReplay.ready");
  long t = kTicks - 1;
  b->Eval("zelkReplay.frame(" + std::to_string(t) + ")");
  for (auto _ : state) {
    double ms = b->Eval("(function (t) { var s = performance.now(); for (var i = 0; i < 64; ++i) "
                        "zelkReplay.frame(t - i); return (performance.now() - s) / 64; })(" +
                        std::to_string(t) + ")");
    state.SetIterationTime(ms / 1000);
    t -= 64;
  }
}
BENCHMARK(BM_FrameSteppingBack)->UseManualTime()->Iterations(64)->Unit(benchmark::kMillisecond);
// The baseline of a frame: at tick 0, with no path behind the animat yet.  A frame at any
// tick draws all that this one draws.  A frame takes well under a millisecond: a
// repetition draws a thousand of them, so that a loaded machine's bursts average out.
void BM_FrameAtFirstTick(benchmark::State& state) { Frame(state, 0); }
BENCHMARK(BM_FrameAtFirstTick)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
void BM_FrameAtLastTick(benchmark::State& state) { Frame(state, kTicks - 1); }
BENCHMARK(BM_FrameAtLastTick)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// The live view: the run with the live server watching it (as fast as it goes, one tab
// reading every state it is sent) against the same run simulated alone, and the time
// from a tick's end to its state at a tab against a message of the same size over a bare
// loopback socket.
namespace live {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// A tab's socket on the live server, opened as the page opens it.
struct Tab {
  explicit Tab(const LiveServer& server) : ws(io) {
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), server.Port()));
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    ws.set_option(websocket::stream_base::decorator([host](websocket::request_type& r) {
      r.set(boost::beast::http::field::origin, "http://" + host);
    }));
    ws.handshake(host, "/socket?token=" + server.Token());
  }
  // The ticks of the next state it is sent.
  long Next() {
    buffer.clear();
    ws.read(buffer);
    const std::string text = boost::beast::buffers_to_string(buffer.data());
    return nlohmann::json::parse(text).at("ticks").get<long>();
  }
  asio::io_context io;
  websocket::stream<tcp::socket> ws;
  boost::beast::flat_buffer buffer;
};

void BM_LiveRun(benchmark::State& state) {
  const std::string replay = (Scratch().path() / "live.html").string();
  for (auto _ : state) {
    state.PauseTiming();
    LiveRun view(replay);
    LiveServer server(view, 0);
    view.Begin(LoadWorldText(DefaultWorldText(), "default world", TaxonomyKinds()));
    view.Apply(R"({"kind":"speed","rate":0})");
    Tab tab(server);
    std::thread reader([&tab] {
      while (tab.Next() < kRunTicks) {
      }
    });
    Tally tally;
    FanOut sinks({&tally, &view});
    auto run = std::make_unique<Run>(false, &sinks);
    state.ResumeTiming();
    for (int t = 0; t < kRunTicks; ++t) run->sim->Tick(*run->brain);
    state.PauseTiming();
    reader.join();
    run.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRunTicks);
}
BENCHMARK(BM_LiveRun)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimulatedRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LiveFrameLatency(benchmark::State& state) {
  LiveRun view((Scratch().path() / "live.html").string());
  LiveServer server(view, 0);
  view.Begin(LoadWorldText(DefaultWorldText(), "default world", TaxonomyKinds()));
  view.Apply(R"({"kind":"speed","rate":0})");
  Tab tab(server);
  tab.Next(); // the state it is greeted with
  zelk::sim::Frame frame;
  long ticks = 0;
  for (auto _ : state) {
    frame.tick = ticks++;
    const auto start = std::chrono::steady_clock::now();
    view.Add(frame);
    while (tab.Next() < ticks) {
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_LiveFrameLatency)->UseManualTime();

// The floor: a state's bytes from one loopback socket to another.
void BM_LoopbackMessage(benchmark::State& state) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  tcp::socket from(io), to(io);
  from.connect(acceptor.local_endpoint());
  acceptor.accept(to);
  from.set_option(tcp::no_delay(true));
  const std::string message = StateJson(LiveState{});
  std::string got(message.size(), ' ');
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    asio::write(from, asio::buffer(message));
    asio::read(to, asio::buffer(got));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_LoopbackMessage)->UseManualTime();

} // namespace live

} // namespace

int main(int argc, char** argv) {
  // The scratch directory is made first, so that it goes last, after the browser that
  // writes into it.
  return bench::QuietMain(argc, argv, [] { Scratch(); });
}
