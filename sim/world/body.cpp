#include "world/body.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include <zelk/exception.h>

namespace zelk { namespace sim {

namespace {

bool Finite(const Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// "(1, inf, 0)": the numbers as a call had them.
std::string Shown(std::initializer_list<float> numbers) {
  std::string text = "(";
  for (float f : numbers) text += (text.size() > 1 ? ", " : "") + Number(f);
  return text + ")";
}
std::string Shown(const Vector3& v) { return Shown({v.x, v.y, v.z}); }

// The angle that a look's bounds span: a little wider than the angle of view.
double ViewBoundsAngle(double fov) { return fov + 0.02; }

// A little more than one step, so that one Move's rounding is never taken for two.
constexpr double kStepTolerance = 1 + 1e-9;

// What the quick tests of sight say: yes, no, or too close to call, when the readings of
// Polar decide.  They decide only where the answer is clear by a margin far wider than
// the rounding of those readings (a relative 1e-4, against float's 6e-8), so the answer
// is always the one that the readings would give.
enum class Clear { kYes, kNo, kUnsure };
constexpr double kMargin = 1e-4;

// Whether a body-frame point is within `range`, by its squared distance.
Clear InRange(const Vector3d& local, double range) {
  if (!(range >= 1e-3 && range <= 1e30)) return Clear::kUnsure; // squares far from rounding
  const double squared = local.x * local.x + local.y * local.y + local.z * local.z;
  const double reach = range * range;
  if (squared < reach * (1 - kMargin)) return Clear::kYes;
  if (squared > reach * (1 + kMargin)) return Clear::kNo;
  return Clear::kUnsure;
}

// Whether a body-frame point is within `half` degrees of the nose (tangent: the tangent
// of `half`), by its sideways offset against its distance ahead.
Clear WithinAngle(const Vector3d& local, double half, double tangent) {
  if (!(half >= 1 && half <= 80)) return Clear::kUnsure; // tangents far from 0 and infinity
  if (local.x > 0) {
    const double side = std::fabs(local.y), edge = local.x * tangent;
    if (side < edge * (1 - kMargin)) return Clear::kYes;
    if (side > edge * (1 + kMargin)) return Clear::kNo;
    return Clear::kUnsure;
  }
  // Beside or behind the body: 90 degrees or more off the nose.  Only the body's own
  // position, straight ahead by the readings, is left to them.
  if (local.x < 0 || local.y != 0) return Clear::kNo;
  return Clear::kUnsure;
}

} // namespace

MotionInterface::MotionInterface(Body& body)
    : Interface("motion", body::motion::iRelative::kVersion), body(body) {}

void MotionInterface::Move(const Vector3& direction) {
  if (!Finite(direction))
    return body.Refuse(Body::Refusal::kMove,
                       "Move" + Shown(direction) + " has a non-finite direction");
  body.commands.push_back({'m', 0, 0, direction});
  // In double precision: a float length would round to more than the step as often as not.
  const double len = std::hypot(static_cast<double>(direction.x), static_cast<double>(direction.y));
  if (!(len > 1e-9)) return; // no horizontal direction (or NaN): nothing to step
  double s = body.figures.speed / len;
  body.pendingStep = body.pendingStep + Vec2(direction.x * s, direction.y * s);
  body.stepping = true;
}

void MotionInterface::Turn(float yaw, float pitch) {
  if (!std::isfinite(yaw) || !std::isfinite(pitch))
    return body.Refuse(Body::Refusal::kTurn,
                       "Turn" + Shown({yaw, pitch}) + " has a non-finite angle");
  body.commands.push_back({'t', yaw, pitch, Vector3()}); // the body stays level whatever the pitch
  body.pendingYaw += yaw;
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
  if (!std::isfinite(direction.pitch) || !std::isfinite(direction.yaw) ||
      !std::isfinite(direction.roll)) {
    body.Refuse(Body::Refusal::kFreeDistance,
                "GetFreeDistance" + Shown({direction.pitch, direction.yaw, direction.roll}) +
                    " has a non-finite angle; it is answered with 0");
    return 0;
  }
  Vector3 d = direction.ToDirection();
  double range = body.figures.range;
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
  Vec2 lo, hi;
  body.ViewBounds(lo, hi);
  std::vector<uint32_t>& nearby = body.Others().Nearby();
  body.Near(lo, hi, 0, nearby);
  // Every line of this look lies within the bounds: their walls and boxes gathered once,
  // when the first thing in view needs a line (a look at nothing gathers nothing).
  Sight& sight = body.Others().Look();
  bool gathered = false;
  const uint32_t own = body.Own();
  const std::vector<PerceivedRecord>& records = body.Records();
  for (uint32_t index : nearby) {
    if (index == own) continue;
    const Point3 target = body.PositionOf(index);
    if (!body.InView(target)) continue;
    if (!gathered) {
      sight.Gather(body.world, lo, hi);
      gathered = true;
    }
    if (!sight.Clear(body.position, Vec2(target.x, target.y))) continue;
    list.push_back(&records[index].entity);
    body.seen.push_back(index);
  }
}

void SymbolicInterface::GetPosition(const Entity* entity, PolarPosition& out) {
  // Only pointers to the records of what this body perceives are answered.
  const std::vector<PerceivedRecord>& records = body.Records();
  const auto* first = reinterpret_cast<const Entity*>(records.data());
  auto at = reinterpret_cast<std::uintptr_t>(entity);
  auto begin = reinterpret_cast<std::uintptr_t>(first);
  auto size = sizeof(PerceivedRecord);
  if (at < begin || at >= begin + size * records.size() || (at - begin) % size != 0 ||
      (at - begin) / size == body.Own())
    throw Exception("GetPosition of an entity that this body did not perceive", "vision", __LINE__);
  const auto& record = records[(at - begin) / size];
  out = body.Polar(body.PositionOf(record.index));
}

DebugInterface::DebugInterface(Body& body)
    : Interface("debug", services::debug::iVisual::kVersion), body(body) {}

void DebugInterface::DrawPoint(const Vector3& at, const int32_t& style) {
  if (!Finite(at))
    return body.Refuse(Body::Refusal::kDrawPoint, "DrawPoint at " + Shown(at) + " is not finite");
  DrawnLine& point = body.points.emplace_back(); // made in place: no copy through the stack
  point.from = point.to = at;
  point.style = style;
}

void DebugInterface::DrawLine(const Vector3& from, const Vector3& to, const int32_t& style) {
  if (!Finite(from) || !Finite(to))
    return body.Refuse(Body::Refusal::kDrawLine,
                       "DrawLine from " + Shown(from) + " to " + Shown(to) + " is not finite");
  DrawnLine& line = body.lines.emplace_back();
  line.from = from;
  line.to = to;
  line.style = style;
}

Body::Body(World& world, std::size_t animat)
    : position(world.animats.at(animat).position),
      heading(world.animats.at(animat).heading),
      figures(FiguresOf(world.animats.at(animat))),
      world(world),
      animat(animat),
      motion(*this),
      symbolic(*this),
      debug(*this),
      physics(*this),
      space(*this),
      annotate(*this) {}

Crowd& Body::Others() const {
  if (!crowd) crowd = std::make_shared<Crowd>(world);
  return *crowd;
}

void Body::JoinAll(const std::vector<Body*>& all) {
  if (all.empty()) return;
  all.front()->Others().Join(std::vector<const Body*>(all.begin(), all.end()));
  for (Body* body : all) {
    body->crowd = all.front()->crowd;
    body->joined = true;
  }
}

uint32_t Body::Own() const {
  return joined ? crowd->FirstAnimat() + static_cast<uint32_t>(animat) : UINT32_MAX;
}

Interface* Body::Offer(const std::string& name) {
  if (name == "motion") return &motion;
  if (name == "physics") return &physics;
  if (name == "space") return &space;
  if (name == "visual") return &symbolic;
  if (name == "debug") return &debug;
  if (name == services::debug::iAnnotate1::kName) return &annotate;
  return nullptr;
}

void Body::Refuse(Refusal kind, const std::string& what) {
  if (refused[static_cast<int>(kind)]++ > 0) return;
  const std::string when =
      ticksBegun > 0 ? "tick " + std::to_string(ticksBegun - 1) : "before the first tick";
  const char* outcome = "the body ignores such calls";
  if (kind == Refusal::kLongStep) outcome = "the body takes one step a tick and ignores the rest";
  if (kind >= Refusal::kStyleName) outcome = "the host ignores such calls";
  if (kind == Refusal::kStyleColour) outcome = "the host keeps the name and picks the colour";
  Warning(when + ": the brain's " + what + "; " + outcome + " (said once a run)");
}

void Body::BeginTick() {
  // Where it stands, should it have been placed by hand since it last moved.
  if (joined) crowd->Moved(Own(), {position.x, position.y, z});
  ++ticksBegun;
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
  double c = 0, s = 0;
  Facing(c, s);
  Vec2 ahead(c, s), left(-s, c);
  collided = false;
  const double stepLength = pendingStep.Length();
  if (stepLength > figures.speed * kStepTolerance) {
    Refuse(Refusal::kLongStep, "moves add up to " + Number(stepLength) +
                                   " units, more than one step of " + Number(figures.speed));
    pendingStep = pendingStep * (figures.speed / stepLength);
  }
  if (std::fabs(pendingYaw) > 180) pendingYaw = WrapDegrees(pendingYaw);
  if (stepping) {
    Vec2 delta = ahead * pendingStep.x + left * pendingStep.y;
    Vec2 to;
    StepResult r = Step(position, delta, to);
    position = to;
    collided = r.collided;
    travelled += r.moved.Length();
    if (collided) ++collisions;
    // Readings keep their value on ticks without a step: a runner that turns or hops
    // on the spot has not been stopped.
    double scale = kRunningReading / figures.speed;
    linear = Vector3(static_cast<float>(r.moved.Dot(ahead) * scale),
                     static_cast<float>(r.moved.Dot(left) * scale), 0);
  }
  heading = WrapDegrees(heading - pendingYaw); // positive yaw turns clockwise
  angular = Angles(0, static_cast<float>(pendingYaw), 0);
  z = jumped ? figures.radius : 0;
  if (joined) crowd->Moved(Own(), {position.x, position.y, z});
}

StepResult Body::Step(Vec2 from, Vec2 delta, Vec2& to) const {
  const double radius = figures.radius;
  StepResult r = Confined(from, world.Sweep(from, delta, radius, to), to);
  Vec2 met = to;
  if (!MeetOthers(from, met)) return r;
  // Held back by a player or an animat: the step is taken again to where that left it,
  // walls and boxes still in the way; should it meet someone again, the body stays put.
  Confined(from, world.Sweep(from, met - from, radius, to), to);
  Vec2 again = to;
  if (MeetOthers(from, again)) to = from;
  r.moved = to - from;
  r.collided = true;
  return r;
}

StepResult Body::Confined(Vec2 from, StepResult r, Vec2& to) const {
  // The boundary walls keep the body in; this keeps it in where they cannot (a body so
  // small and fast that its substeps jump a wall of no thickness).
  const Vec2 inside(std::clamp(to.x, 0.0, world.width), std::clamp(to.y, 0.0, world.depth));
  if (!std::isfinite(to.x) || !std::isfinite(to.y)) {
    to = from;
  } else if (inside.x == to.x && inside.y == to.y) {
    return r;
  } else {
    to = inside;
  }
  r.moved = to - from;
  r.collided = true;
  return r;
}

void Body::Near(Vec2 lo, Vec2 hi, uint32_t first, std::vector<uint32_t>& out) const {
  Others().Near(lo, hi, first, out);
}

bool Body::MeetOthers(Vec2 from, Vec2& to) const {
  const double radius = figures.radius;
  const auto players = static_cast<uint32_t>(world.players.size());
  const uint32_t solid = Others().FirstAnimat(), own = Own(); // animats from `solid`
  // Nothing farther from `to` than this can be met: a player is a point, an animat a
  // circle of its radius.
  const Vec2 reach(radius + Others().LargestRadius(), radius + Others().LargestRadius());
  bool met = false;
  std::vector<uint32_t>& nearby = Others().Nearby();
  // Each one in turn, in the order of their numbers, pushes `to` back; after a push the
  // ones still to come are those near where `to` is now.
  Near(to - reach, to + reach, 0, nearby);
  std::size_t k = 0;
  while (k < nearby.size()) {
    const uint32_t index = nearby[k++];
    if (index == own || (index >= players && index < solid)) continue; // items are walked over
    const Point3 other = PositionOf(index);
    const Vec2 centre(other.x, other.y);
    const double apart = radius + (index < players ? 0 : world.animats[index - solid].radius);
    const Vec2 off = to - centre;
    const double distance = off.Length();
    if (!(distance < apart)) continue;
    // Pushed out to touch it, or, where it stood closer already, no closer than it was.
    const double kept = std::min(apart, (from - centre).Length());
    if (!(distance < kept)) continue;
    to = distance > 0 ? centre + off * (kept / distance) : from;
    met = true;
    Near(to - reach, to + reach, index + 1, nearby);
    k = 0;
  }
  return met;
}

inline void Body::Facing(double& cosine, double& sine) const {
  if (!(heading == facingHeading)) {
    const double h = Radians(heading);
    facingCos = std::cos(h);
    facingSin = std::sin(h);
    facingHeading = heading;
  }
  cosine = facingCos;
  sine = facingSin;
}

Body::Figures Body::FiguresOf(const AnimatSpec& spec) {
  const double angle = ViewBoundsAngle(spec.fov);
  return {spec.radius,
          spec.speed,
          spec.range,
          spec.fov,
          Vec2(std::cos(Radians(angle / 2)), std::sin(Radians(angle / 2))),
          std::tan(Radians(spec.fov / 2))};
}

void Body::ViewBounds(Vec2& lo, Vec2& hi) const {
  const double radius = figures.range * (1 + 1e-4) + 1e-6;
  double c = 0, s = 0;
  Facing(c, s);
  SectorBounds(position, heading, Vec2(c, s), ViewBoundsAngle(figures.fov), figures.spread, radius,
               lo, hi);
}

inline Vector3d Body::Local(const Point3& target) const {
  double c = 0, s = 0;
  Facing(c, s);
  const double dx = target.x - position.x, dy = target.y - position.y;
  return {dx * c + dy * s, -dx * s + dy * c, target.z - z};
}

PolarPosition Body::Polar(const Point3& target) const { return PolarOf(Local(target)); }

PolarPosition Body::PolarOf(const Vector3d& local) const {
  const double flat = std::hypot(local.x, local.y);
  return PolarPosition(static_cast<float>(Degrees(-std::atan2(local.z, flat))),
                       static_cast<float>(Degrees(-std::atan2(local.y, local.x))),
                       static_cast<float>(std::sqrt(flat * flat + local.z * local.z)));
}

Point3 Body::ToWorld(const Vector3& local) const {
  double c = 0, s = 0;
  Facing(c, s);
  return {position.x + local.x * c - local.y * s, position.y + local.x * s + local.y * c,
          z + local.z};
}

Point3 Body::PositionOf(uint32_t index) const { return Others().PositionOf(index); }

bool Body::InView(const Point3& target) const {
  const Vector3d local = Local(target);
  const Clear inRange = InRange(local, figures.range);
  const Clear ahead = WithinAngle(local, figures.fov / 2, figures.tangent);
  if (inRange == Clear::kNo || ahead == Clear::kNo) return false;
  if (inRange == Clear::kUnsure || ahead == Clear::kUnsure) {
    const PolarPosition p = PolarOf(local);
    if (!(p.distance <= figures.range)) return false;
    if (!(std::fabs(p.yaw) <= figures.fov / 2)) return false;
  }
  return true;
}

bool Body::Sees(uint32_t index) const {
  const Point3 target = PositionOf(index);
  return InView(target) && world.LineOfSight(position, Vec2(target.x, target.y));
}

}} // namespace zelk::sim
