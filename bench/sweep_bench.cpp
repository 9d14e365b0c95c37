// A sweep's throughput: a thousand runs of the default world through zelk-sweep (GNU
// parallel, one job a core, several seeds a process), against the same kind of runs
// started one by one, one process each, on one core: as many of them as one core's share
// of the thousand.  The second is what a sweep that kept every core busy and paid nothing
// for its scheduling would take, so the ratio of the times is the inverse of the sweep's
// runs per second over one core's times the number of cores (goal: at least 0.8 of it,
// a ratio of at most 1.25).  Both sides run the brain in zelk-sim's own process and write
// each run's result line, as a sweep's runs do.
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "run_program.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

constexpr int kRuns = 1000;

// The cores that this process may run on, which parallel's one job a core counts too.
int Cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The sweep: four jobs a core, so that a slow job leaves no core idle for long, each
// job's seeds run in turn by one process.
void BM_SweepOfAThousandRuns(benchmark::State& state) {
  const int cores = Cores();
  const int perJob = (kRuns + 4 * cores - 1) / (4 * cores);
  TempDir scratch;
  for (auto _ : state)
    if (!RunProgram({ZELK_SWEEP_EXE, "run", "--seeds", "1-" + std::to_string(kRuns), "--jobs",
                     std::to_string(cores), "--per-job", std::to_string(perJob), "--sim",
                     ZELK_SIM_EXE, "--out", (scratch.path() / "sweep.jsonl").string(), "--",
                     "--in-process"})) {
      state.SkipWithError("zelk-sweep did not run to its end");
      break;
    }
  state.counters["runs_per_second"] =
      benchmark::Counter(double(kRuns) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cores"] = cores;
}
BENCHMARK(BM_SweepOfAThousandRuns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The baseline: one core's share of the thousand runs, one process a run, one after
// another, with the words that the sweep gives each run.
void BM_OneCoresShareOneByOne(benchmark::State& state) {
  const int share = (kRuns + Cores() - 1) / Cores();
  for (auto _ : state)
    for (int seed = 1; seed <= share; ++seed)
      if (!RunProgram({ZELK_SIM_EXE, "--no-replay", "--quiet", "--result", "-", "--seed",
                       std::to_string(seed), "--in-process"})) {
        state.SkipWithError("zelk-sim did not run to its end");
        return;
      }
  state.counters["runs_per_second"] =
      benchmark::Counter(double(share) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OneCoresShareOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
