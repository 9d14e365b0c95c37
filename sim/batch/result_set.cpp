/*
 * Reads result lines back into run records and looks up their metrics by name. Each line that
 * starts as a result is parsed as JSON, its numbers are put into maps of metrics for the run and
 * for each animat, and the records are sorted by world file and seed. A problem in a line is
 * thrown as an exception and handled in one place, ParseResultLines. MetricNames and MetricValue
 * share one naming scheme: a run's metric by its bare name, an animat's as "name.metric".
 */
#include "batch/result_set.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include <boost/scoped_array.hpp>
#include <nlohmann/json.hpp>

#include "framework/extensions/input_file.h"

namespace zelk { namespace sim {

namespace {

using Json = nlohmann::json;

// Numbers by name; a member that is missing or of another type is the line's fault.
double Number(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number())
    throw std::runtime_error(std::string("\"") + key + "\" is not a number");
  return found->get<double>();
}

AnimatRecord ReadAnimat(const Json& animat) {
  AnimatRecord record;
  if (!animat.is_object() || !animat.contains("name") || !animat["name"].is_string())
    throw std::runtime_error("an animat has no name");
  record.name = animat["name"].get<std::string>();
  // These four are required: a line that lacks one is rejected as a whole.
  for (const char* key : {"detections", "flees", "collisions", "travelled"})
    record.metrics[key] = Number(animat, key);
  const auto first = animat.find("first_detection"); // null: it saw no player
  if (first == animat.end() || !(first->is_null() || first->is_number()))
    throw std::runtime_error("\"first_detection\" is not a number or null");
  // Null leaves the metric out instead of storing a 0 that would distort the mean.
  if (first->is_number()) record.metrics["first_detection"] = first->get<double>();
  const auto latency = animat.find("flee_latency");
  if (latency == animat.end() || !latency->is_array())
    throw std::runtime_error("\"flee_latency\" is not a list");
  long slowest = -1, missed = 0;
  for (const Json& ticks : *latency) {
    // null: the run ended before the flee began.
    if (!ticks.is_null() && !ticks.is_number_integer())
      throw std::runtime_error("a flee latency is not a whole number or null");
    // Negative numbers become 0, so that -1 can only mean a flee that never began. Latencies 12,
    // null and 30 are kept as 12, -1 and 30, with a maximum of 30 and one missed.
    const long value = ticks.is_null() ? -1 : std::max(0L, ticks.get<long>());
    record.fleeLatency.push_back(value);
    if (value < 0) ++missed;
    slowest = std::max(slowest, value);
  }
  // Without a flee that began there is no maximum to record, whereas the number missed is recorded
  // even when it is 0.
  if (slowest >= 0) record.metrics["flee_latency.max"] = double(slowest);
  record.metrics["flee_latency.missed"] = double(missed);
  const auto phases = animat.find("phase_ticks");
  // Phases are optional: null or a missing member adds no metrics and is no error.
  if (phases != animat.end() && phases->is_object())
    for (const auto& phase : phases->items())
      if (phase.value().is_number()) record.metrics["phase_ticks." + phase.key()] = phase.value();
  const auto crashed = animat.find("crashed");
  if (crashed == animat.end() || !crashed->is_boolean())
    throw std::runtime_error("\"crashed\" is not true or false");
  // As 1 or 0, the mean over the runs is the share that crashed.
  record.metrics["crashed"] = crashed->get<bool>() ? 1 : 0;
  return record;
}

RunRecord ReadRun(const std::string& line) {
  const Json json = Json::parse(line);
  RunRecord run;
  const auto seed = json.find("seed");
  // A null or negative seed is refused too, since runs are sorted and paired by seed.
  if (seed == json.end() || !seed->is_number_unsigned())
    throw std::runtime_error("the line has no seed");
  run.seed = seed->get<uint64_t>();
  const auto world = json.find("world_file");
  // Without a world file the name stays empty, and such runs share one key for each seed.
  if (world != json.end() && world->is_string()) run.worldFile = world->get<std::string>();
  run.line = line;
  const auto frames = json.find("frames");
  if (frames != json.end() && frames->is_string()) run.frames = frames->get<std::string>();
  run.metrics["ticks"] = Number(json, "ticks");
  run.metrics["us_per_tick"] = Number(json, "us_per_tick");
  const auto end = json.find("end");
  if (end == json.end() || !end->is_object() || !end->contains("how"))
    throw std::runtime_error("the line has no end");
  run.metrics["completed"] = (*end)["how"] == "completed" ? 1 : 0;
  const auto animats = json.find("animats");
  if (animats == json.end() || !animats->is_array())
    throw std::runtime_error("\"animats\" is not a list");
  for (const Json& animat : *animats) run.animats.push_back(ReadAnimat(animat));
  return run;
}

} // namespace

std::vector<RunRecord> ParseResultLines(const std::string& text, const std::string& shownName,
                                        std::vector<std::string>* damaged, bool everyLine) {
  // By world file and seed, then by line when every line is kept.
  std::map<std::tuple<std::string, uint64_t, long>, RunRecord> byRun;
  std::size_t start = 0;
  for (long lineNumber = 1; start < text.size(); ++lineNumber) {
    std::size_t end = text.find('\n', start);
    // The last line may lack its line end; `start` then passes the text's size and the loop ends.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Other lines are skipped without a word, so results may stand among other output; they still
    // count in the line numbers.
    if (line.compare(0, std::strlen(kResultLineStart), kResultLineStart) != 0) continue;
    try {
      RunRecord run = ReadRun(line);
      auto key = std::make_tuple(run.worldFile, run.seed, everyLine ? lineNumber : 0);
      byRun[std::move(key)] = std::move(run);
    } catch (const std::exception& e) {
      const std::string what = shownName + ":" + std::to_string(lineNumber) + ": " + e.what();
      // Without a list to note it in, the first damaged line ends the reading.
      if (!damaged) throw ResultError(what);
      damaged->push_back(what);
    }
  }
  std::vector<RunRecord> runs;
  runs.reserve(byRun.size());
  // The map's order becomes the list's, and it agrees with RunBefore, as a binary search over the
  // runs needs.
  for (auto& entry : byRun) runs.push_back(std::move(entry.second));
  return runs;
}

std::vector<RunRecord> ReadResultFile(const std::string& path, std::vector<std::string>* damaged,
                                      bool everyLine) {
  boost::scoped_array<char> buffer;
  int32_t length = 0;
  const files::FileResult read = files::ReadWholeFile(path, buffer, length);
  if (!read.Ok()) throw ResultError(path + ": " + read.Describe());
  return ParseResultLines(std::string(buffer.get(), std::size_t(length)), path, damaged, everyLine);
}

std::vector<std::string> MetricNames(const std::vector<RunRecord>& runs) {
  std::vector<std::string> names;
  // Names keep the order in which they first appear, each animat's before the run's own.
  const auto note = [&names](const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (const RunRecord& run : runs) {
    for (const AnimatRecord& animat : run.animats)
      for (const auto& metric : animat.metrics) note(animat.name + "." + metric.first);
    for (const auto& metric : run.metrics) note(metric.first);
  }
  return names;
}

bool MetricValue(const RunRecord& run, const std::string& name, double& value) {
  const auto own = run.metrics.find(name);
  if (own != run.metrics.end()) {
    value = own->second;
    return true;
  }
  for (const AnimatRecord& animat : run.animats) {
    // For the animat "animat", "animat.flee_latency.max" loses seven characters and leaves
    // "flee_latency.max".
    if (name.compare(0, animat.name.size() + 1, animat.name + ".") != 0) continue;
    const auto found = animat.metrics.find(name.substr(animat.name.size() + 1));
    // The search goes on, as a name with a dot in it can match more than one animat's prefix.
    if (found == animat.metrics.end()) continue;
    value = found->second;
    return true;
  }
  return false;
}

bool RunBefore(const RunRecord& a, const RunRecord& b) {
  // The line's number takes no part, so repeated runs of one world and seed count as equal.
  return std::tie(a.worldFile, a.seed) < std::tie(b.worldFile, b.seed);
}

}} // namespace zelk::sim
