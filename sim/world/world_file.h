// Reading a world from an XML file, with messages that name the file, the line and what
// is wrong.  docs/world-format.md describes every element and attribute.
//
//   <world name="..." ticks="300">
//     <arena width="1600" depth="1200" wall="16"/>
//     <animat name="" kind="animat" colour="" library="" module="" directory=""
//             x="" y="" heading="" radius="" speed="" range="" fov=""/> ...
//     <wall x1="" y1="" x2="" y2="" thickness=""/>
//     <box x1="" y1="" x2="" y2="" height=""/>
//     <player name="" kind="player" colour="" speed="" loop="true" delay="0">
//       <waypoint x="" y="" z="0"/> ...
//     </player>
//     <item name="" kind="" x="" y="" z="0"/>
//     <style code="" name="" colour=""/>
//   </world>
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "world/world.h"
#include "world/world_xml.h"

namespace zelk { namespace sim {

// A world file longer than this is refused before a byte of it is read.
constexpr uint64_t kLargestWorldFile = uint64_t(32) << 20;

// The smallest width and depth of an arena.  The replay keeps positions to a thousandth
// of a unit, and its page fits the arena with a margin of 20 units each side and zooms in
// at most 64 times: an arena of one unit still fills the view when zoomed in, and spans a
// thousand of the replay's steps.
constexpr double kSmallestArena = 1;

// Wall ends, box corners and heights lie no farther from 0 than this either way, so that
// no sum or product of the geometry can overflow.
constexpr double kFarthestCoordinate = 1e7;

// The names of this program's entity taxonomy, in the order of their ids: the kinds that
// a world's players and items may have once the taxonomy is loaded.
std::vector<std::string> TaxonomyKinds();

// `path` is opened; `shownName` is how messages name the file.  `kinds` lists the entity
// kinds that players and items may have (none: any kind).  `seed`: what the world's
// ranges ("100..300") draw from (seeded.h); without one each takes its midpoint.
// Throws WorldError.
World LoadWorldFile(const std::string& path, const std::string& shownName,
                    const std::vector<std::string>& kinds, std::optional<uint64_t> seed = {});
// The same for world text held in memory (the built-in default world).
World LoadWorldText(const std::string& text, const std::string& shownName,
                    const std::vector<std::string>& kinds, std::optional<uint64_t> seed = {});

// The default world, compiled in from the shipped example file.
const std::string& DefaultWorldText();

}} // namespace zelk::sim
