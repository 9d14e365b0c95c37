#include "world/body.h"

#include <cmath>
#include <cstdint>

#include <zelk/exception.h>

namespace zelk { namespace sim {

MotionInterface::MotionInterface(Body& body)
    : Interface("motion", body::motion::iRelative::kVersion), body(body) {}

void MotionInterface::Move(const Vector3& direction) {
  body.commands.push_back({'m', 0, 0, direction});
  double len = std::hypot(direction.x, direction.y);
  if (!(len > 1e-9)) return; // no horizontal direction (or NaN): nothing to step
  double s = body.world.animat.speed / len;
  body.pendingStep = body.pendingStep + Vec2(direction.x * s, direction.y * s);
  body.stepping = true;
}

void MotionInterface::Turn(float yaw, float pitch) {
  body.commands.push_back({'t', yaw, pitch, Vector3()}); // the body stays level whatever the pitch
  if (std::isfinite(yaw)) body.pendingYaw += yaw;
}

void MotionInterface::Stop() {
  body.commands.push_back({'s', 0, 0, Vector3()});
  body.pendingStep = Vec2();
  body.pendingYaw = 0;
  body.stepping = false;
  body.jumped = false;
}

void MotionInterface::Act() {
  body.commands.push_back({'a', 0, 0, Vector3()});
  body.jumped = true; // a hop on the spot
}

PhysicsInterface::PhysicsInterface(Body& body)
    : Interface("physics", body::physics::iRelative::kVersion), body(body) {}

void PhysicsInterface::GetLinear(Vector3& out) { out = body.linear; }
Angles PhysicsInterface::GetAngular() { return body.angular; }
bool PhysicsInterface::Collided() { return body.collided; }

SpaceInterface::SpaceInterface(Body& body)
    : Interface("space", body::vision::iSpace::kVersion), body(body) {}

float SpaceInterface::GetFreeDistance(const Angles& direction) {
  Vector3 d = direction.ToDirection();
  double range = body.world.animat.range;
  double len = std::hypot(d.x, d.y);
  if (!(len > 1e-6)) return static_cast<float>(range); // straight up or down
  Point3 ahead = body.ToWorld(Vector3(d.x / len, d.y / len, 0));
  Vec2 dir(ahead.x - body.position.x, ahead.y - body.position.y);
  return static_cast<float>(body.world.FreeDistance(body.position, dir, range));
}

SymbolicInterface::SymbolicInterface(Body& body)
    : Interface("visual", body::vision::iSymbolic::kVersion), body(body) {}

void SymbolicInterface::GetVisible(body::vision::EntityList& list) {
  body.seen.clear();
  for (const PerceivedRecord& r : body.records)
    if (body.Sees(r.index)) {
      list.push_back(&r.entity);
      body.seen.push_back(r.index);
    }
}

void SymbolicInterface::GetPosition(const Entity* entity, PolarPosition& out) {
  // Only pointers into this body's own records are answered.
  const auto* first = reinterpret_cast<const Entity*>(body.records.data());
  auto at = reinterpret_cast<std::uintptr_t>(entity);
  auto begin = reinterpret_cast<std::uintptr_t>(first);
  auto size = sizeof(PerceivedRecord);
  if (at < begin || at >= begin + size * body.records.size() || (at - begin) % size != 0)
    throw Exception("GetPosition of an entity that this body did not perceive", "vision", __LINE__);
  const auto& record = body.records[(at - begin) / size];
  out = body.Polar(body.PositionOf(record.index));
}

DebugInterface::DebugInterface(Body& body)
    : Interface("debug", services::debug::iVisual::kVersion), body(body) {}

void DebugInterface::DrawPoint(const Vector3& at, const int32_t& style) {
  body.points.push_back({at, at, style});
}

void DebugInterface::DrawLine(const Vector3& from, const Vector3& to, const int32_t& style) {
  body.lines.push_back({from, to, style});
}

Body::Body(World& world)
    : position(world.animat.position),
      heading(world.animat.heading),
      world(world),
      motion(*this),
      physics(*this),
      space(*this),
      symbolic(*this),
      debug(*this) {
  uint32_t index = 0;
  for (const Player& p : world.players) records.push_back({Entity(p.kind), index++});
  for (const Item& i : world.items) records.push_back({Entity(i.kind), index++});
}

Interface* Body::Offer(const std::string& name) {
  if (name == "motion") return &motion;
  if (name == "physics") return &physics;
  if (name == "space") return &space;
  if (name == "visual") return &symbolic;
  if (name == "debug") return &debug;
  return nullptr;
}

void Body::BeginTick() {
  commands.clear();
  lines.clear();
  points.clear();
  seen.clear();
  jumped = false;
  pendingStep = Vec2();
  pendingYaw = 0;
  stepping = false;
}

void Body::EndTick() {
  double h = Radians(heading);
  Vec2 ahead(std::cos(h), std::sin(h)), left(-std::sin(h), std::cos(h));
  collided = false;
  if (stepping) {
    Vec2 delta = ahead * pendingStep.x + left * pendingStep.y;
    Vec2 to;
    StepResult r = world.Sweep(position, delta, world.animat.radius, to);
    position = to;
    collided = r.collided;
    travelled += r.moved.Length();
    if (collided) ++collisions;
    // Readings keep their value on ticks without a step: a runner that turns or hops
    // on the spot has not been stopped.
    double scale = kRunningReading / world.animat.speed;
    linear = Vector3(static_cast<float>(r.moved.Dot(ahead) * scale),
                     static_cast<float>(r.moved.Dot(left) * scale), 0);
  }
  heading = WrapDegrees(heading - pendingYaw); // positive yaw turns clockwise
  angular = Angles(0, static_cast<float>(pendingYaw), 0);
  z = jumped ? world.animat.radius : 0;
}

PolarPosition Body::Polar(const Point3& target) const {
  double h = Radians(heading);
  double dx = target.x - position.x, dy = target.y - position.y, dz = target.z - z;
  double bx = dx * std::cos(h) + dy * std::sin(h);
  double by = -dx * std::sin(h) + dy * std::cos(h);
  double flat = std::hypot(bx, by);
  return PolarPosition(static_cast<float>(Degrees(-std::atan2(dz, flat))),
                       static_cast<float>(Degrees(-std::atan2(by, bx))),
                       static_cast<float>(std::sqrt(flat * flat + dz * dz)));
}

Point3 Body::ToWorld(const Vector3& local) const {
  double h = Radians(heading);
  double c = std::cos(h), s = std::sin(h);
  return {position.x + local.x * c - local.y * s, position.y + local.x * s + local.y * c,
          z + local.z};
}

Point3 Body::PositionOf(uint32_t index) const {
  if (index < world.players.size()) return world.players[index].position;
  return world.items[index - world.players.size()].position;
}

bool Body::Sees(uint32_t index) const {
  Point3 target = PositionOf(index);
  PolarPosition p = Polar(target);
  if (!(p.distance <= world.animat.range)) return false;
  if (!(std::fabs(p.yaw) <= world.animat.fov / 2)) return false;
  return world.LineOfSight(position, Vec2(target.x, target.y));
}

}} // namespace zelk::sim
