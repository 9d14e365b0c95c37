/*
 * Builds text tables from run records: a summary of one set, the same for each grid point, and a
 * comparison of two sets. Metric names are gathered from the records, each name's values become
 * samples, and Describe's figures fill one row. A run without a metric is left out of that
 * metric's row, so counts can vary between rows. Pairing is a binary search, so the second set
 * must be sorted by RunBefore.
 */
#include "batch/report.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>

#include "batch/statistics.h"

namespace zelk { namespace sim {

namespace {

std::string Row(const std::vector<std::string>& cells, const std::vector<int>& widths) {
  std::string row;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    std::string cell = cells[i];
    // The last cell is not padded, which keeps spaces off the line's end.
    if (i + 1 < cells.size() && int(cell.size()) < widths[i])
      cell.resize(std::size_t(widths[i]), ' ');
    row += (i ? "  " : "") + cell;
  }
  return row + "\n";
}

std::string Table(const std::vector<std::vector<std::string>>& rows) {
  // The first row sets the number of columns: there must be one, and no later row may be longer.
  std::vector<int> widths(rows.front().size(), 0);
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i)
      widths[i] = std::max(widths[i], int(row[i].size()));
  std::string text;
  for (const auto& row : rows) text += Row(row, widths);
  return text;
}

std::string Interval(double low, double high) {
  return FormatNumber(low) + " .. " + FormatNumber(high);
}

// An extreme and the run that gave it: its seed, and its world file's name when the runs
// have several (a grid's).
std::string WithRun(double value, const RunRecord* run, bool worlds) {
  if (!run) return "-";
  std::string where = "seed " + std::to_string(run->seed);
  if (worlds) where += ", " + std::filesystem::path(run->worldFile).filename().string();
  return FormatNumber(value) + " (" + where + ")";
}

// The other brain's run of the same world and seed.
const RunRecord* FindPair(const std::vector<RunRecord>& runs, const RunRecord& run) {
  // lower_bound gives the first run that is not before `run`; it is the pair only if `run` is not
  // before it either. World file and seed must both match.
  const auto found = std::lower_bound(runs.begin(), runs.end(), run, RunBefore);
  return found != runs.end() && !RunBefore(run, *found) ? &*found : nullptr;
}

} // namespace

std::string SummaryTable(const std::vector<RunRecord>& runs) {
  std::vector<std::vector<std::string>> rows{
      {"metric", "runs", "mean", "sd", "95% CI", "min", "max"}};
  // With no runs the lambda is not called, so front() is not reached and the table is its heading
  // alone.
  const bool worlds = std::any_of(runs.begin(), runs.end(), [&runs](const RunRecord& run) {
    return run.worldFile != runs.front().worldFile;
  });
  for (const std::string& name : MetricNames(runs)) {
    std::vector<Sample> samples;
    std::vector<const RunRecord*> of;
    for (const RunRecord& run : runs) {
      double value = 0;
      if (!MetricValue(run, name, value)) continue;
      // `samples` and `of` grow together, so Describe's index of an extreme also finds its run.
      samples.push_back({value, run.seed});
      of.push_back(&run);
    }
    const Description d = Describe(samples);
    const RunRecord* least = d.n ? of[d.minAt] : nullptr;
    const RunRecord* most = d.n ? of[d.maxAt] : nullptr;
    rows.push_back({name, std::to_string(d.n), FormatNumber(d.mean), FormatNumber(d.sd),
                    Interval(d.low, d.high), WithRun(d.min, least, worlds),
                    WithRun(d.max, most, worlds)});
  }
  return Table(rows);
}

std::string GridPointTables(const Grid& grid, const std::vector<RunRecord>& runs) {
  std::string text;
  for (const GridPoint& point : grid.points) {
    std::vector<RunRecord> here;
    // The world file's text must equal the point's exactly; another spelling of the same path does
    // not match.
    std::copy_if(runs.begin(), runs.end(), std::back_inserter(here),
                 [&point](const RunRecord& run) { return run.worldFile == point.file; });
    text += "\n" + GridPointLabel(point) + "\n" + SummaryTable(here);
  }
  return text;
}

std::vector<double> PairedDifferences(const std::vector<RunRecord>& first,
                                      const std::vector<RunRecord>& second,
                                      const std::string& metric) {
  std::vector<double> differences;
  for (const RunRecord& a : first) {
    const RunRecord* b = FindPair(second, a);
    double x = 0, y = 0;
    if (b && MetricValue(a, metric, x) && MetricValue(*b, metric, y)) differences.push_back(y - x);
  }
  return differences;
}

std::string ComparisonTable(const std::vector<RunRecord>& first,
                            const std::vector<RunRecord>& second, std::size_t& pairs) {
  pairs = 0;
  // This counts every pair, while a row's own count drops pairs that lack its metric on either
  // side.
  for (const RunRecord& a : first) pairs += FindPair(second, a) ? 1 : 0;
  std::vector<std::vector<std::string>> rows{
      {"metric", "pairs", "mean A", "mean B", "B - A", "95% CI", "verdict"}};
  // Names come from both sets, so a metric that only one brain has still gets a row, with 0 pairs.
  std::vector<RunRecord> both = first;
  both.insert(both.end(), second.begin(), second.end());
  for (const std::string& name : MetricNames(both)) {
    std::vector<Sample> differences, ofA, ofB;
    for (const RunRecord& a : first) {
      const RunRecord* b = FindPair(second, a);
      double x = 0, y = 0;
      // Both means and the difference rest on the same pairs, so a seed that only one brain ran
      // shifts none of them.
      if (!b || !MetricValue(a, name, x) || !MetricValue(*b, name, y)) continue;
      differences.push_back({y - x, a.seed});
      ofA.push_back({x, a.seed});
      ofB.push_back({y, a.seed});
    }
    const Description d = Describe(differences);
    std::string verdict = "-";
    // One pair shows no spread, so a verdict takes two. An interval of 0.4 .. 1.2 says "B higher",
    // -0.3 .. 0.9 "no difference".
    if (d.n >= 2) verdict = d.low > 0 ? "B higher" : d.high < 0 ? "B lower" : "no difference";
    rows.push_back({name, std::to_string(d.n), FormatNumber(Describe(ofA).mean),
                    FormatNumber(Describe(ofB).mean), FormatNumber(d.mean), Interval(d.low, d.high),
                    verdict});
  }
  return Table(rows);
}

}} // namespace zelk::sim
