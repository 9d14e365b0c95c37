// The floor of a simulated tick: the world's work of one tick of a run, written as
// directly as the work allows, with the brain's decisions taken from a tape of the same
// run.  What the animat sees and where it finds each player it sees, every collision and
// every position come out as the simulator's do (the tape holds the simulator's answers,
// and Agrees compares them), so a simulated tick has at least this work to do: one sine
// and cosine of the heading a tick, range and angle decided by squares and a tangent
// before any arc tangent, a sight line tested against every wall and box (a handful in
// the default world), one swept test of a step's way before its substeps are pushed, the
// players walked on, and no clock read, no interface, no frame and no index.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <zelk/host.h>
#include <zelk/vector.h>

#include "run/simulation.h"
#include "world/body.h"
#include "world/world.h"

namespace tickfloor {

using namespace zelk::sim;

// One tick of a run as the brain asked for it, and what the simulator answered.
struct TapeTick {
  // Asked: the tick's step in the body frame (already cut to one step), whether there
  // was one, the turn (positive clockwise, within half a circle) and whether it hopped.
  Vec2 step;
  bool stepping = false, jumped = false;
  double yaw = 0;
  // Answered: the entities seen (players first, then items), where the brain found each
  // player among them, and the pose the tick ended in.
  std::vector<uint32_t> seen;
  std::vector<zelk::PolarPosition> positions;
  Vec2 position;
  double heading = 0;
};

class Floor {
public:
  explicit Floor(const World& world)
      : world(world),
        position(world.animats[0].position),
        heading(world.animats[0].heading),
        tangent(std::tan(Radians(world.animats[0].fov / 2))) {}

  void Tick(const TapeTick& in) {
    const double h = Radians(heading), c = std::cos(h), s = std::sin(h);
    Look(c, s);
    if (in.stepping) Step(in.step, c, s);
    heading = WrapDegrees(heading - in.yaw);
    z = in.jumped ? world.animats[0].radius : 0;
    for (Player& p : world.players) StepAlongRoute(p);
  }

  // Whether the last tick saw, found and ended as the simulator's did.
  bool Agrees(const TapeTick& t) const {
    if (seen != t.seen || positions.size() != t.positions.size()) return false;
    for (std::size_t i = 0; i < positions.size(); ++i)
      if (positions[i].pitch != t.positions[i].pitch || positions[i].yaw != t.positions[i].yaw ||
          positions[i].distance != t.positions[i].distance)
        return false;
    return position.x == t.position.x && position.y == t.position.y && heading == t.heading;
  }

  Vec2 Position() const { return position; }

private:
  struct Local {
    double x, y, z;
  };

  // What the brain's GetVisible and GetPosition make the body do: every entity tested,
  // each player seen placed.
  void Look(double c, double s) {
    seen.clear();
    positions.clear();
    const uint32_t players = static_cast<uint32_t>(world.players.size());
    const uint32_t all = players + static_cast<uint32_t>(world.items.size());
    for (uint32_t i = 0; i < all; ++i) {
      const Point3& t = i < players ? world.players[i].position : world.items[i - players].position;
      const double dx = t.x - position.x, dy = t.y - position.y;
      const Local l{dx * c + dy * s, -dx * s + dy * c, t.z - z};
      if (!InSight(l) || !Clear(Vec2(t.x, t.y))) continue;
      seen.push_back(i);
      if (i < players) positions.push_back(Polar(l));
    }
  }

  static zelk::PolarPosition Polar(const Local& l) {
    const double flat = std::hypot(l.x, l.y);
    return {static_cast<float>(Degrees(-std::atan2(l.z, flat))),
            static_cast<float>(Degrees(-std::atan2(l.y, l.x))),
            static_cast<float>(std::sqrt(flat * flat + l.z * l.z))};
  }

  // Range and angle of view by the squared distance and the tangent, with the readings
  // asked only within a hair of an edge (the default world's fov is well inside the
  // tangent's good range).
  bool InSight(const Local& l) const {
    const double range = world.animats[0].range, reach = range * range;
    const double squared = l.x * l.x + l.y * l.y + l.z * l.z;
    if (squared > reach * (1 + 1e-4) || !(l.x > 0)) return false;
    const double side = std::fabs(l.y), edge = l.x * tangent;
    if (side > edge * (1 + 1e-4)) return false;
    if (squared < reach * (1 - 1e-4) && side < edge * (1 - 1e-4)) return true;
    const zelk::PolarPosition p = Polar(l);
    return p.distance <= range && std::fabs(p.yaw) <= world.animats[0].fov / 2;
  }

  bool Clear(Vec2 to) const {
    for (const Wall& w : world.walls)
      if (SegmentHits(position, to, w)) return false;
    for (const Box& b : world.boxes)
      if (SegmentHits(position, to, b)) return false;
    return true;
  }

