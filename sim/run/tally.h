// The run's summary, counted from its frames: what the program reports when the run is
// over.
#pragma once

#include <vector>

#include "run/frame.h"

namespace zelk { namespace sim {

struct Summary {
  long ticks = 0;
  long detections = 0; // ticks on which a flee began
  long flees = 0;      // flees that ran to their end
  double travelled = 0;
  long collisions = 0;
  // The ticks that were timed (Frame::microseconds), and what they took: the whole
  // ticks and the brain's Execute alone.
  long timed = 0;
  double microseconds = 0;
  double brainMicroseconds = 0;
  // The mean of the timed ticks, 0 when none was timed.
  double MicrosecondsPerTick() const { return timed ? microseconds / timed : 0; }
  double BrainMicrosecondsPerTick() const { return timed ? brainMicroseconds / timed : 0; }
};

// The summary of the whole run, and one an animat.  An animat's counts are its own, its
// times its brain's Execute alone (microseconds and brainMicroseconds alike); the run's
// are every animat's counts added up, the whole ticks' times and the brains' together.
class Tally : public FrameSink {
public:
  void Add(const Frame& frame) override;
  const Summary& Get() const { return summary; }
  // One an animat, in world order.
  const std::vector<Summary>& Animats() const { return animats; }

private:
  Summary summary;
  std::vector<Summary> animats;
};

}} // namespace zelk::sim
