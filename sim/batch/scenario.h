// A behaviour test: a scenario file names a world, a brain, the seeds, and what must
// hold of the runs' metrics.  docs/scenario-format.md describes every element.
//
//   <scenario name="..." seeds="1-200" ticks="300">
//     <world file="..."/>
//     <brain library="..." module="..." directory="..."/>
//     <each metric="flee_latency" at-most="3" share="0.95"/>
//     <mean metric="travelled" at-least="1000"/>
//   </scenario>
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/result_set.h"

namespace zelk { namespace sim {

struct Expectation {
  enum class Kind { kEach, kMean };
  Kind kind = Kind::kEach;
  int line = 0;
  std::string metric;
  std::string animat; // empty: every animat
  std::optional<double> atLeast, atMost;
  double share = 1; // kEach: the least share of seeds in which it holds
};

struct Scenario {
  std::string name;
  std::vector<uint64_t> seeds;
  long ticks = -1;       // -1: as the world says
  std::string worldFile; // empty: the built-in world; relative names resolved already
  std::string brain, module, brainDir;
  std::vector<Expectation> expectations;
};

// Throws WorldError ("file:line: what is wrong").  Relative paths in the file are taken
// from the scenario's own folder.
Scenario LoadScenarioFile(const std::string& path);

// What the runs made of one expectation.
struct Outcome {
  bool passed = false;
  std::string text;                  // the expectation, its observed value and interval
  std::vector<uint64_t> failedSeeds; // kEach: the seeds in which it did not hold
};
Outcome Evaluate(const Expectation& expectation, const std::vector<RunRecord>& runs);

}} // namespace zelk::sim
