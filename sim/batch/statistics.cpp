/*
 * Computes means, shares and their intervals, and decides a comparison from paired differences as
 * they arrive. Describe and DescribeShare are pure functions that give NaN where a figure has no
 * meaning, which FormatNumber prints as "-". SignTest alone keeps state: its constructor fixes the
 * thresholds, Add counts signs, and Current works out the verdict from the counts.
 */
#include "batch/statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include <boost/math/distributions/students_t.hpp>

namespace zelk { namespace sim {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kConfidence = 0.95;

// The two-sided t quantile for `degrees` degrees of freedom at the table's confidence.
double TQuantile(double degrees) {
  const boost::math::students_t distribution(degrees);
  return boost::math::quantile(boost::math::complement(distribution, (1 - kConfidence) / 2));
}

} // namespace

Description Describe(const std::vector<Sample>& samples) {
  Description d;
  d.n = samples.size();
  if (samples.empty()) {
    d.mean = d.sd = d.low = d.high = d.min = d.max = kNaN;
    return d;
  }
  double sum = 0;
  d.min = d.max = samples.front().value;
  d.minSeed = d.maxSeed = samples.front().seed;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    sum += s.value;
    // The strict comparisons keep the first seed among equal values.
    if (s.value < d.min) d.min = s.value, d.minSeed = s.seed, d.minAt = i;
    if (s.value > d.max) d.max = s.value, d.maxSeed = s.seed, d.maxAt = i;
  }
  d.mean = sum / double(d.n);
  if (d.n < 2) {
    d.sd = d.low = d.high = kNaN;
    return d;
  }
  double squares = 0;
  for (const Sample& s : samples) squares += (s.value - d.mean) * (s.value - d.mean);
  d.sd = std::sqrt(squares / double(d.n - 1));
  const double half = TQuantile(double(d.n - 1)) * d.sd / std::sqrt(double(d.n));
  d.low = d.mean - half;
  d.high = d.mean + half;
  return d;
}

Share DescribeShare(std::size_t hits, std::size_t n) {
  Share s;
  s.hits = hits;
  s.n = n;
  if (n == 0) {
    s.share = s.low = s.high = kNaN;
    return s;
  }
  const double z = 1.959963984540054; // the normal's 97.5% quantile
  const double p = double(hits) / double(n), m = double(n);
  const double centre = (p + z * z / (2 * m)) / (1 + z * z / m);
  // 20 hits of 20 give a centre of 0.919 and a half width of 0.081, so the interval runs from
  // about 0.84 to 1.
  const double half = z / (1 + z * z / m) * std::sqrt(p * (1 - p) / m + z * z / (4 * m * m));
  s.share = p;
  s.low = std::max(0.0, centre - half);
  s.high = std::min(1.0, centre + half);
  return s;
}

std::string FormatNumber(double value, int digits) {
  if (std::isnan(value)) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

SignTest::SignTest(double alpha, double beta, double p1) : alpha(alpha), beta(beta), p1(p1) {
  // These ranges keep upper above zero, lowerBound below it and both logarithms in Current finite;
  // the negated form refuses NaN as well.
  if (!(alpha > 0 && alpha < 0.5) || !(beta > 0 && beta < 0.5) || !(p1 > 0.5 && p1 < 1))
    throw std::invalid_argument("the sign test needs 0 < alpha, beta < 0.5 and 0.5 < p1 < 1");
  upper = std::log((1 - beta) / alpha);
  lowerBound = std::log(beta / (1 - alpha));
}

// A verdict is not held: later pairs can change it, so a caller should stop at the first one that
// is not kUndecided.
SignTest::Verdict SignTest::Add(double difference) {
  if (difference > 0) ++higher;
  if (difference < 0) ++lower;
  return Current();
}

SignTest::Verdict SignTest::Current() const {
  // Each way's log-likelihood ratio of p1 against one half.
  const double up = std::log(2 * p1), down = std::log(2 * (1 - p1));
  // With alpha and beta 0.05 and p1 0.75 the thresholds are 2.94 and -2.94, up is 0.405 and down
  // -0.693: eight pairs all higher reach 3.24 and decide, seven reach 2.84 and do not.
  const double secondHigher = double(higher) * up + double(lower) * down;
  const double firstHigher = double(lower) * up + double(higher) * down;
  if (secondHigher >= upper) return Verdict::kSecondHigher;
  if (firstHigher >= upper) return Verdict::kFirstHigher;
  if (secondHigher <= lowerBound && firstHigher <= lowerBound) return Verdict::kAlike;
  return Verdict::kUndecided;
}

std::string SignTest::Describe() const {
  return "Wald's sign test: alpha " + FormatNumber(alpha) + " each way, beta " +
         FormatNumber(beta) + " at p = " + FormatNumber(p1);
}

}} // namespace zelk::sim
