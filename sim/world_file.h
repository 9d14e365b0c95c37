// Reading a world from an XML file (through DataNode) with messages that name the file,
// the line and what is wrong.
//
//   <world name="..." ticks="300">
//     <arena width="1600" depth="1200" wall="16"/>
//     <animat x="" y="" heading="" radius="" speed="" range="" fov=""/>
//     <wall x1="" y1="" x2="" y2="" thickness=""/>
//     <box x1="" y1="" x2="" y2="" height=""/>
//     <player name="" kind="player" speed="" loop="true" delay="0">
//       <waypoint x="" y="" z="0"/> ...
//     </player>
//     <item name="" kind="" x="" y="" z="0"/>
//   </world>
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "world.h"

namespace zelk { namespace sim {

// "file:line: what is wrong" (or "file: what is wrong" when no line applies).
class WorldError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// `path` is opened; `shownName` is how messages name the file.  `kinds` lists the entity
// kinds that players and items may have (none: any kind).
World LoadWorldFile(const std::string& path, const std::string& shownName,
                    const std::vector<std::string>& kinds);
// The same for world text held in memory (the built-in default world).
World LoadWorldText(const std::string& text, const std::string& shownName,
                    const std::vector<std::string>& kinds);

// The default world, compiled in from the shipped example file.
const std::string& DefaultWorldText();

}} // namespace zelk::sim
