#include "batch/report.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "batch/statistics.h"

namespace zelk { namespace sim {

namespace {

std::string Row(const std::vector<std::string>& cells, const std::vector<int>& widths) {
  std::string row;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    std::string cell = cells[i];
    if (i + 1 < cells.size() && int(cell.size()) < widths[i])
      cell.resize(std::size_t(widths[i]), ' ');
    row += (i ? "  " : "") + cell;
  }
  return row + "\n";
}

std::string Table(const std::vector<std::vector<std::string>>& rows) {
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

std::string WithSeed(double value, uint64_t seed, std::size_t n) {
  return n ? FormatNumber(value) + " (seed " + std::to_string(seed) + ")" : "-";
}

const RunRecord* FindSeed(const std::vector<RunRecord>& runs, uint64_t seed) {
  const auto found = std::lower_bound(runs.begin(), runs.end(), seed,
                                      [](const RunRecord& r, uint64_t s) { return r.seed < s; });
  return found != runs.end() && found->seed == seed ? &*found : nullptr;
}

} // namespace

std::string SummaryTable(const std::vector<RunRecord>& runs) {
  std::vector<std::vector<std::string>> rows{
      {"metric", "runs", "mean", "sd", "95% CI", "min", "max"}};
  for (const std::string& name : MetricNames(runs)) {
    std::vector<Sample> samples;
    for (const RunRecord& run : runs) {
      double value = 0;
      if (MetricValue(run, name, value)) samples.push_back({value, run.seed});
    }
    const Description d = Describe(samples);
    rows.push_back({name, std::to_string(d.n), FormatNumber(d.mean), FormatNumber(d.sd),
                    Interval(d.low, d.high), WithSeed(d.min, d.minSeed, d.n),
                    WithSeed(d.max, d.maxSeed, d.n)});
  }
  return Table(rows);
}

std::vector<double> PairedDifferences(const std::vector<RunRecord>& first,
                                      const std::vector<RunRecord>& second,
                                      const std::string& metric) {
  std::vector<double> differences;
  for (const RunRecord& a : first) {
    const RunRecord* b = FindSeed(second, a.seed);
    double x = 0, y = 0;
    if (b && MetricValue(a, metric, x) && MetricValue(*b, metric, y)) differences.push_back(y - x);
  }
  return differences;
}

std::string ComparisonTable(const std::vector<RunRecord>& first,
                            const std::vector<RunRecord>& second, std::size_t& pairs) {
  pairs = 0;
  for (const RunRecord& a : first) pairs += FindSeed(second, a.seed) ? 1 : 0;
  std::vector<std::vector<std::string>> rows{
      {"metric", "pairs", "mean A", "mean B", "B - A", "95% CI", "verdict"}};
  std::vector<RunRecord> both = first;
  both.insert(both.end(), second.begin(), second.end());
  for (const std::string& name : MetricNames(both)) {
    std::vector<Sample> differences, ofA, ofB;
    for (const RunRecord& a : first) {
      const RunRecord* b = FindSeed(second, a.seed);
      double x = 0, y = 0;
      if (!b || !MetricValue(a, name, x) || !MetricValue(*b, name, y)) continue;
      differences.push_back({y - x, a.seed});
      ofA.push_back({x, a.seed});
      ofB.push_back({y, a.seed});
    }
    const Description d = Describe(differences);
    std::string verdict = "-";
    if (d.n >= 2) verdict = d.low > 0 ? "B higher" : d.high < 0 ? "B lower" : "no difference";
    rows.push_back({name, std::to_string(d.n), FormatNumber(Describe(ofA).mean),
                    FormatNumber(Describe(ofB).mean), FormatNumber(d.mean), Interval(d.low, d.high),
                    verdict});
  }
  return Table(rows);
}

}} // namespace zelk::sim
