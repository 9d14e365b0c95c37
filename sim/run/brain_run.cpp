#include "run/brain_run.h"

#include <memory>

#include <zelk/component.h>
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

// Whether `node` says anything: a brain takes its state from it.
bool Said(const DataNode& node) { return !node.values.empty() || !node.children.empty(); }

// The brain of animat `i` ready for its first tick: Init, the body's interfaces, and the
// node to take its state from when there is one (what it prints as it loads is its own,
// in its next frame).
bool Ready(Simulation& sim, std::size_t i, HostArchitecture& parent, const DataNode* saved,
           Stages& stages) {
  Animat& animat = *sim.animats[i];
  if (!stages.Enter(Stage::Init)) return false;
  animat.Brain()->Init(animat.Setup().directory, &parent);
  if (!stages.Enter(Stage::Import)) return false;
  ConnectBody(*animat.Brain(), animat.body);
  if (saved == nullptr || !Said(*saved)) return true;
  try {
    sim.Aside(i, [&] { animat.Brain()->Load(*saved); });
  } catch (const HostError& e) {
    Warning(std::string("the brain's Load threw, so it starts afresh: ") + e.what());
  }
  return true;
}

// Every animat that runs the old copy of `change` shut down, keeping what its brain
// saved, and the new copy in its place.  `at`: the animat whose brain is being swapped.
bool Swap(Simulation& sim, HostArchitecture& parent, BrainReload& reload,
          const BrainReload::Change& change, long tick, Stages& stages, std::size_t& at) {
  const HandedBrain& was = reload.Brain(change.brain);
  SwapNote note{tick, was.watched, was.copy, change.next, {}};
  if (!stages.Enter(Stage::Shutdown)) return false;
  for (at = 0; at < sim.animats.size(); ++at) {
    Animat& animat = *sim.animats[at];
    if (animat.Setup().library != was.copy) continue;
    animat.Shutdown();
    note.saved.emplace_back(static_cast<uint32_t>(at), animat.Brain()->Saved());
  }
  reload.Listener().Swapping(note);
  reload.Ran(change.brain, change.next);
  for (const auto& [i, saved] : note.saved) {
    at = i;
    Animat& animat = *sim.animats[i];
    BrainSetup setup = animat.Setup();
    setup.library = change.next;
    if (!stages.Enter(Stage::Create)) return false;
    animat.Create(setup); // the old brain goes, and its library with it
    if (!Ready(sim, i, parent, &saved, stages)) return false;
  }
  return true;
}

// Init, the body's interfaces and the ticks; how they ended.
RunEnd Live(Simulation& sim, HostArchitecture& parent, const BrainRun& run, Stages& stages) {
  long tick = -1;        // the one running, once the ticks have begun
  std::size_t start = 0; // the animat whose brain starts
  bool swapping = false; // a swap is starting the brain of `start`
  try {
    for (; start < sim.animats.size(); ++start) {
      const auto& saved = run.saved;
      if (!Ready(sim, start, parent, saved && start < saved->size() ? &(*saved)[start] : nullptr,
                 stages))
        return Unheard();
    }
    for (long t = sim.Ticks(); t < run.ticks; ++t) {
      if (Interrupted()) return Unfinished(Ending::Interrupted, Stage::Execute, t, "interrupted");
      tick = t;
      if (!stages.Enter(Stage::Execute, t)) return Unheard();
      // A paced run's tick begins when the parent lets it, so new versions are looked
      // for then, and the tick is entered again after a swap.
      if (run.reload)
        for (const BrainReload::Change& change : run.reload->Due(t)) {
          swapping = true;
          if (!Swap(sim, parent, *run.reload, change, t, stages, start) ||
              !stages.Enter(Stage::Execute, t))
            return Unheard();
          swapping = false;
        }
      sim.Tick();
      if (run.tick) run.tick(t + 1);
    }
  } catch (const HostError& e) {
    return FailedIn(sim, tick < 0 || swapping ? start : sim.Thinking(), e, tick);
  }
  return RunEnd();
}

// Every animat's brain created, in world order; how that went.
RunEnd Create(Simulation& sim, const BrainSetup& setup, BrainReload* reload, Stages& stages) {
  for (std::size_t k = 0; k < sim.animats.size(); ++k) {
    Animat& animat = *sim.animats[k];
    if (!stages.Enter(Stage::Create)) return Unheard();
    try {
      BrainSetup own = SetupOf(animat.Spec().brain, setup);
      if (reload) own.library = reload->CopyOf(own.library); // a live run's private copy
      animat.Create(own);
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

// Every brain shut down, whatever each one's shut-down raises.
void ShutdownQuietly(Simulation& sim) {
  for (const auto& animat : sim.animats) {
    try {
      animat->Shutdown();
    } catch (...) {
      // The run is on its way out already; it says why.
    }
  }
}

} // namespace

RunEnd RunBrain(Simulation& sim, const BrainSetup& setup, const BrainRun& run, std::string& later) {
  Stages stages(run.stages);
  // The brains' parent outlives the brains: each brain's Done hands its children back to it.
  HostArchitecture parent(run.quiet);
  RunEnd end;
  try {
    end = Create(sim, setup, run.reload, stages);
    if (end.how == Ending::Completed) {
      sim.Begin(sim.Describe());
      end = Live(sim, parent, run, stages);
    }
  } catch (...) {
    // Whatever else leaves the run (memory running out in the simulator itself), the
    // brains are shut down while their parent is still there.
    ShutdownQuietly(sim);
    throw;
  }
  Shutdown(sim, stages, end, later);
  sim.End(end);
  return end;
}

}} // namespace zelk::sim
