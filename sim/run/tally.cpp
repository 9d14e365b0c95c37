/*
 * Keeps running summaries, one an animat and one for the run. For each frame, Count brings an
 * animat's entry up to date, and Add sums the entries into the run's counts, while ticks and times
 * build up from frame to frame.
 */
#include "run/tally.h"

#include <algorithm>

namespace zelk { namespace sim {

namespace {

// One animat's tick in `s`: its phase's counts, its running totals, its brain's time.
void Count(Summary& s, const AnimatFrame& frame) {
  const Phase phase = frame.phase.phase;
  if (phase == Phase::Detect) ++s.detections;
  const bool fleeing = phase == Phase::FleeTurning || phase == Phase::FleeRunning;
  if (fleeing && frame.phase.countdown == 0) ++s.flees; // its last tick
  // The frame carries running totals, so they are assigned, not added.
  s.travelled = frame.travelled;
  s.collisions = frame.collisions;
}

} // namespace

void Tally::Add(const Frame& frame) {
  if (animats.size() < frame.animats.size()) animats.resize(frame.animats.size());
  const bool timed = frame.microseconds >= 0;
  Summary total = summary;
  // The entries summed below are already running totals: an animat that shows 3 collisions on two
  // frames in a row must give 3, not 6.
  total.detections = total.flees = 0;
  total.travelled = 0;
  total.collisions = 0;
  double brains = 0;
  for (std::size_t k = 0; k < frame.animats.size(); ++k) {
    Summary& s = animats[k];
    Count(s, frame.animats[k]);
    ++s.ticks;
    const double brain = std::max(frame.animats[k].brainMicroseconds, 0.0);
    if (timed) {
      ++s.timed;
      s.microseconds += brain;
      s.brainMicroseconds += brain;
      brains += brain;
    }
    total.detections += s.detections;
    total.flees += s.flees;
    total.travelled += s.travelled;
    total.collisions += s.collisions;
  }
  ++total.ticks;
  if (timed) {
    ++total.timed;
    total.microseconds += frame.microseconds;
    total.brainMicroseconds += brains;
  }
  summary = total;
}

}} // namespace zelk::sim
