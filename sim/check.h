// The check mode: what a run would create, wire and poll, read from the world and the
// brain's description without loading the brain.
#pragma once

#include <string>

#include "world.h"

namespace zelk { namespace sim {

struct Plan {
  std::string text;  // the report
  bool sound = true; // false when the description cannot be used as it stands
};

// `brainDirectory` ends with "/"; `profilerLibrary` may be empty (no profiler found).
Plan CheckPlan(const World& world, const std::string& worldName, const std::string& brainLibrary,
               const std::string& profilerLibrary, const std::string& brainDirectory);

}} // namespace zelk::sim
