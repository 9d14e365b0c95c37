#include "run/tally.h"

#include <algorithm>

namespace zelk { namespace sim {

void Tally::Add(const Frame& frame) {
  const Phase phase = frame.phase.phase;
  if (phase == Phase::Detect) ++summary.detections;
  const bool fleeing = phase == Phase::FleeTurning || phase == Phase::FleeRunning;
  if (fleeing && frame.phase.countdown == 0) ++summary.flees; // its last tick
  ++summary.ticks;
  summary.travelled = frame.travelled;
  summary.collisions = frame.collisions;
  if (frame.microseconds >= 0) {
    ++summary.timed;
    summary.microseconds += frame.microseconds;
    summary.brainMicroseconds += std::max(frame.brainMicroseconds, 0.0);
  }
}

}} // namespace zelk::sim
