// The run's summary, counted from its frames: what the program reports when the run is
// over.
#pragma once

#include "run/frame.h"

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

class Tally : public FrameSink {
public:
  void Add(const Frame& frame) override;
  const Summary& Get() const { return summary; }

private:
  Summary summary;
};

}} // namespace zelk::sim
