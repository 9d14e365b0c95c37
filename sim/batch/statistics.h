// What many runs say together: a metric's mean with its 95% confidence interval
// (Student's t), its spread and its extremes with the seeds that gave them; a share of
// runs with its interval; the paired difference of two brains; and a sequential sign
// test that may stop a comparison once it has seen enough.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelk { namespace sim {

// One run's value of a metric.
struct Sample {
  double value = 0;
  uint64_t seed = 0;
};

// A metric over runs.  With fewer than two samples the deviation and the interval are
// NaN; with none, everything is.
struct Description {
  std::size_t n = 0;
  double mean = 0, sd = 0;
  double low = 0, high = 0; // the mean's 95% confidence interval
  double min = 0, max = 0;
  uint64_t minSeed = 0, maxSeed = 0; // the first seed that gave each extreme
  std::size_t minAt = 0, maxAt = 0;  // and its sample's place
};
Description Describe(const std::vector<Sample>& samples);

// How many of n runs met a condition, with the share's 95% interval (Wilson's score
// interval, which stays inside 0..1 and is sound for shares of 0 and 1).
struct Share {
  std::size_t hits = 0, n = 0;
  double share = 0, low = 0, high = 0;
};
Share DescribeShare(std::size_t hits, std::size_t n);

// A number as the tables print it: up to `digits` significant decimals, "-" for NaN.
std::string FormatNumber(double value, int digits = 6);

// Wald's sequential probability ratio test on the sign of paired differences, both ways
// at once: each way tests "the two are alike" (a pair that differs is higher for either
// as often) against "one is higher in a share `p1` of the pairs that differ".  Ties tell
// nothing and are passed over.  `alpha` is the chance, each way, of naming a higher one
// where there is none; `beta` the chance of missing a difference as large as p1.
class SignTest {
public:
  enum class Verdict { kUndecided, kAlike, kFirstHigher, kSecondHigher };
  SignTest(double alpha, double beta, double p1);
  // `difference` is second minus first.  Returns the verdict so far.
  Verdict Add(double difference);
  Verdict Current() const;
  // "Wald's sign test: alpha 0.05 each way, beta 0.05 at p = 0.75".
  std::string Describe() const;
  std::size_t Differing() const { return higher + lower; }

private:
  double alpha, beta, p1;
  double upper, lowerBound; // log-likelihood-ratio thresholds
  std::size_t higher = 0, lower = 0;
};

}} // namespace zelk::sim
