// The brain's whole life in a simulation, in process: created, started, ticked, shut
// down, each stage told as it begins, and the run's stream ended with how it went.  The
// program runs it itself (--in-process) or in its worker (worker.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <zelk/data.h>

#include "run/brain_reload.h"
#include "run/frame.h"
#include "run/host.h"
#include "run/simulation.h"
#include "run/stage.h"

namespace zelk { namespace sim {

struct BrainRun {
  long ticks = 0;
  bool quiet = false;              // the profilers keep their reports to themselves
  StageListener* stages = nullptr; // told of each stage; may be null
  std::function<void(long)> tick;  // after each tick, with the ticks done; may be empty
  // A live run's: new versions of the brains' libraries swapped in at tick boundaries,
  // each animat's brain loaded from its private copy.
  BrainReload* reload = nullptr;
  // For each animat, the node handed to its brain's Load once it is ready (brains that
  // take over from where earlier ones stood; an empty node: none); may be null.
  const std::vector<DataNode>* saved = nullptr;
};

// Runs the brain of `setup` in `sim` and returns how the run ended, which the sinks were
// told too.  A failure of the brain's (a HostError) ends the ticks and is the end's
// message; when the shut-down fails after that, its text goes to `later` too.  An
// interruption (CatchInterruptions) ends the ticks before the next one.  The ticks go on
// from those the simulation has had already (Simulation::CatchUp).
//
// A swap (run.reload) at the boundary before a tick, for every animat whose brain runs
// the library that changed: the old brain's Done(data) keeps what it saves, the brain is
// shut down and its library unloaded, the new copy is loaded, created, Init(data,
// parent), offered the body, its Execute exported, and the saved node handed to its Load
// (a Load that throws is a warning: the new version starts afresh).  A failure of the new
// version ends the run as any failure of a brain's does; the supervising parent knows
// the swap, and goes on with the old one (live/live_reload.h).
RunEnd RunBrain(Simulation& sim, const BrainSetup& setup, const BrainRun& run, std::string& later);

}} // namespace zelk::sim
