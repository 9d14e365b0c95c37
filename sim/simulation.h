// The run: each tick the brain perceives and commands the body, the body carries the
// commands out, the players walk on; what happened is kept for the replay and the
// summary.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "body.h"
#include "trace_capture.h"
#include "world.h"

namespace zelk {
class HostedComponent;
} // namespace zelk

namespace zelk { namespace sim {

enum class Phase { Wander, Detect, Flee };
const char* PhaseName(Phase phase);

// One tick as the replay shows it: the state the brain saw, and what it did.
struct Frame {
  Vec2 position;
  double z = 0, heading = 0;
  std::vector<Point3> players;
  std::vector<double> playerHeadings;
  Phase phase = Phase::Wander;
  std::vector<Command> commands;
  std::vector<DrawnLine> lines;
  std::vector<uint32_t> seen;
  bool collided = false; // the tick's step met an obstacle
  float linear = 0;      // the reading the brain could take on this tick
  std::string trace;     // what the brain printed
};

struct Summary {
  long ticks = 0;
  long detections = 0; // ticks on which a flee began
  long flees = 0;      // flees that ran to their end
  double travelled = 0;
  long collisions = 0;
  double microseconds = 0;      // whole ticks
  double brainMicroseconds = 0; // the brain's Execute alone
};

// Reads the brain's phase off its drawing: a flee draws an away line beside the five
// marker lines, and the detection tick draws it without moving.
Phase Classify(const Body& body);

class Simulation {
public:
  // `record`: keep frames and the brain's trace for the replay.  `forwardTrace`:
  // whether caught trace bytes go on to standard output.
  Simulation(World world, bool record, bool forwardTrace);

  // The replay keeps at most this many ticks, so that a long run cannot fill memory.
  static constexpr std::size_t kMostFrames = 100000;
  bool Truncated() const { return truncated; }

  World world;
  Body body;

  // One tick; the brain is driven through `brain`.
  void Tick(HostedComponent& brain);
  const Summary& GetSummary() const { return summary; }
  const std::vector<Frame>& Frames() const { return frames; }

private:
  bool record;
  std::unique_ptr<TraceCapture> capture;
  std::vector<Frame> frames;
  Summary summary;
  Phase last = Phase::Wander;
  bool truncated = false;
};

}} // namespace zelk::sim
