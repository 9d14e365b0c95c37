// The run's result: one JSON line that says which world (and seed), which brains (and
// builds) and what became of every animat, made from the run's frames.  Many runs give
// many lines, one each, for a sweep to gather; the README lists the line's members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/determinism.h"
#include "run/frame.h"
#include "run/tally.h"

namespace zelk { namespace sim {

// The line's format, its first member.
constexpr const char* kResultFormat = "zelk-result 1";

// A brain library as the line names it.
struct ResultBrain {
  std::string library; // its path
  std::string module;  // the module name it is served under
  std::string build;   // BuildId of the library; empty: unknown
  std::string label;   // what the run calls it; empty: the first animat's brain's
};

// What is known of the run before its first tick.
struct ResultFacts {
  std::optional<uint64_t> seed; // --seed; none without one
  std::string world;            // the world's name
  std::string worldFile;        // the world file as given; empty: the built-in world
  std::vector<ResultBrain> brains;
  std::vector<std::size_t> animatBrains; // each animat's brain's index in `brains`; none: 0
  bool frames = false;                   // the line carries the frames' digests ("frames")
};

// One animat's share of the result.
struct AnimatResult {
  std::string name = "animat";
  std::size_t brain = 0; // its brain's index in the line's "brains"
  Summary summary;       // detections, flees, collisions, travelled, ticks, time
  long firstDetection = -1;
  // For each detection, the ticks from it to its flee's first tick; -1 when the run
  // ended before the flee began.
  std::vector<long> fleeLatency;
  long wander = 0, detect = 0, flee = 0; // ticks in each phase
};

// The consumer of the run that makes its line.
class RunResult : public FrameSink {
public:
  explicit RunResult(ResultFacts facts);
  void Start(const RunStart& start) override;
  void Add(const Frame& frame) override;
  void Finish(const RunEnd& end) override;

  const std::vector<AnimatResult>& Animats() const { return animats; }
  // The line, without its line end.
  std::string Line() const;

private:
  ResultFacts facts;
  std::string label;   // what the run calls the brain
  bool phased = false; // whether its phases were read
  RunEnd end;
  std::vector<AnimatResult> animats;
  Tally tally;
  std::vector<long> detectedAt; // an animat's detection whose flee has not begun; -1: none
  FrameDigests digests;         // when the line carries them
};

}} // namespace zelk::sim
