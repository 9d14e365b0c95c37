#include "world/sight.h"

#include <algorithm>
#include <cmath>

namespace zelk { namespace sim {

namespace {

// Room for the rounding of a crossing found at the very end of a line or of a wall: a
// blocker whose bounds miss a line's by more than this cannot be crossed by it.
double Slack(Vec2 lo, Vec2 hi) {
  return 1e-9 *
         (1 + std::max({std::fabs(lo.x), std::fabs(lo.y), std::fabs(hi.x), std::fabs(hi.y)}));
}

// Written so that a NaN anywhere meets.
bool Meet(Vec2 lo1, Vec2 hi1, Vec2 lo2, Vec2 hi2) {
  return !(hi1.x < lo2.x || lo1.x > hi2.x || hi1.y < lo2.y || lo1.y > hi2.y);
}

} // namespace

void Sight::Gather(const World& w, Vec2 lo, Vec2 hi) {
  world = &w;
  blockers.clear();
  w.ObstaclesIn(lo, hi, ids);
  for (uint32_t id : ids) {
    Blocker b;
    w.SightBounds(id, b.lo, b.hi);
    const double slack = Slack(b.lo, b.hi);
    b.lo = b.lo - Vec2(slack, slack);
    b.hi = b.hi + Vec2(slack, slack);
    b.id = id;
    if (Meet(b.lo, b.hi, lo, hi)) blockers.push_back(b);
  }
}

bool Sight::Clear(Vec2 from, Vec2 to) const {
  const Vec2 lo(std::min(from.x, to.x), std::min(from.y, to.y));
  const Vec2 hi(std::max(from.x, to.x), std::max(from.y, to.y));
  for (const Blocker& b : blockers)
    if (Meet(b.lo, b.hi, lo, hi) && world->Blocks(b.id, from, to)) return false;
  return true;
}

}} // namespace zelk::sim
