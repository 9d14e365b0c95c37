#include "run/brain_run.h"

#include <memory>

#include <zelk/host.h>

#include "run/worker_process.h"

namespace zelk { namespace sim {

namespace {

// The stages as the listener hears them; false once it wants no more.
class Stages {
public:
  explicit Stages(StageListener* listener) : listener(listener) {}
  bool Enter(Stage stage, long tick = -1) {
    return listener == nullptr || listener->Enter(stage, tick);
  }

private:
  StageListener* listener;
};

RunEnd Unheard() {
  RunEnd end;
  end.how = Ending::Failed;
  end.cause = end.message = "the supervising parent is gone";
  return end;
}

// Init, the body's interfaces and the ticks; how they ended.
RunEnd Live(Simulation& sim, HostedComponent& brain, const BrainSetup& setup,
            HostArchitecture& parent, const BrainRun& run, Stages& stages) {
  long tick = -1; // the one running, once the ticks have begun
  try {
    if (!stages.Enter(Stage::Init)) return Unheard();
    brain.Init(setup.directory, &parent);
    if (!stages.Enter(Stage::Import)) return Unheard();
    ConnectBody(brain, sim.body);
    for (long t = 0; t < run.ticks; ++t) {
      if (Interrupted()) return Unfinished(Ending::Interrupted, Stage::Execute, t, "interrupted");
      tick = t;
      if (!stages.Enter(Stage::Execute, t)) return Unheard();
      sim.Tick(brain);
      if (run.tick) run.tick(t + 1);
    }
  } catch (const HostError& e) {
    return FailedEnd(e, tick);
  }
  return RunEnd();
}

} // namespace

RunEnd RunBrain(Simulation& sim, const BrainSetup& setup, const BrainRun& run, std::string& later) {
  Stages stages(run.stages);
  // The brain's parent outlives the brain: the brain's Done hands its children back to it.
  HostArchitecture parent(run.quiet);
  std::unique_ptr<HostedComponent> brain;
  RunEnd end = stages.Enter(Stage::Create) ? RunEnd() : Unheard();
  try {
    if (end.how == Ending::Completed) brain = CreateBrain(setup);
  } catch (const HostError& e) {
    end = FailedEnd(e, -1);
  }
  if (brain) {
    sim.Begin(DescribeBrain(*brain));
    end = Live(sim, *brain, setup, parent, run, stages);
    try {
      stages.Enter(Stage::Shutdown); // heard or not, the brain is shut down
      brain->Shutdown();
    } catch (const HostError& e) {
      if (end.how == Ending::Completed)
        end = FailedEnd(e, -1);
      else
        later = e.what();
    }
  }
  sim.End(end);
  return end;
}

}} // namespace zelk::sim
