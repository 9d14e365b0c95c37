// The tables that zelk-sweep prints: a sweep's summary, metric by metric, and the
// comparison of two brains on the same seeds.
#pragma once

#include <string>
#include <vector>

#include "batch/grid.h"
#include "batch/result_set.h"

namespace zelk { namespace sim {

// Per metric: runs, mean, standard deviation, the mean's 95% confidence interval,
// minimum and maximum with the seed of each.
std::string SummaryTable(const std::vector<RunRecord>& runs);

// A grid's runs point by point: each point's legend line and the summary table of the
// runs of its world alone, a blank line before each.
std::string GridPointTables(const Grid& grid, const std::vector<RunRecord>& runs);

// The runs of two brains paired by seed: per metric each mean, the mean difference
// (second minus first) with its 95% confidence interval (paired t) and a verdict: "no
// difference" while the interval holds 0, otherwise which is higher.  `pairs` gets the
// number of seeds that both have.
std::string ComparisonTable(const std::vector<RunRecord>& first,
                            const std::vector<RunRecord>& second, std::size_t& pairs);

// The paired differences of one metric (second minus first), by seed.
std::vector<double> PairedDifferences(const std::vector<RunRecord>& first,
                                      const std::vector<RunRecord>& second,
                                      const std::string& metric);

}} // namespace zelk::sim
