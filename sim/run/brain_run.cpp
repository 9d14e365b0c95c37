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

// The end of a brain's failure; in a world of several animats its line names the animat.
RunEnd FailedIn(const Simulation& sim, std::size_t animat, const HostError& error, long tick) {
  RunEnd end = FailedEnd(error, tick);
  if (sim.animats.size() > 1)
    end.message = "animat " + sim.animats[animat]->Spec().name + ": " + end.message;
  return end;
}

// Init, the body's interfaces and the ticks; how they ended.
RunEnd Live(Simulation& sim, HostArchitecture& parent, const BrainRun& run, Stages& stages) {
  long tick = -1;        // the one running, once the ticks have begun
  std::size_t start = 0; // the animat whose brain starts
  try {
    for (; start < sim.animats.size(); ++start) {
      Animat& animat = *sim.animats[start];
      if (!stages.Enter(Stage::Init)) return Unheard();
      animat.Brain()->Init(animat.Setup().directory, &parent);
      if (!stages.Enter(Stage::Import)) return Unheard();
      ConnectBody(*animat.Brain(), animat.body);
    }
    for (long t = 0; t < run.ticks; ++t) {
      if (Interrupted()) return Unfinished(Ending::Interrupted, Stage::Execute, t, "interrupted");
      tick = t;
      if (!stages.Enter(Stage::Execute, t)) return Unheard();
      sim.Tick();
      if (run.tick) run.tick(t + 1);
    }
  } catch (const HostError& e) {
    return FailedIn(sim, tick < 0 ? start : sim.Thinking(), e, tick);
  }
  return RunEnd();
}

// Every animat's brain created, in world order; how that went.
RunEnd Create(Simulation& sim, const BrainSetup& setup, Stages& stages) {
  for (std::size_t k = 0; k < sim.animats.size(); ++k) {
    Animat& animat = *sim.animats[k];
    if (!stages.Enter(Stage::Create)) return Unheard();
    try {
      animat.Create(SetupOf(animat.Spec().brain, setup));
    } catch (const HostError& e) {
      return FailedIn(sim, k, e, -1);
    }
  }
  return RunEnd();
}

// Every brain that was created shut down, the last first; the first failure, if any.
void Shutdown(Simulation& sim, Stages& stages, RunEnd& end, std::string& later) {
  if (sim.animats.front()->Brain() == nullptr) return; // none was created
  stages.Enter(Stage::Shutdown);                       // heard or not, the brains are shut down
  for (auto a = sim.animats.rbegin(); a != sim.animats.rend(); ++a) {
    try {
      (*a)->Shutdown();
    } catch (const HostError& e) {
      if (end.how == Ending::Completed)
        end = FailedEnd(e, -1);
      else if (later.empty())
        later = e.what();
    }
  }
}

} // namespace

RunEnd RunBrain(Simulation& sim, const BrainSetup& setup, const BrainRun& run, std::string& later) {
  Stages stages(run.stages);
  // The brains' parent outlives the brains: each brain's Done hands its children back to it.
  HostArchitecture parent(run.quiet);
  RunEnd end = Create(sim, setup, stages);
  if (end.how == Ending::Completed) {
    sim.Begin(sim.Describe());
    end = Live(sim, parent, run, stages);
  }
  Shutdown(sim, stages, end, later);
  sim.End(end);
  return end;
}

}} // namespace zelk::sim
