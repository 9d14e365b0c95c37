// The run: each tick the brain perceives and commands the body, the body carries the
// commands out, the players walk on.  Each tick becomes one Frame, handed to the run's
// consumers; the simulation knows none of them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "run/brain_phase.h"
#include "run/frame.h"
#include "system/trace_capture.h"
#include "world/body.h"
#include "world/world.h"

namespace zelk {
class HostedComponent;
class HostError;
} // namespace zelk

namespace zelk { namespace sim {

class Simulation {
public:
  // `sinks`: the run's consumers, served in this order; not owned, and they outlive the
  // simulation.  `captureTrace`: catch what the brain prints, for the frames (without it a
  // frame's trace is empty and the QuorlBrain's phase is read off its drawing alone).
  // `forwardTrace`: whether caught bytes go on to standard output.
  Simulation(World world, std::vector<FrameSink*> sinks, bool captureTrace, bool forwardTrace);

  World world;
  Body body;

  // Opens the stream: every sink's Start.  The first Tick opens it with DescribeBrain of
  // its brain when it is not open yet.
  void Begin(const RunStart& start);
  // One tick, driven through `brain`; its frame goes to the sinks.  A HostError of the
  // brain's passes through, and the tick gives no frame.
  void Tick(HostedComponent& brain);
  // Ends the stream: every sink's Finish, once; later calls do nothing.
  void End(const RunEnd& end);

  // The ticks that completed.
  long Ticks() const { return ticks; }
  // The last tick's frame (reused from tick to tick).
  const Frame& LastFrame() const { return frame; }
  // The error (errno) that passing the brain's trace on to standard output met; 0 when
  // none.
  int OutputError() const { return capture ? capture->ForwardError() : 0; }

private:
  FanOut sinks;
  std::unique_ptr<TraceCapture> capture;
  PhaseReader phases;
  Frame frame;
  long ticks = 0;
  bool begun = false, ended = false;
};

// How the run ended when the brain raised `error`: Failed, with the error's operation,
// cause and text.  `tick`: the tick that did not complete, -1 for the brain's start or
// shut-down.
RunEnd FailedEnd(const HostError& error, long tick);

}} // namespace zelk::sim
