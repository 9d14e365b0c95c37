// The live view as a person uses it: zelk-sim --live started on 127.0.0.1, its printed
// address opened in headless Chromium.  Every time here is the page's own clock
// (performance.now()), read in the page around what it asks of the run: the browser's
// and the program's clocks cannot be compared, so a latency is a round trip from the
// page and back to it, never one clock's start against the other's end.
//
// - From a step asked for while the run is paused to that tick in the page: its state
//   at the tab, and its frame handed to zelkReplay (after the page's pause between
//   batches of ticks), against the floor of a message the server answers at once.
// - Ticks a second of a live run going as fast as it goes with one tab watching,
//   against the plain zelk-sim run of the same world and ticks.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "page_browser.h"
#include "run_program.h"
#include "support/live_program.h"
#include "support/temp_dir.h"

namespace {

// The ticks of the plain and the live run whose pace is measured.
constexpr long kRunTicks = 20000;

const TempDir& Scratch() {
  static const TempDir dir;
  return dir;
}

devtools::Browser* BrowserFor(benchmark::State& state) {
  return pagebench::BrowserFor(state, (Scratch().path() / "profile").string());
}

// The page is ready once its socket has brought the run's state.
constexpr const char* kLiveReady =
    "window.zelkLive && zelkLive.state() !== null && window.zelkReplay && zelkReplay.ready";
// The page holds every tick the run has made, none still on its way.
constexpr const char* kCaughtUp = "zelkLive.state().ticks === zelkReplay.ticks";

// The page of zelk-sim --live at `url` open in the browser and the run paused, every tick
// made so far in the page.  False (the benchmark skipped) when any of it fails.
bool OpenPaused(benchmark::State& state, devtools::Browser& b, const std::string& url) {
  if (url.empty()) {
    state.SkipWithError("zelk-sim --live printed no address");
    return false;
  }
  b.Open(url, kLiveReady);
  b.Eval("zelkLive.send({kind: 'pause'})");
  if (!b.WaitFor("zelkLive.state().paused && " + std::string(kCaughtUp))) {
    state.SkipWithError("the live page did not pause");
    return false;
  }
  return true;
}

std::string RunDirectory(const std::string& name) {
  const std::filesystem::path dir = Scratch().path() / name;
  std::filesystem::create_directories(dir);
  return dir.string();
}

// The page's milliseconds from sending a message of `kind` to the first change of the
// body's attribute `attribute` (which the page sets as it takes in what the server sent)
// at which `reached` holds; `target` is the page's tick count then plus one.
double RoundTripMilliseconds(devtools::Browser& b, const std::string& kind,
                             const std::string& attribute, const std::string& reached) {
  return b
      .Eval("new Promise(function (done) { var target = zelkReplay.ticks + 1, start; "
            "var watch = new MutationObserver(function () { if (" +
            reached +
            ") { watch.disconnect(); done(performance.now() - start); } }); "
            "watch.observe(document.body, {attributes: true, attributeFilter: ['" +
            attribute + "']}); start = performance.now(); zelkLive.send({kind: '" + kind +
            "'}); })")
      .get<double>();
}

// One paused live run for the latency benchmarks, started by the first of them and
// opened again by any that finds the browser on another page (the benchmarks run in any
// order).
devtools::Browser* PausedRun(benchmark::State& state) {
  devtools::Browser* b = BrowserFor(state);
  if (!b) return nullptr;
  static simtest::LiveProgram program(RunDirectory("paused"), {"--quiet", "--ticks", "1000000"});
  static const std::string url = program.Url();
  if (b->Eval("location.href") != url && !OpenPaused(state, *b, url)) return nullptr;
  return b;
}

// A step from the page to the state that counts its tick arriving at the tab.  The worker
// runs a few ticks ahead of the page's pace, so the step takes a tick already made: the
// time is the tick's frame handed on by the run, its state sent and taken in.
void BM_LiveStepStateAtTab(benchmark::State& state) {
  devtools::Browser* b = PausedRun(state);
  if (!b) return;
  for (auto _ : state) {
    state.SetIterationTime(
        RoundTripMilliseconds(*b, "step", "data-ticks", "zelkLive.state().ticks >= target") / 1000);
    b->WaitFor(kCaughtUp); // the tick in zelkReplay before the next step (not timed)
  }
}
BENCHMARK(BM_LiveStepStateAtTab)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// The same step until its frame is in zelkReplay, the page's timeline and view grown by
// it: the page takes in ticks in batches, at most one every tenth of a second, so this
// is what a person waits for and most of it is that pause.
void BM_LiveStepInPage(benchmark::State& state) {
  devtools::Browser* b = PausedRun(state);
  if (!b) return;
  for (auto _ : state)
    state.SetIterationTime(
        RoundTripMilliseconds(*b, "step", "data-shown", "zelkReplay.ticks >= target") / 1000);
}
BENCHMARK(BM_LiveStepInPage)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// The floor: a pause asked for while the run is paused, which the server applies and
// answers with the run's state at once, over the same socket, from the same page, with
// no tick to wait for.  What the step costs above it is the run's part of the latency.
void BM_LiveAnsweredAtOnce(benchmark::State& state) {
  devtools::Browser* b = PausedRun(state);
  if (!b) return;
  for (auto _ : state)
    state.SetIterationTime(RoundTripMilliseconds(*b, "pause", "data-paused", "true") / 1000);
}
BENCHMARK(BM_LiveAnsweredAtOnce)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

// A live run of the default world's kRunTicks ticks, as fast as it goes, one tab
// watching: the page pauses it as soon as it is open, sets the speed and resumes, and
// times from the resume to the state that says the run ended.  The time is given for
// kRunTicks ticks at that pace, so that it reads against the plain run's.
void BM_LiveRunAsFastAsItGoes(benchmark::State& state) {
  devtools::Browser* b = BrowserFor(state);
  if (!b) return;
  long iteration = 0;
  for (auto _ : state) {
    simtest::LiveProgram program(RunDirectory("fast-" + std::to_string(iteration++)),
                                 {"--quiet", "--ticks", std::to_string(kRunTicks)});
    if (!OpenPaused(state, *b, program.Url())) break;
    b->Eval("zelkLive.send({kind: 'speed', rate: 0})");
    const nlohmann::json run =
        b->Eval("new Promise(function (done) { var from = zelkLive.state().ticks, start; "
                "var watch = new MutationObserver(function () { var s = zelkLive.state(); "
                "if (s.ended) { watch.disconnect(); "
                "done([s.ticks - from, performance.now() - start]); } }); "
                "watch.observe(document.body, {attributes: true, attributeFilter: "
                "['data-ticks']}); start = performance.now(); zelkLive.send({kind: 'resume'}); })");
    const double ticks = run[0].get<double>(), ms = run[1].get<double>();
    if (ticks <= 0) {
      state.SkipWithError("the live run made no tick after its resume");
      break;
    }
    state.SetIterationTime(ms / 1000 / ticks * kRunTicks);
  }
  state.SetItemsProcessed(state.iterations() * kRunTicks);
}
BENCHMARK(BM_LiveRunAsFastAsItGoes)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The plain run of the same world and ticks, as a user starts it (the brain in its
// worker, the replay page written), less the same program's run of one tick, which
// leaves out the start-up that the live run's page does not see either.
void BM_PlainRun(benchmark::State& state) {
  const std::string replay = (Scratch().path() / "plain.html").string();
  const auto timed = [&](long ticks) {
    const auto start = std::chrono::steady_clock::now();
    const bool ran =
        RunProgram({ZELK_SIM_EXE, "--quiet", "--ticks", std::to_string(ticks), "--replay", replay});
    return ran ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
               : -1.0;
  };
  for (auto _ : state) {
    const double whole = timed(kRunTicks), startUp = timed(1);
    if (whole < 0 || startUp < 0) {
      state.SkipWithError("zelk-sim failed");
      break;
    }
    state.SetIterationTime((whole - startUp) / (kRunTicks - 1) * kRunTicks);
  }
  state.SetItemsProcessed(state.iterations() * kRunTicks);
}
BENCHMARK(BM_PlainRun)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  // The scratch directory is made first, so that it goes last, after the runs and the
  // browser that write into it.
  Scratch();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
