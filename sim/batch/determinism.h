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
  // The run as text that another process's run can be compared with: each frame's
  // digest and then the end's, each as its first 64 bits in 16 hexadecimal digits.
  std::string Text() const;

private:
  std::vector<Digest> digests;
  RunEnd end;
  Frame copy;        // the frame without its times
  std::string bytes; // reused for every frame
};

// The first tick on which the runs differ (a frame of its own, one run's end while the
// other goes on, or an end that differs after equal frames); -1 when they are the same.
long FirstDifference(const FrameDigests& a, const FrameDigests& b);
// The same of two runs' Text(), which may come from different processes or machines.
long FirstDifference(const std::string& a, const std::string& b);

// The check's line of one seed's runs (without its line end): "seed 5: the runs differ
// from tick 4" or "seed 5: the same in both runs, 300 ticks".  `seed` is "seed 5" or
// whatever else names the runs; `tick` as FirstDifference gives it.
std::string DeterminismLine(const std::string& seed, long tick, std::size_t ticks);

}} // namespace zelk::sim
