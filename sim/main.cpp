// zelk-sim: gives a brain (the QuorlBrain, or any component module) a body in a
// simulated arena, runs it tick by tick and writes a replay page.  Everything the program itself
// says goes to standard error; standard output carries the brain's trace lines only, or in check
// mode the report.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <zelk/host.h>

#include "batch/build_id.h"
#include "batch/determinism.h"
#include "batch/result.h"
#include "batch/result_file.h"
#include "batch/seeds.h"
#include "check.h"
#include "live/live_reload.h"
#include "live/live_run.h"
#include "live/live_server.h"
#include "mcap/mcap_recording.h"
#include "options.h"
#include "preflight.h"
#include "replay/replay.h"
#include "run/brain_reload.h"
#include "run/brain_run.h"
#include "run/frame_stream.h"
#include "run/host.h"
#include "run/simulation.h"
#include "run/tally.h"
#include "run/worker.h"
#include "system/standard_output.h"
#include "system/terminal.h"
#include "world/world_file.h"

using namespace zelk::sim;

namespace {

const char kProgram[] = "zelk-sim: ";

int Fail(const std::string& message) {
  std::cerr << kProgram << message << std::endl;
  return 1;
}

bool IsDirectory(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

bool IsFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

void Progress(long tick, long ticks) {
  std::fprintf(stderr, "\r%stick %ld of %ld", kProgram, tick, ticks);
  std::fflush(stderr);
}

// Where everything is, every path the user gave taken relative to where the program
// was started, before the program moves into the data directory.  Empty text on
// success, else what is missing.
struct Places {
  std::string world, replay, mcap, data;
  std::string result; // "-" for standard output; empty: none
  BrainSetup brain;
};

std::string Resolve(const Options& options, Places& places) {
  places.world = Absolute(options.world);
  places.replay = Absolute(options.replay);
  if (!options.mcap.empty()) places.mcap = Absolute(options.mcap);
  places.result =
      options.result.empty() || options.result == "-" ? options.result : Absolute(options.result);
  places.data = options.data.empty() ? FindBeside({"data", "../share/zelk-sim/data"})
                                     : Absolute(options.data);
  if (places.data.empty() || !IsDirectory(places.data))
    return "cannot find the data directory" +
           (options.data.empty() ? std::string(" beside the program; name it with --data")
                                 : ": " + options.data);
  if (!options.brain.empty()) {
    std::string wrong = NotABrainLibrary(options.brain);
    if (!wrong.empty()) return wrong;
  }
  BrainSetup& brain = places.brain;
  brain.library = options.brain.empty()
                      ? FindBeside({kBrainFile, std::string("../brain/") + kBrainFile,
                                    std::string("../lib/") + kBrainFile})
                      : (IsFile(options.brain) ? Absolute(options.brain) : options.brain);
  if (brain.library.empty())
    return std::string("cannot find ") + kBrainFile +
           " beside the program; name a brain with --brain";
  if (!options.module.empty()) {
    brain.module = options.module;
    brain.moduleNamed = true;
  }
  // The tick profiler is the program's own copy (brain.profiler empty): no library to load.
  brain.directory = options.brainDir.empty() ? places.data + "/brain/" : Absolute(options.brainDir);
  return "";
}

// Writes the replay, whose folder was made before the first tick; the exit status.
int Record(World& world, const Recording& recording, const Options& options,
           const std::string& path) {
  // The built-in world names the QuorlBrain's debug styles; the legend shows another
  // brain's styles by their numbers.
  if (options.world.empty() && !recording.Phased()) world.styles.clear();
  std::string reason;
  if (!WriteReplay(path, world, recording, &reason))
    return Fail("cannot write the replay to " + path + ": " + reason);
  if (!options.quiet) {
    const auto& cut = recording.Cut();
    std::cerr << kProgram << "replay written to " << path
              << (cut ? " (the first " + std::to_string(cut->tick) + " ticks: " + cut->reason + ")"
                      : std::string())
              << std::endl;
  }
  return 0;
}

// Writes the MCAP recording, whose folder was made before the first tick; the exit status.
int RecordMcap(McapRecording& mcap, const Options& options, const std::string& path) {
  const std::string reason = mcap.Commit();
  if (!reason.empty()) return Fail("cannot write the MCAP recording to " + path + ": " + reason);
  if (!options.quiet) std::cerr << kProgram << "MCAP recording written to " << path << std::endl;
  return 0;
}

// The summary: of a world of several animats, a line an animat before the run's total.
void Summarise(const Tally& tally, const World& world) {
  const auto line = [](const std::string& who, const Summary& s, const char* time) {
    std::fprintf(stderr,
                 "%s%s%ld ticks, detections %ld, flees %ld, travelled %.1f units, "
                 "collisions %ld, %.1f microseconds per tick (%s %.1f)\n",
                 kProgram, who.c_str(), s.ticks, s.detections, s.flees, s.travelled, s.collisions,
                 s.MicrosecondsPerTick(), time, s.BrainMicrosecondsPerTick());
  };
  const std::vector<Summary>& each = tally.Animats();
  if (each.size() > 1)
    for (std::size_t k = 0; k < each.size() && k < world.animats.size(); ++k)
      line(world.animats[k].name + ": ", each[k], "brain");
  line(each.size() > 1 ? "all: " : "", tally.Get(), each.size() > 1 ? "brains" : "brain");
}

// What became of standard output, for the program's last word on it.
struct RunOutput {
  int error = 0;          // the error (errno) that passing the brain's trace on met
  std::string workerLost; // why the worker's standard output lost bytes; empty: it lost none
  // In the worker: the stream, whose last word is what its standard output met.
  std::unique_ptr<WorkerStream> worker;
  std::unique_ptr<ParentPipe> pipe;
};

// A progress line on a terminal, unless the trace lines scroll over the same one: its
// updates after each tick, and whether it showed.
struct ProgressLine {
  explicit ProgressLine(bool on, long ticks) : on(on), every(std::max(25L, ticks / 200)) {}
  std::function<void(long)> Updates(long ticks) {
    if (!on) return {};
    return [this, ticks](long done) {
      if ((done - 1) % every == 0 || done == ticks) Progress(done, ticks);
      shown = true;
    };
  }
  // Ends the line, once.
  void End() {
    if (shown) std::fputs("\n", stderr);
    shown = false;
  }
  bool on;
  long every;
  bool shown = false;
};

// The brain's trace is caught for the replay and the MCAP recording, which keep it, for
// the result's phases, which are read off it, and for the determinism check, which
// compares it; it goes on to standard output unless that carries the result lines or the
// check's report.
bool CapturesTrace(const Options& options) {
  return !options.noReplay || !options.mcap.empty() || !options.result.empty() ||
         options.determinism;
}
bool ForwardsTrace(const Options& options) { return options.result != "-" && !options.determinism; }

// `builds`: each brain's BuildId, or none.
ResultFacts Facts(std::optional<uint64_t> seed, const Options& options, const World& world,
                  const WorldBrains& brains, const std::vector<std::string>& builds) {
  ResultFacts facts;
  facts.seed = seed;
  facts.world = world.name;
  facts.worldFile = options.world;
  for (std::size_t k = 0; k < brains.setups.size(); ++k)
    facts.brains.push_back({brains.setups[k].library, brains.setups[k].module,
                            k < builds.size() ? builds[k] : std::string(), ""});
  facts.animatBrains = brains.of;
  facts.frames = options.frameDigests;
  return facts;
}

bool ShowsProgress(const Options& options) {
  return !options.quiet && ErrorIsTerminal() && !SameTerminal();
}

// The one line of a run that did not complete.  A failure of the brain's own names its
// library itself; a crash, a timeout or an exit of the brain's names it after the text.
void SayEnd(const RunEnd& end, const BrainSetup& brain) {
  if (end.how == Ending::Completed) return;
  const bool named = end.how == Ending::Failed || end.how == Ending::Interrupted;
  Fail(named ? end.message : end.message + " (" + brain.library + ")");
}

// The brain run in this process; how the run ended, said in its line.
RunEnd RunHere(const Options& options, const World& world, const BrainSetup& brain, long ticks,
               const std::vector<FrameSink*>& sinks, RunOutput& out) {
  CatchInterruptions(true); // a second interruption ends a brain that never returns
  ProgressLine progress(ShowsProgress(options), ticks);
  Simulation sim(world, sinks, CapturesTrace(options), ForwardsTrace(options), options.trace);
  std::string later;
  RunEnd end =
      RunBrain(sim, brain, BrainRun{ticks, options.quiet, nullptr, progress.Updates(ticks)}, later);
  progress.End();
  SayEnd(end, brain);
  if (!later.empty()) Fail(later);
  std::fflush(stdout);
  out.error = sim.OutputError();
  return end;
}

// The brain run in a worker that this program watches; how the run ended, said in its
// line.
RunEnd RunSupervised(const Options& options, const std::vector<std::string>& args,
                     const std::string& startedIn, const BrainSetup& brain,
                     const std::vector<FrameSink*>& sinks, RunOutput& out, ReloadWatch* reloads) {
  CatchInterruptions(false);
  FanOut consumers(sinks);
  Supervised run;
  try {
    run = Supervise(args, startedIn, consumers, options.tickTimeout, reloads);
  } catch (const std::runtime_error& e) { // no worker could be started
    run.end.how = Ending::Failed;
    run.end.message = std::string(e.what()) + " (--in-process runs the brain without a worker)";
  }
  out.workerLost = run.outputLost;
  const RunEnd& end = run.end;
  if (end.how == Ending::Completed) return end;
  // The worker ran out of memory as the program itself may: the program fails so.
  if (end.how == Ending::Failed && end.cause == kOutOfMemory) throw std::bad_alloc();
  // A progress line the worker left unfinished is ended.
  if (ShowsProgress(options) && end.how != Ending::Failed) std::fputs("\n", stderr);
  SayEnd(end, brain);
  return end;
}

// The worker's run: the brain's life streamed to the parent, which says what there is to
// say of it but for a second failure (of the shut-down after the first) and the progress
// line.  The exit status is the parent's to decide.
int Work(const Options& options, World world, const BrainSetup& brain, long ticks, RunOutput& out) {
  out.pipe = std::make_unique<ParentPipe>(options.workerPipe);
  out.pipe->Prepare(FatalMessage("abort"), FatalMessage("stack overflow"));
  IgnoreBrokenPipe();
  out.worker = std::make_unique<WorkerStream>(*out.pipe);
  // A worker may be ended at any tick (a timeout, a crash, its parent's end): what its
  // brains printed goes out as each tick ends, not held back in the stream's buffer.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  ProgressLine progress(ShowsProgress(options), ticks);
  Simulation sim(std::move(world), {out.worker.get()}, CapturesTrace(options),
                 ForwardsTrace(options), options.trace);
  // A live run's worker loads the private copies of the brains' libraries, watches for
  // new versions, and when it takes over from another, brings the world to where it
  // stood.
  std::optional<Handover> handover;
  std::unique_ptr<BrainReload> reload;
  if (!options.handover.empty()) {
    handover = LoadHandover(options.handover);
    out.worker->Pace();
    handover->commands.ForEach([&sim](const CommandLog::Tick& tick) { sim.CatchUp(tick); });
    reload = std::make_unique<BrainReload>(handover->brains, BrainsOf(sim.world, brain).setups,
                                           handover->folder, *out.worker);
  }
  std::string later;
  RunEnd end;
  try {
    end = RunBrain(sim, brain,
                   BrainRun{ticks, options.quiet, out.worker.get(), progress.Updates(ticks),
                            reload.get(), handover ? &handover->saved : nullptr},
                   later);
  } catch (const std::bad_alloc&) {
    // The worker itself ran out of memory, not the brain: its parent fails as it would.
    end.how = Ending::Failed;
    end.cause = end.message = kOutOfMemory;
    out.worker->Finish(end);
    return 1;
  }
  if (end.how == Ending::Completed || end.how == Ending::Failed) progress.End();
  if (!later.empty()) Fail(later);
  std::fflush(stdout);
  out.error = sim.OutputError();
  return 0;
}

// The world of a run for `seed`, its length as the command line says; false when it
// cannot be read, which standard error is told.
bool LoadWorld(const Options& options, const Places& places, std::optional<uint64_t> seed,
               World& world) {
  try {
    world = options.world.empty()
                ? LoadWorldText(DefaultWorldText(), "default world", TaxonomyKinds(), seed)
                : LoadWorldFile(places.world, options.world, TaxonomyKinds(), seed);
  } catch (const WorldError& e) {
    std::cerr << kProgram << e.what() << std::endl;
    return false;
  }
  if (options.ticks > 0) world.ticks = static_cast<int>(options.ticks);
  return true;
}

// Whether one of the world's animats is called `name`.
bool Names(const World& world, const std::string& name) {
  return std::any_of(world.animats.begin(), world.animats.end(),
                     [&](const AnimatSpec& a) { return a.name == name; });
}

// What every run of the program shares.
struct Runs {
  const Options& options;
  const Places& places;
  std::vector<std::string> args; // the program's own
  std::string startedIn;
  ResultFile* results; // null: no result lines
  RunOutput& out;

  // A brain library's BuildId, which a result or a seeded replay gives, worked out when
  // first asked for: hashing the whole library would be most of a short run's start, and
  // a run without a seed or a result never asks.
  const std::string& Build(const std::string& library) const {
    auto found = builds.find(library);
    if (found == builds.end()) found = builds.emplace(library, BuildId(library)).first;
    return found->second;
  }
  std::vector<std::string> Builds(const WorldBrains& brains) const {
    std::vector<std::string> all;
    for (const BrainSetup& b : brains.setups) all.push_back(Build(b.library));
    return all;
  }
  mutable std::map<std::string, std::string> builds = {}; // Build()'s, once asked for
};

// The run of `seed` on `sinks`, in this process or in a worker of its own.  `reloads`:
// a live run's.
RunEnd RunOne(const Runs& runs, std::optional<uint64_t> seed, const World& world,
              const std::vector<FrameSink*>& sinks, ReloadWatch* reloads = nullptr) {
  const Options& options = runs.options;
  if (options.inProcess)
    return RunHere(options, world, runs.places.brain, world.ticks, sinks, runs.out);
  // The worker of one seed of several is told its seed alone.
  const std::vector<std::string> args =
      options.seeds || options.determinism ? WithSeed(runs.args, seed) : runs.args;
  return RunSupervised(options, args, runs.startedIn, runs.places.brain, sinks, runs.out, reloads);
}

// One run of `world`, made for `seed`: its summary, its replay and its result line; the
// exit status.  `live`: the live view, one more consumer, and its reloads.
int RunSeed(const Runs& runs, std::optional<uint64_t> seed, World& world, FrameSink* live = nullptr,
            ReloadWatch* reloads = nullptr) {
  const Options& options = runs.options;
  const Places& places = runs.places;
  // The run's consumers: the summary, the replay unless it is off, the MCAP recording
  // when asked for, the result line.
  const bool record = !options.noReplay;
  const bool seeded = options.seeds && seed;
  const std::string replay = seeded ? SeedReplay(places.replay, *seed) : places.replay;
  const std::string mcapPath =
      seeded && !places.mcap.empty() ? SeedReplay(places.mcap, *seed) : places.mcap;
  // A recording that could not be written at the end is refused before the first tick.
  const WorldBrains brains = BrainsOf(world, places.brain);
  const std::vector<RunInput> inputs = RunInputs(places.world, places.data, brains.setups);
  const std::string refused = record ? PrepareReplay(replay, inputs) : std::string();
  if (!refused.empty()) return Fail(refused);
  if (!mcapPath.empty()) {
    const std::string mcapRefused =
        PrepareOutput(mcapPath, {"the MCAP recording", "--mcap"}, inputs,
                      record ? std::vector<std::string>{replay} : std::vector<std::string>{});
    if (!mcapRefused.empty()) return Fail(mcapRefused);
  }
  Tally tally;
  Recording recording(world.players.size());
  if (seed || runs.results) recording.SetOrigin({seed, runs.Builds(brains)});
  RunResult result(Facts(seed, options, world, brains,
                         runs.results ? runs.Builds(brains) : std::vector<std::string>()));
  std::vector<FrameSink*> sinks{&tally};
  if (record) sinks.push_back(&recording);
  if (runs.results) sinks.push_back(&result);
  std::unique_ptr<McapRecording> mcap;
  if (!mcapPath.empty()) {
    mcap = std::make_unique<McapRecording>(mcapPath, world);
    sinks.push_back(mcap.get());
  }
  if (live) sinks.push_back(live);
  const RunEnd end = RunOne(runs, seed, world, sinks, reloads);
  int status = ExitStatus(end.how);

  if (record && !recording.empty() && Record(world, recording, options, replay) != 0 && status == 0)
    status = 1;
  if (mcap && RecordMcap(*mcap, options, mcapPath) != 0 && status == 0) status = 1;
  if (!options.quiet && tally.Get().ticks > 0) Summarise(tally, world);
  if (runs.results) {
    const std::string failed = runs.results->Append(result.Line());
    if (!failed.empty()) {
      Fail("cannot write the result to " + options.result + ": " + failed);
      if (status == 0) status = 1;
    }
  }
  return status;
}

// Each seed run twice, each time in a worker of its own, and the runs compared tick by
// tick: one line a seed on standard output.  The exit status: 6 when a seed's runs
// differ, else that of the first run that did not complete.
int CheckDeterminism(const Runs& runs, const std::vector<std::optional<uint64_t>>& seeds) {
  int status = 0;
  bool differ = false;
  for (const std::optional<uint64_t>& seed : seeds) {
    FrameDigests first, second;
    for (FrameDigests* digests : {&first, &second}) {
      World world;
      if (!LoadWorld(runs.options, runs.places, seed, world)) return 1;
      const RunEnd end = RunOne(runs, seed, world, {digests});
      if (status == 0) status = ExitStatus(end.how);
      if (end.how == Ending::Interrupted) return status;
    }
    const long tick = FirstDifference(first, second);
    differ = differ || tick >= 0;
    const std::string line = DeterminismLine(seed ? "seed " + std::to_string(*seed) : "no seed",
                                             tick, first.Digests().size());
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  return differ ? 6 : status;
}

// The live view: the run served to the page and paced by it, and run again from tick 0
// (a fresh world and brain) whenever the page asks, until an interruption ends it; the
// exit status of the last run.  New versions of the brain's library take over as the
// run goes (live_reload.h).
int RunLive(const Runs& runs, std::optional<uint64_t> seed, World world) {
  LiveRun live(runs.places.replay);
  std::unique_ptr<LiveServer> server;
  std::unique_ptr<LiveReloads> reloads;
  try {
    reloads = std::make_unique<LiveReloads>(BrainsOf(world, runs.places.brain).setups, live);
    server = std::make_unique<LiveServer>(live, static_cast<uint16_t>(runs.options.port));
  } catch (const std::runtime_error& e) {
    return Fail(e.what());
  }
  std::cerr << kProgram << "live view at " << server->Url() << std::endl;
  for (;;) {
    live.Begin(world);
    const int status = RunSeed(runs, seed, world, &live, reloads.get());
    if (!live.Stopped() && !live.AwaitRestart()) return status;
    if (!LoadWorld(runs.options, runs.places, seed, world)) return 1;
  }
}

// The whole run; its exit status.
int Run(int argc, char** argv, RunOutput& out) {
  Options options;
  try {
    options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const OptionError& e) {
    std::cerr << kProgram << e.what() << std::endl;
    return 2;
  }
  if (options.help || options.version) {
    std::fputs(options.help ? Usage() : VersionLine(), stdout);
    return 0;
  }

  Places places;
  const std::string missing = Resolve(options, places);
  if (!missing.empty()) return Fail(missing);

  const std::string startedIn = Absolute(".");
  // The brain's taxonomy loads "zelk/Entity.xml" from the working directory when the
  // library loads, so the program works inside the data directory from here on, and
  // its own taxonomy is read again from there to give the same kind numbers.
  try {
    zelk::EnterDataDirectory(places.data);
  } catch (const zelk::HostError& e) {
    return Fail(e.what());
  }

  const std::vector<std::optional<uint64_t>> seeds = SeedList(options.seed, options.seeds);
  World world;
  if (!LoadWorld(options, places, seeds[0], world)) return 1;

  if (!options.trace.empty() && !Names(world, options.trace)) {
    std::cerr << kProgram << "--trace " << options.trace << ": the world has no animat of that name"
              << std::endl;
    return 2;
  }

  if (options.check) {
    // The brain does not tick, so standard output is free for the report.
    const std::string worldName =
        options.world.empty() ? "the built-in default world" : options.world;
    const bool starts = Check(std::cout, world, worldName, places.brain);
    std::cout.flush();
    return starts ? 0 : 1;
  }

  if (!options.workerPipe.empty()) {
    const long ticks = world.ticks;
    return Work(options, std::move(world), places.brain, ticks, out);
  }

  IgnoreBrokenPipe(); // a closed standard output is a write error
  Runs runs{options,   places,  std::vector<std::string>(argv + 1, argv + argc),
            startedIn, nullptr, out};
  if (options.determinism) return CheckDeterminism(runs, seeds);
  if (options.live) return RunLive(runs, seeds[0], std::move(world));

  // The result's file is opened (made) before the first tick, so that a run whose line
  // could not be written is refused before it starts.
  std::unique_ptr<ResultFile> resultFile;
  if (!options.result.empty()) {
    resultFile = std::make_unique<ResultFile>(places.result);
    if (places.result != "-") {
      // (Several seeds' replays and recordings have the seed in their names.)
      std::vector<RunInput> outputs;
      if (!options.noReplay && !options.seeds) outputs.push_back({"the replay", places.replay});
      if (!places.mcap.empty() && !options.seeds)
        outputs.push_back({"the MCAP recording", places.mcap});
      const std::string same = RefuseResult(
          places.result, RunInputs(places.world, places.data, BrainsOf(world, places.brain).setups),
          outputs);
      if (!same.empty()) return Fail(same);
    }
    const std::string refused = resultFile->Open();
    if (!refused.empty())
      return Fail("cannot write the result to " + options.result + ": " + refused);
    runs.results = resultFile.get();
  }
  // Each seed from a fresh world and a fresh brain; the first run that did not complete
  // gives the status, and an interruption ends them all.
  int status = 0;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    if (i > 0 && !LoadWorld(options, places, seeds[i], world)) return 1;
    const int done = RunSeed(runs, seeds[i], world);
    if (status == 0) status = done;
    if (done == ExitStatus(Ending::Interrupted)) break;
  }
  return status;
}

} // namespace

int main(int argc, char** argv) {
  StandardOutput output;
  RunOutput out;
  int status = 1;
  // Nothing ends the program unreported: the brain's own failures come as HostErrors,
  // and whatever else escapes (memory running out in the simulator itself) is one line.
  try {
    status = Run(argc, argv, out);
  } catch (const std::bad_alloc&) {
    std::fputs("zelk-sim: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s%s\n", kProgram, e.what());
  } catch (...) {
    std::fputs("zelk-sim: an exception of unknown type ended the run\n", stderr);
  }
  std::string lost = output.Finish(out.error);
  if (lost.empty()) lost = out.workerLost;
  // A worker's parent says it, and decides the status.
  if (out.worker) {
    out.worker->Last(lost);
    return status;
  }
  if (!lost.empty()) {
    std::fprintf(stderr, "%scannot write standard output: %s\n", kProgram, lost.c_str());
    status = 1;
  }
  return status;
}
