/*
 * Moves animats' bodies and players through the world and answers what touches a body or blocks a
 * line. Walls and boxes share one numbering, so an id below walls.size() is a wall and any other
 * is a box at id - walls.size(). Sight and clear-way tests scan every obstacle in a small world
 * and go through the grid in a larger one, while sweeps that meet something and ray distances use
 * the grid whatever the size. The const queries share the scratch list `nearby` and an index built
 * on demand, so they must not run at the same time on one World. Players follow their waypoints
 * without regard to obstacles.
 */
#include "world/world.h"

#include <algorithm>
#include <cmath>

namespace zelk { namespace sim {

bool IsColour(const std::string& text) {
  return text.size() == 7 && text[0] == '#' &&
         text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
}

// Inserting in front shifts the number of every wall and box already there by four, so ids
// obtained earlier no longer fit.
void World::AddBoundary(double thickness) {
  const Vec2 c[4] = {{0, 0}, {width, 0}, {width, depth}, {0, depth}};
  std::vector<Wall> edges;
  edges.reserve(4);
  for (int i = 0; i < 4; ++i) edges.push_back({c[i], c[(i + 1) % 4], thickness});
  walls.insert(walls.begin(), edges.begin(), edges.end());
}

const SpatialIndex& World::Obstacles() const {
  // Only the counts are compared, so a wall or box edited in place, or swapped for another, leaves
  // the old grid in use.
  if (!indexed || indexedWalls != walls.size() || indexedBoxes != boxes.size()) {
    double cell = 0;
    // With a radius of 16 and a speed of 30 the cell is 2 * (32 + 30) = 124 units.
    for (const AnimatSpec& a : animats) cell = std::max(cell, 2 * (2 * a.radius + a.speed));
    index = SpatialIndex(walls, boxes, width, depth, cell);
    indexedWalls = walls.size();
    indexedBoxes = boxes.size();
    indexed = true;
  }
  return index;
}

bool World::Pushes(uint32_t id, Vec2 centre, double radius, Vec2& push) const {
  return id < walls.size() ? Penetration(centre, radius, walls[id], push)
                           : Penetration(centre, radius, boxes[id - walls.size()], push);
}

bool World::Blocks(uint32_t id, Vec2 from, Vec2 to) const {
  return id < walls.size() ? SegmentHits(from, to, walls[id])
                           : SegmentHits(from, to, boxes[id - walls.size()]);
}

double World::Ray(uint32_t id, Vec2 from, Vec2 dir) const {
  return id < walls.size() ? RayDistance(from, dir, walls[id])
                           : RayDistance(from, dir, boxes[id - walls.size()]);
}

// Touching edges count as reaching. A slanting wall is judged by its upright bounding rectangle,
// which is larger than the wall, so the answer errs towards yes.
bool World::Reaches(uint32_t id, Vec2 lo, Vec2 hi) const {
  Vec2 min, max;
  if (id < walls.size()) {
    const Wall& w = walls[id];
    const double half = w.thickness / 2;
    min = Vec2(std::min(w.a.x, w.b.x) - half, std::min(w.a.y, w.b.y) - half);
    max = Vec2(std::max(w.a.x, w.b.x) + half, std::max(w.a.y, w.b.y) + half);
  } else {
    min = boxes[id - walls.size()].min;
    max = boxes[id - walls.size()].max;
  }
  // Written so that a NaN anywhere reaches.
  return !(max.x < lo.x || min.x > hi.x || max.y < lo.y || min.y > hi.y);
}

void World::SightBounds(uint32_t id, Vec2& lo, Vec2& hi) const {
  if (id < walls.size()) {
    const Wall& w = walls[id];
    lo = Vec2(std::min(w.a.x, w.b.x), std::min(w.a.y, w.b.y));
    hi = Vec2(std::max(w.a.x, w.b.x), std::max(w.a.y, w.b.y));
  } else {
    lo = boxes[id - walls.size()].min;
    hi = boxes[id - walls.size()].max;
  }
}

void World::ObstaclesIn(Vec2 lo, Vec2 hi, std::vector<uint32_t>& out) const {
  out.clear();
  if (Few()) {
    for (uint32_t id = 0; id < Count(); ++id)
      if (Reaches(id, lo, hi)) out.push_back(id);
    return;
  }
  Obstacles().Near(lo, hi, 0, out);
  // The grid answers by whole cells, so obstacles that merely share a cell with the rectangle are
  // dropped here.
  out.erase(
      std::remove_if(out.begin(), out.end(), [&](uint32_t id) { return !Reaches(id, lo, hi); }),
      out.end());
}

bool World::ClearWay(Vec2 from, Vec2 to, double radius) const {
  const double scale =
      1 + std::max({std::fabs(from.x), std::fabs(from.y), std::fabs(to.x), std::fabs(to.y)});
  // The slack grows with the coordinates: at 1999 the scale is 2000 and the slack 0.000002 units.
  const double room = radius + scale * 1e-9; // rounding of the substeps and of the pushes
  const Vec2 lo(std::min(from.x, to.x) - room, std::min(from.y, to.y) - room);
  const Vec2 hi(std::max(from.x, to.x) + room, std::max(from.y, to.y) + room);
  if (!(lo.x <= hi.x && lo.y <= hi.y)) return false; // not finite
  ObstaclesIn(lo, hi, nearby);
  return nearby.empty();
}

StepResult World::Sweep(Vec2 from, Vec2 delta, double radius, Vec2& to) const {
  StepResult result;
  // Substeps no longer than half the radius, so that nothing is tunnelled through.
  double length = delta.Length();
  // A radius of 16 and a move of 30 give ceil(30 / 8) = 4 substeps of 7.5.
  double wanted = std::ceil(length / (radius / 2));
  // The negated test also sends NaN to one step, and the cap comes before the cast, which could
  // not hold a huge value.
  int steps = !(wanted > 1) ? 1 : wanted > 4096 ? 4096 : static_cast<int>(wanted);
  Vec2 p = from, part = delta * (1.0 / steps);
  // The short cut adds the same parts one by one instead of taking from + delta, so its rounding
  // matches the loop below.
  if (ClearWay(from, from + delta, radius)) {
    // Nothing within reach of the way: every substep is taken as it is.
    for (int s = 0; s < steps; ++s) p = p + part;
    to = p;
    result.moved = p - from;
    return result;
  }
  const SpatialIndex& obstacles = Obstacles();
  const Vec2 reach(radius, radius);
  for (int s = 0; s < steps; ++s) {
    p = p + part;
    // A push out of one obstacle can lead into a lower-numbered one already passed, which the next
    // pass catches; a pass without a push ends the substep.
    for (int pass = 0; pass < 4; ++pass) {
      // Each obstacle in turn, in the world's order, pushes the body out; after a push
      // the obstacles still to come are those nearby where the body is now.
      bool pushed = false;
      Vec2 push;
      obstacles.Near(p - reach, p + reach, 0, nearby);
      std::size_t k = 0;
      while (k < nearby.size()) {
        const uint32_t id = nearby[k++];
        if (!Pushes(id, p, radius, push)) continue;
        p = p + push;
        pushed = true;
        // This overwrites the list being walked, hence the copied id and the restart at 0. Asking
        // from id + 1 keeps the pass moving forward, so it ends.
        obstacles.Near(p - reach, p + reach, id + 1, nearby);
        k = 0;
      }
      if (!pushed) break;
      result.collided = true;
    }
  }
  to = p;
  result.moved = p - from;
  return result;
}

bool World::LineOfSight(Vec2 from, Vec2 to) const {
  if (Few()) {
    for (uint32_t id = 0; id < Count(); ++id)
      if (Blocks(id, from, to)) return false;
    return true;
  }
  SpatialIndex::Walk walk = Obstacles().Along(from, to);
  double enter = 0;
  while (walk.Next(nearby, enter))
    for (uint32_t id : nearby)
      if (Blocks(id, from, to)) return false;
  return true;
}

// `dir` must be of unit length, so that enter * limit is a distance. With a limit of 800 and a
// surface found at 200, the walk stops at the first strip that begins beyond a quarter of the way.
double World::FreeDistance(Vec2 from, Vec2 dir, double limit) const {
  double best = limit;
  SpatialIndex::Walk walk = Obstacles().Along(from, from + dir * limit);
  double enter = 0;
  // An obstacle's surface lies in a cell that the ray reaches, so once the strips begin
  // farther away than the nearest surface found, nothing nearer is left.
  while (walk.Next(nearby, enter) && !(enter * limit > best))
    for (uint32_t id : nearby) {
      const double d = Ray(id, from, dir);
      // A negative distance means that the ray misses.
      if (d >= 0) best = std::min(best, d);
    }
  return best;
}

void World::StepPlayers() {
  ++playerWalks;
  for (Player& p : players) StepAlongRoute(p);
}

void StepAlongRoute(Player& player) {
  if (player.delay > 0) {
    --player.delay;
    return;
  }
  // Distance left over at a waypoint carries on to the next: at speed 10 with a waypoint 4 away,
  // the player lands on it and walks 6 more.
  double left = player.speed;
  // Bounded so that a route of coincident waypoints cannot spin forever.
  for (std::size_t guard = 0; left > 0 && guard <= 2 * player.route.size(); ++guard) {
    if (player.target >= player.route.size()) return; // a route that has ended
    const Point3& goal = player.route[player.target];
    double dx = goal.x - player.position.x, dy = goal.y - player.position.y;
    double dz = goal.z - player.position.z;
    double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A purely vertical or negligible move keeps the old heading, as it gives no direction on the
    // ground.
    if (d > 1e-9 && (dx != 0 || dy != 0)) player.heading = Degrees(std::atan2(dy, dx));
    // Landing on the goal's exact coordinates keeps rounding from building up, and a zero distance
    // never gets to the division below.
    if (d <= left) {
      player.position = goal;
      left -= d;
      ++player.target;
      if (player.target >= player.route.size()) {
        // The target stays past the end here, so later ticks return at once; a looping route of
        // one waypoint ends the same way.
        if (!player.loop || player.route.size() < 2) return;
        player.target = 0;
      }
    } else {
      double f = left / d;
      player.position.x += dx * f;
      player.position.y += dy * f;
      player.position.z += dz * f;
      left = 0;
    }
  }
}

}} // namespace zelk::sim
