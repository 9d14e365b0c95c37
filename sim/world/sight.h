// The walls and boxes that may stand in the way of the sight lines of one look: gathered
// once from the world for the rectangle that the look's lines lie in (a field of view's
// bounds), each with the bounds of what blocks sight (a wall's centre line, a box), so
// that every line of the look tests the few whose bounds meet its own instead of walking
// the world's cells along it.  A line within the rectangle gets World::LineOfSight's
// answer.
//
// One look at a time: a body's look gathers, tests its lines and is done before the next
// look gathers (the crowd keeps one for all its bodies).
#pragma once

#include <cstdint>
#include <vector>

#include "world/geometry.h"
#include "world/world.h"

namespace zelk { namespace sim {

class Sight {
public:
  // The walls and boxes of `world` that come into the rectangle from lo to hi.  The
  // world outlives the look.
  void Gather(const World& world, Vec2 lo, Vec2 hi);
  // True when no wall or box stands between the two points, both within the rectangle
  // gathered.
  bool Clear(Vec2 from, Vec2 to) const;
  // How many walls and boxes the last gathering kept.
  std::size_t Count() const { return blockers.size(); }

private:
  struct Blocker {
    Vec2 lo, hi; // of what blocks sight, widened a little for rounding
    uint32_t id; // the world's number for it
  };
  const World* world = nullptr;
  std::vector<Blocker> blockers;
  std::vector<uint32_t> ids; // the gathering's own list
};

}} // namespace zelk::sim
