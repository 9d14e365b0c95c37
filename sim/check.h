// The check mode: the world described, and the brain loaded and started for real, with
// the simulator's own parent and factories and the body's five interfaces, then shut
// down again without a tick.  The report says what the brain registered (and from
// where), wired and polled, with the intervals the run would use, which body
// interfaces it accepts and refuses, and whether the run would start.
#pragma once

#include <ostream>
#include <string>

#include "run/host.h"
#include "world/world.h"

namespace zelk { namespace sim {

// Writes the report to `out`; true when the run would start.
bool Check(std::ostream& out, World& world, const std::string& worldName, const BrainSetup& setup);

}} // namespace zelk::sim