  void Step(Vec2 step, double c, double s) {
    const Vec2 ahead(c, s), left(-s, c);
    const Vec2 delta = ahead * step.x + left * step.y;
    const double radius = world.animats[0].radius;
    const double wanted = std::ceil(delta.Length() / (radius / 2));
    const int steps = !(wanted > 1) ? 1 : wanted > 4096 ? 4096 : static_cast<int>(wanted);
    const Vec2 part = delta * (1.0 / steps);
    Vec2 p = position;
    bool collided = false;
    if (WayClear(position, position + delta, radius)) {
      for (int k = 0; k < steps; ++k) p = p + part;
    } else {
      for (int k = 0; k < steps; ++k) {
        p = p + part;
        for (int pass = 0; pass < 4 && Push(p, radius); ++pass) collided = true;
      }
    }
    const Vec2 inside(std::clamp(p.x, 0.0, world.width), std::clamp(p.y, 0.0, world.depth));
    if (inside.x != p.x || inside.y != p.y) {
      p = inside;
      collided = true;
    }
    const Vec2 moved = p - position;
    position = p;
    travelled += moved.Length();
    if (collided) ++collisions;
    const double scale = 32 / world.animats[0].speed;
    linear = Vec2(moved.Dot(ahead) * scale, moved.Dot(left) * scale);
  }

  // One swept test of the whole way: no wall or box within reach of its bounds.
  bool WayClear(Vec2 from, Vec2 to, double radius) const {
    const double room = radius + 1e-9 * (1 + std::max({std::fabs(from.x), std::fabs(from.y),
                                                       std::fabs(to.x), std::fabs(to.y)}));
    const double lx = std::min(from.x, to.x) - room, hx = std::max(from.x, to.x) + room;
    const double ly = std::min(from.y, to.y) - room, hy = std::max(from.y, to.y) + room;
    for (const Wall& w : world.walls) {
      const double t = w.thickness / 2;
      if (std::max(w.a.x, w.b.x) + t >= lx && std::min(w.a.x, w.b.x) - t <= hx &&
          std::max(w.a.y, w.b.y) + t >= ly && std::min(w.a.y, w.b.y) - t <= hy)
        return false;
    }
    for (const Box& b : world.boxes)
      if (b.max.x >= lx && b.min.x <= hx && b.max.y >= ly && b.min.y <= hy) return false;
    return true;
  }

  // One pass of every wall and box in turn pushing the body out; whether any did.
  bool Push(Vec2& p, double radius) const {
    bool pushed = false;
    Vec2 push;
    for (const Wall& w : world.walls)
      if (Penetration(p, radius, w, push)) p = p + push, pushed = true;
    for (const Box& b : world.boxes)
      if (Penetration(p, radius, b, push)) p = p + push, pushed = true;
    return pushed;
  }

  World world;
  Vec2 position;
  double heading, z = 0, tangent;
  double travelled = 0;
  long collisions = 0;
  Vec2 linear;
  std::vector<uint32_t> seen;
  std::vector<zelk::PolarPosition> positions;
};

// A tape of `ticks` ticks of `sim` driven by `brain`, as the floor reads it.
inline std::vector<TapeTick> RecordTape(Simulation& sim, zelk::HostedComponent& brain, int ticks) {
  Body& body = sim.body;
  const double speed = sim.world.animats[0].speed;
  std::vector<TapeTick> tape;
  std::vector<zelk::PolarPosition> before;
  for (int t = 0; t < ticks; ++t) {
    before.clear();
    for (const PerceivedRecord& r : body.Records())
      before.push_back(body.Polar(body.PositionOf(r.index)));
    sim.Tick(brain);
    const Frame& f = sim.LastFrame();
    TapeTick in;
    // The tick's commands as the body sums them.
    for (const Command& c : f.animats[0].commands) {
      if (c.what == 'm') {
        const double len = std::hypot(c.direction.x, c.direction.y);
        if (!(len > 1e-9)) continue;
        in.step = in.step + Vec2(c.direction.x * (speed / len), c.direction.y * (speed / len));
        in.stepping = true;
      } else if (c.what == 't') {
        in.yaw += c.yaw;
      } else if (c.what == 'a') {
        in.jumped = true;
      } else if (c.what == 's') {
        in = TapeTick();
      }
    }
    if (in.step.Length() > speed * (1 + 1e-9)) in.step = in.step * (speed / in.step.Length());
    if (std::fabs(in.yaw) > 180) in.yaw = WrapDegrees(in.yaw);
    in.seen = f.animats[0].seen;
    for (uint32_t i : f.animats[0].seen)
      if (i < sim.world.players.size()) in.positions.push_back(before[i]);
    in.position = body.position;
    in.heading = body.heading;
    tape.push_back(std::move(in));
  }
  return tape;
}

} // namespace tickfloor
