// zelk-sim's speed: whole simulated ticks of the default world with the replay off
// (world, body and brain), beside the brain's tick alone (its Execute, which includes
// its calls into the body) in the same run.  The ratio says how much the simulation
// adds around the brain.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <zelk/host.h>
#include <zelk/taxonomy.h>

#include "host.h"
#include "simulation.h"
#include "world_file.h"

using namespace zelk::sim;

namespace {

// The brain and its parent for one benchmark; the parent outlives the brain.
struct Run {
  Run()
      : sim(std::make_unique<Simulation>(
            LoadWorldText(DefaultWorldText(), "default world", KnownKinds()), false, false)),
        brain(ZELK_SIM_BRAIN, kBrainModule) {
    brain.Init(std::string(ZELK_SIM_DATA) + "/brain/", &parent);
    brain.Import(BodyOffers(sim->body));
    brain.ExportExecute();
  }

  static std::vector<std::string> KnownKinds() {
    std::vector<std::string> kinds;
    for (const TaxonomyEntry& e : entityTaxonomy.entries) kinds.push_back(e.name);
    return kinds;
  }

  HostArchitecture parent;
  std::unique_ptr<Simulation> sim;
  zelk::HostedComponent brain;
};

void BM_SimulatedTick(benchmark::State& state) {
  Run run;
  for (auto _ : state) run.sim->Tick(run.brain);
  const Summary& s = run.sim->GetSummary();
  state.SetItemsProcessed(state.iterations());
  state.counters["brain_share"] = s.microseconds > 0 ? s.brainMicroseconds / s.microseconds : 0;
}
BENCHMARK(BM_SimulatedTick);

// The baseline: the brain's Execute alone on a body that stands still.
void BM_BrainTickAlone(benchmark::State& state) {
  Run run;
  for (auto _ : state) {
    run.sim->body.BeginTick();
    run.brain.Tick();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BrainTickAlone);

} // namespace

int main(int argc, char** argv) {
  // The brain's trace lines would drown the report: standard output goes to /dev/null
  // and the report to the original standard output.
  int report = dup(STDOUT_FILENO);
  int null = open("/dev/null", O_WRONLY);
  if (report < 0 || null < 0) return 1;
  std::fflush(stdout);
  dup2(null, STDOUT_FILENO);
  close(null);
  std::ofstream out("/proc/self/fd/" + std::to_string(report));

  // The brain's taxonomy loads from the working directory.
  try {
    zelk::EnterDataDirectory(ZELK_SIM_DATA);
  } catch (const zelk::HostError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  zelk::ServeLibrary(ZELK_SIM_PROFILER, kProfilerModule);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&out);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
