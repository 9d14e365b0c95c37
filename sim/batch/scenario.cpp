/*
 * Turns a scenario file into a checked Scenario and judges finished runs against its expectations.
 * LoadScenarioFile reads and parses the file and hands the root element to ReadScenario, which
 * resolves paths, expands the seeds and reads the expectations one by one. Nothing here runs a
 * simulation, so the caller supplies the runs in between. Evaluate keeps no state: it draws a
 * metric's values through Values, tests them against the bounds and words the outcome.
 */
#include "batch/scenario.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include <boost/scoped_array.hpp>

#include "batch/statistics.h"
#include "batch/sweep.h"
#include "framework/extensions/input_file.h"
#include "world/element_reader.h"
#include "world/world_xml.h"

namespace zelk { namespace sim {

namespace {

// A scenario file is small; a longer one is refused before it is read.
constexpr uint64_t kLargestScenarioFile = uint64_t(1) << 20;

// The metrics that a scenario may name (phase_ticks.<phase> besides).
const std::set<std::string> kRunMetrics{"ticks", "us_per_tick", "completed"};
const std::set<std::string> kAnimatMetrics{
    "detections",      "flees",        "collisions",       "travelled",
    "first_detection", "flee_latency", "flee_latency.max", "flee_latency.missed",
    "crashed"};

// An empty path stays empty, since that means the built-in world. Others are joined as text,
// without looking at the disk: folder "tests" and "../worlds/a.xml" give "worlds/a.xml".
std::string FromFolder(const std::string& folder, const std::string& path) {
  if (path.empty() || std::filesystem::path(path).is_absolute()) return path;
  return (std::filesystem::path(folder) / path).lexically_normal().string();
}

Expectation ReadExpectation(const WorldElement& e, const std::string& shown) {
  ElementReader a(e, shown);
  Expectation x;
  x.kind = e.tag == "each" ? Expectation::Kind::kEach : Expectation::Kind::kMean;
  x.line = e.line;
  x.metric = a.Text("metric", "");
  x.animat = a.Text("animat", "");
  x.atLeast = a.Optional("at-least");
  x.atMost = a.Optional("at-most");
  if (x.kind == Expectation::Kind::kEach) x.share = a.Optional("share").value_or(1);
  a.Finish();
  // "phase_ticks." alone is refused, as a phase must follow the 12 characters. The phase's own
  // name is not checked against a list.
  const bool phase = x.metric.compare(0, 12, "phase_ticks.") == 0 && x.metric.size() > 12;
  if (!kRunMetrics.count(x.metric) && !kAnimatMetrics.count(x.metric) && !phase)
    a.Fail(a.Tag() + " metric=\"" + x.metric + "\" is not a metric of the result lines");
  if (!x.atLeast && !x.atMost) a.Fail(a.Tag() + " needs at-least or at-most");
  if (x.atLeast && x.atMost && *x.atLeast > *x.atMost)
    a.Fail(a.Tag() + " at-least is above at-most");
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(x.share > 0 && x.share <= 1)) a.Fail(a.Tag() + " share must lie above 0 and at most 1");
  // Values returns a run's own metric before it looks at the animats, so naming an animat here
  // would have no effect.
  if (!x.animat.empty() && kRunMetrics.count(x.metric))
    a.Fail(a.Tag() + " metric=\"" + x.metric + "\" is the run's own, not an animat's");
  return x;
}

Scenario ReadScenario(const WorldElement& root, const std::string& shown,
                      const std::string& folder) {
  if (root.tag != "scenario")
    throw WorldError(shown + ":" + std::to_string(root.line) + ": the root element is <" +
                     root.tag + ">, not <scenario>");
  ElementReader a(root, shown);
  Scenario s;
  s.name = a.Text("name", "");
  const std::string* seeds = a.Find("seeds");
  // Fail must not return: the lines below dereference seeds.
  if (!seeds) a.Fail(a.Tag() + " needs the attribute 'seeds' (such as 1-200)");
  try {
    s.seeds = ParseSeedList(*seeds);
  } catch (const SweepError& e) {
    a.Fail(a.Tag() + " " + e.what());
  }
  if (const std::optional<double> ticks = a.Optional("ticks")) {
    // The last test also refuses NaN, which equals nothing, not even its own floor. The limit of
    // 1e9 keeps the cast below within a 32-bit long.
    if (*ticks < 1 || *ticks > 1e9 || *ticks != std::floor(*ticks))
      a.Fail(a.Tag() + " ticks must be a whole number from 1");
    s.ticks = long(*ticks);
  }
  a.Finish();
  for (const WorldElement& e : root.children) {
    ElementReader child(e, shown);
    if (e.tag == "world") {
      s.worldFile = FromFolder(folder, child.Text("file", ""));
    } else if (e.tag == "brain") {
      s.brain = FromFolder(folder, child.Text("library", ""));
      s.module = child.Text("module", "");
      s.brainDir = FromFolder(folder, child.Text("directory", ""));
    } else if (e.tag == "each" || e.tag == "mean") {
      // ReadExpectation makes its own reader for this element and calls Finish on it. The reader
      // child has taken no attribute here, so its Finish is skipped.
      s.expectations.push_back(ReadExpectation(e, shown));
      continue;
    } else {
      child.Fail(child.Tag() +
                 " is not an element of a scenario (expected world, brain, each, mean)");
    }
    child.Finish();
  }
  if (s.expectations.empty())
    a.Fail(a.Tag() + " expects nothing: give at least one <each> or <mean>");
  return s;
}

// The values of the metric in one run: one an animat (every detection's for
// flee_latency), or the run's own.  `complete` turns false where an animat lacks it.
std::vector<double> Values(const Expectation& x, const RunRecord& run, bool& complete) {
  std::vector<double> values;
  complete = true;
  const auto own = run.metrics.find(x.metric);
  if (own != run.metrics.end()) return {own->second};
  for (const AnimatRecord& animat : run.animats) {
    if (!x.animat.empty() && animat.name != x.animat) continue;
    // Each entry of the list is a value of its own, so one late flee among many breaks an "each"
    // expectation for the run. An animat with an empty list adds nothing and leaves `complete`
    // true.
    if (x.metric == "flee_latency") {
      // A flee that never began is as late as can be.
      for (long ticks : animat.fleeLatency) values.push_back(ticks < 0 ? HUGE_VAL : double(ticks));
      continue;
    }
    const auto found = animat.metrics.find(x.metric);
    // An "each" expectation then fails for the run, while a mean goes without this animat's value.
    // first_detection, for one, is left out when the animat saw no player.
    if (found == animat.metrics.end())
      complete = false;
    else
      values.push_back(found->second);
  }
  return values;
}

bool Within(const Expectation& x, double value) {
  return (!x.atLeast || value >= *x.atLeast) && (!x.atMost || value <= *x.atMost);
}

std::string Bounds(const Expectation& x) {
  std::string text;
  if (x.atLeast) text += " >= " + FormatNumber(*x.atLeast);
  if (x.atLeast && x.atMost) text += " and";
  if (x.atMost) text += " <= " + FormatNumber(*x.atMost);
  return text;
}

std::string Percent(double share) { return FormatNumber(100 * share, 3) + "%"; }

} // namespace

Scenario LoadScenarioFile(const std::string& path) {
  boost::scoped_array<char> buffer;
  int32_t length = 0;
  const files::FileResult read = files::ReadWholeFile(path, buffer, length, kLargestScenarioFile);
  if (read.status == files::FileStatus::kTooLarge)
    throw WorldError(path + ": the scenario file is too large (at most 1 MiB)");
  if (!read.Ok()) throw WorldError(path + ": the scenario file " + read.Describe());
  const WorldElement root = ParseWorldXml(buffer.get(), std::size_t(length), path);
  return ReadScenario(root, path, std::filesystem::path(path).parent_path().string());
}

Outcome Evaluate(const Expectation& x, const std::vector<RunRecord>& runs) {
  Outcome outcome;
  const std::string subject = (x.animat.empty() ? "" : x.animat + ".") + x.metric;
  if (x.kind == Expectation::Kind::kMean) {
    std::vector<Sample> samples;
    for (const RunRecord& run : runs) {
      bool complete = true;
      // The values of all runs are pooled, so a run with more detections weighs more in a mean of
      // flee_latency. One flee that never began makes the mean infinite, which breaks any finite
      // at-most bound.
      for (double value : Values(x, run, complete)) samples.push_back({value, run.seed});
    }
    const Description d = Describe(samples);
    // The mean itself decides; its interval is only printed. Having no sample counts as a failure.
    outcome.passed = d.n > 0 && Within(x, d.mean);
    outcome.text = "mean " + subject + Bounds(x) + ": " + FormatNumber(d.mean) + " (95% CI " +
                   FormatNumber(d.low) + " .. " + FormatNumber(d.high) + ", n " +
                   std::to_string(d.n) + ")";
    return outcome;
  }
  for (const RunRecord& run : runs) {
    bool complete = true;
    const std::vector<double> values = Values(x, run, complete);
    const bool holds = complete && std::all_of(values.begin(), values.end(),
                                               [&x](double v) { return Within(x, v); });
    if (!holds) outcome.failedSeeds.push_back(run.seed);
  }
  // A failing run adds exactly one entry, so the subtraction cannot wrap. With 200 runs and 10
  // failures the share is 190 / 200 = 0.95, which passes share="0.95"; 11 failures give 0.945,
  // which does not.
  const Share share = DescribeShare(runs.size() - outcome.failedSeeds.size(), runs.size());
  outcome.passed = !runs.empty() && share.share >= x.share;
  outcome.text =
      "each " + subject + Bounds(x) + " in " +
      (x.share == 1 ? std::string("every seed") : "at least " + Percent(x.share) + " of seeds") +
      ": " + Percent(share.share) + " (" + std::to_string(share.hits) + " of " +
      std::to_string(share.n) + ", 95% CI " + Percent(share.low) + " .. " + Percent(share.high) +
      ")";
  return outcome;
}

}} // namespace zelk::sim
