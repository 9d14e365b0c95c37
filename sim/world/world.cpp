#include "world/world.h"

#include <algorithm>
#include <cmath>

namespace zelk { namespace sim {

void World::AddBoundary(double thickness) {
  const Vec2 c[4] = {{0, 0}, {width, 0}, {width, depth}, {0, depth}};
  std::vector<Wall> edges;
  edges.reserve(4);
  for (int i = 0; i < 4; ++i) edges.push_back({c[i], c[(i + 1) % 4], thickness});
  walls.insert(walls.begin(), edges.begin(), edges.end());
}

StepResult World::Sweep(Vec2 from, Vec2 delta, double radius, Vec2& to) const {
  StepResult result;
  // Substeps no longer than half the radius, so that nothing is tunnelled through.
  double length = delta.Length();
  double wanted = std::ceil(length / (radius / 2));
  int steps = !(wanted > 1) ? 1 : wanted > 4096 ? 4096 : static_cast<int>(wanted);
  Vec2 p = from, part = delta * (1.0 / steps);
  for (int s = 0; s < steps; ++s) {
    p = p + part;
    for (int pass = 0; pass < 4; ++pass) {
      bool pushed = false;
      Vec2 push;
      for (const Wall& w : walls)
        if (Penetration(p, radius, w, push)) {
          p = p + push;
          pushed = true;
        }
      for (const Box& b : boxes)
        if (Penetration(p, radius, b, push)) {
          p = p + push;
          pushed = true;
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
  for (const Wall& w : walls)
    if (SegmentHits(from, to, w)) return false;
  for (const Box& b : boxes)
    if (SegmentHits(from, to, b)) return false;
  return true;
}

double World::FreeDistance(Vec2 from, Vec2 dir, double limit) const {
  double best = limit;
  for (const Wall& w : walls) {
    double d = RayDistance(from, dir, w);
    if (d >= 0) best = std::min(best, d);
  }
  for (const Box& b : boxes) {
    double d = RayDistance(from, dir, b);
    if (d >= 0) best = std::min(best, d);
  }
  return best;
}

void World::StepPlayers() {
  for (Player& p : players) StepAlongRoute(p);
}

void StepAlongRoute(Player& player) {
  if (player.delay > 0) {
    --player.delay;
    return;
  }
  double left = player.speed;
  // Bounded so that a route of coincident waypoints cannot spin forever.
  for (std::size_t guard = 0; left > 0 && guard <= 2 * player.route.size(); ++guard) {
    if (player.target >= player.route.size()) return; // a route that has ended
    const Point3& goal = player.route[player.target];
    double dx = goal.x - player.position.x, dy = goal.y - player.position.y;
    double dz = goal.z - player.position.z;
    double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (d > 1e-9 && (dx != 0 || dy != 0)) player.heading = Degrees(std::atan2(dy, dx));
    if (d <= left) {
      player.position = goal;
      left -= d;
      ++player.target;
      if (player.target >= player.route.size()) {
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
