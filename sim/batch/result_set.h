// The result lines of many runs read back: each run's seed and its metrics, by animat,
// in the names that the summary table, the scenario files and the comparison of two
// brains share.  One run is one line; the README lists the line's members.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelk { namespace sim {

// "file:line: what is wrong".
class ResultError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A line of another kind (a brain's trace line that reached the same stream) starts
// otherwise and is passed over.
constexpr const char* kResultLineStart = "{\"format\":\"zelk-result 1\"";

// One animat's numbers in a run.  The metrics: detections, flees, collisions,
// travelled, first_detection (left out when it saw no player), flee_latency.max (the
// slowest flee's ticks; left out without one), flee_latency.missed (detections whose
// flee never began), phase_ticks.<phase>, crashed (1 or 0).
struct AnimatRecord {
  std::string name;
  std::map<std::string, double> metrics;
  std::vector<long> fleeLatency; // -1: the run ended before the flee began
};

struct RunRecord {
  uint64_t seed = 0;
  std::string worldFile; // as the line gives it; empty for the built-in world
  std::string line;      // as it was read, without its line end
  std::string frames;    // the frames' digests when the line carries them (--frame-digests)
  // The run's own metrics: ticks, us_per_tick, completed (1 when it ran to its end).
  std::map<std::string, double> metrics;
  std::vector<AnimatRecord> animats;
};

// The result lines in `text` (other lines passed over), one run a world file and seed: a
// pair given twice keeps its last line (a resumed sweep may have repeated one).  Sorted
// by world file, then seed.
// Throws ResultError naming `shownName` and the line of a result line that is damaged,
// unless `damaged` is given: it then gets "file:line: what is wrong" of each such line
// (the output of an interrupted sweep may end in a torn one).  `everyLine` keeps every
// line of a pair, in the order read (the runs of one seed in several processes).
std::vector<RunRecord> ParseResultLines(const std::string& text, const std::string& shownName,
                                        std::vector<std::string>* damaged = nullptr,
                                        bool everyLine = false);
// The same from a file, read as careful tools read one.
std::vector<RunRecord> ReadResultFile(const std::string& path,
                                      std::vector<std::string>* damaged = nullptr,
                                      bool everyLine = false);

// A metric's name in the table: "<animat>.<metric>" for an animat's, the bare name for
// the run's own.  Every name in the runs, in the order first seen.
std::vector<std::string> MetricNames(const std::vector<RunRecord>& runs);
// The value of a table name in one run; false when the run has none.
bool MetricValue(const RunRecord& run, const std::string& name, double& value);

// Whether `a` comes before `b`: by world file, then seed.
bool RunBefore(const RunRecord& a, const RunRecord& b);

}} // namespace zelk::sim
