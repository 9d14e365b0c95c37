#include "world/crowd.h"

#include <algorithm>
#include <cmath>

#include "world/body.h"

namespace zelk { namespace sim {

Crowd::Crowd(const World& w) : world(w) {
  uint32_t index = 0;
  records.reserve(world.players.size() + world.items.size() + world.animats.size());
  for (const Player& p : world.players) records.push_back({Entity(p.kind), index++});
  for (const Item& i : world.items) records.push_back({Entity(i.kind), index++});
  firstAnimat = index;
  // Cells of about a quarter of the animats' mean sight: a field of view spans a few
  // dozen, a step one to four.  No smaller than the largest animat and its step.
  double sight = 0, step = 1;
  for (const AnimatSpec& a : world.animats) {
    largestRadius = std::max(largestRadius, a.radius);
    sight += a.range / 4 / static_cast<double>(world.animats.size());
    step = std::max(step, 2 * a.radius + a.speed);
  }
  cell = std::max(sight, step);
}

void Crowd::Join(const std::vector<const Body*>& all) {
  bodies = all;
  records.erase(records.begin() + firstAnimat, records.end());
  standing.clear();
  for (std::size_t k = 0; k < bodies.size(); ++k) {
    records.push_back({Entity(world.animats[k].kind), firstAnimat + static_cast<uint32_t>(k)});
    standing.push_back({bodies[k]->position.x, bodies[k]->position.y, bodies[k]->z});
  }
  listed.clear(); // listed again at the next query
}

Point3 Crowd::PositionOf(uint32_t index) const {
  if (index < world.players.size()) return world.players[index].position;
  if (index < firstAnimat) return world.items[index - world.players.size()].position;
  return standing[index - firstAnimat];
}

void Crowd::Moved(uint32_t index, const Point3& at) {
  if (index >= firstAnimat && index - firstAnimat < standing.size())
    standing[index - firstAnimat] = at;
  if (index >= listed.size()) return; // not listed yet: the listing will place it
  const double gone = (Vec2(at.x, at.y) - listed[index]).Length();
  // A thing gone nowhere in particular (not finite) is looked for everywhere.
  slack = std::isfinite(gone) ? std::max(slack, gone) : HUGE_VAL;
}

void Crowd::CatchUpPlayers() {
  for (std::size_t i = 0; i < world.players.size(); ++i) {
    Moved(static_cast<uint32_t>(i), world.players[i].position);
  }
  walks = world.playerWalks;
}

void Crowd::List() {
  listed.resize(records.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const Point3 p = PositionOf(static_cast<uint32_t>(i));
    listed[i] = Vec2(p.x, p.y);
  }
  grid.ListPoints(listed, world.width, world.depth, cell);
  slack = 0;
  walks = world.playerWalks;
}

void Crowd::Near(Vec2 lo, Vec2 hi, uint32_t first, std::vector<uint32_t>& out) {
  out.clear();
  const auto count = static_cast<uint32_t>(records.size());
  if (count <= kScanned) {
    for (uint32_t i = first; i < count; ++i) out.push_back(i);
    return;
  }
  if (listed.size() != count) {
    List();
  } else {
    if (walks != world.playerWalks) CatchUpPlayers();
    if (!(slack <= grid.Cell() / 4)) List();
  }
  // A little more than the slack, for the rounding of the subtraction that found it.
  const double reach = slack * (1 + 1e-9) + 1e-9;
  grid.Near(lo - Vec2(reach, reach), hi + Vec2(reach, reach), first, out);
}

}} // namespace zelk::sim
