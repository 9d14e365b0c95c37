// The determinism check's consumer of the run: a digest of each frame, without what the
// wall clock put in it, and how the run ended, so that two runs of one seed can be
// compared tick by tick.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "run/frame.h"

namespace zelk { namespace sim {

class FrameDigests : public FrameSink {
public:
  using Digest = std::array<unsigned, 5>; // SHA-1
  void Add(const Frame& frame) override;
  void Finish(const RunEnd& end) override;

  const std::vector<Digest>& Digests() const { return digests; }
  const RunEnd& End() const { return end; }

private:
  std::vector<Digest> digests;
  RunEnd end;
  Frame copy;        // the frame without its times
  std::string bytes; // reused for every frame
};

// The first tick on which the runs differ (a frame of its own, one run's end while the
// other goes on, or an end that differs after equal frames); -1 when they are the same.
long FirstDifference(const FrameDigests& a, const FrameDigests& b);

}} // namespace zelk::sim
