// The replay: one self-contained HTML page that shows the run from above, with the run
// itself embedded as JSON.  Numbers are rounded to three decimals, so the same run
// gives the same bytes.
#pragma once

#include <string>
#include <vector>

#include "simulation.h"
#include "world.h"

namespace zelk { namespace sim {

// The JSON document of the run.
std::string ReplayJson(const World& world, const std::vector<Frame>& frames);
// The page with the JSON in it.
std::string ReplayPage(const World& world, const std::vector<Frame>& frames);
// Writes the page; false when the file cannot be written.
bool WriteReplay(const std::string& path, const World& world, const std::vector<Frame>& frames);

// Pulls the JSON back out of a page written by ReplayPage (for tools and tests).
std::string ExtractReplayJson(const std::string& page);

}} // namespace zelk::sim
