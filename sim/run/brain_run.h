// The brain's whole life in a simulation, in process: created, started, ticked, shut
// down, each stage told as it begins, and the run's stream ended with how it went.  The
// program runs it itself (--in-process) or in its worker (worker.h).
#pragma once

#include <functional>
#include <string>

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
};

// Runs the brain of `setup` in `sim` and returns how the run ended, which the sinks were
// told too.  A failure of the brain's (a HostError) ends the ticks and is the end's
// message; when the shut-down fails after that, its text goes to `later` too.  An
// interruption (CatchInterruptions) ends the ticks before the next one.
RunEnd RunBrain(Simulation& sim, const BrainSetup& setup, const BrainRun& run, std::string& later);

}} // namespace zelk::sim
