// The run: each tick the brain perceives and commands the body, the body carries the
// commands out, the players walk on; what happened is kept for the replay and the
// summary.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "replay/recording.h"
#include "run/brain_phase.h"
#include "system/trace_capture.h"
#include "world/body.h"
#include "world/world.h"

namespace zelk {
class HostedComponent;
} // namespace zelk

namespace zelk { namespace sim {

struct Summary {
  long ticks = 0;
  long detections = 0; // ticks on which a flee began
  long flees = 0;      // flees that ran to their end
  double travelled = 0;
  long collisions = 0;
  double microseconds = 0;      // whole ticks
  double brainMicroseconds = 0; // the brain's Execute alone
};

class Simulation {
public:
  // `record`: keep the ticks and the brain's trace for the replay.  `forwardTrace`:
  // whether caught trace bytes go on to standard output.
  Simulation(World world, bool record, bool forwardTrace);

  // The replay keeps at most this many ticks, so that a long run cannot fill memory.
  static constexpr std::size_t kMostFrames = 1000000;
  bool Truncated() const { return truncated; }

  World world;
  Body body;

  // One tick; the brain is driven through `brain`.
  void Tick(HostedComponent& brain);
  const Summary& GetSummary() const { return summary; }
  // The recorded ticks.
  const Recording& Frames() const { return recording; }
  // The error (errno) that passing the brain's trace on to standard output met; 0 when
  // none.
  int OutputError() const { return capture ? capture->ForwardError() : outputError; }

private:
  bool record;
  std::unique_ptr<TraceCapture> capture;
  PhaseReader phases;
  Recording recording;
  Summary summary;
  bool truncated = false;
  int outputError = 0; // of the capture, once it has gone
  std::string trace;   // of the current tick
};

}} // namespace zelk::sim
