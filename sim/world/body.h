// An animat's body: the five interface objects that its brain imports, all working on
// one animat of a world.  Motion commands are gathered during the brain's tick and
// carried out by EndTick(), so everything the brain perceives and draws on a tick is
// seen from where the body stood when the tick began.  In a world of several animats
// every brain thinks before any body moves (see Simulation), so each perceives the others
// where they stood as the tick began too.
//
// What a brain can ask of the body is bounded:
// - Each Move adds a step of the body's speed in its direction; the tick's moves add up
//   to at most one step.  A longer sum is cut to one step in its own direction, with one
//   warning a run.
// - The tick's turns add up; a sum beyond half a circle either way is taken as the same
//   turn the shorter way round (the heading is the same), so the angular reading stays
//   within (-180, 180].
// - A call with a non-finite number (infinity, NaN) in any argument (Move, Turn,
//   GetFreeDistance, DrawLine, DrawPoint) is refused: it changes nothing, is not
//   recorded, and GetFreeDistance answers 0.  Each kind of call warns once a run.
// - Whatever the brain does, the position stays finite and inside the arena.
//
// Beside the five, the body carries the annotation service (world/annotation.h), through
// which its brain names its drawing styles and reports values of its own.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <zelk/body/motion.h>
#include <zelk/body/physics.h>
#include <zelk/body/vision.h>
#include <zelk/component.h>
#include <zelk/services/debug.h>
#include <zelk/taxonomy.h>

#include "world/annotation.h"
#include "world/crowd.h"
#include "world/world.h"

namespace zelk { namespace sim {

// A vector in double precision, for the body's own sums.
struct Vector3d {
  double x = 0, y = 0, z = 0;
};

// A debug line or point as the brain drew it: body frame, at the pose the body had when
// the tick began (Body::ToWorld places it in the world).  A point has from == to.
struct DrawnLine {
  Vector3 from, to;
  int32_t style;
};

// What the brain commanded on one tick, in call order: 'm' move (with its direction),
// 't' turn (with its yaw and pitch), 'a' act, 's' stop.
struct Command {
  char what;
  float yaw = 0, pitch = 0;
  Vector3 direction;
};

class Body;

class MotionInterface : public Interface, public body::motion::iRelative {
public:
  explicit MotionInterface(Body& body);
  void Move(const Vector3& direction) override;
  void Turn(float yaw, float pitch) override;
  void Stop() override;
  void Act() override;
  void Release() override {} // the body owns it
private:
  Body& body;
};

class PhysicsInterface : public Interface, public body::physics::iRelative {
public:
  explicit PhysicsInterface(Body& body);
  void GetLinear(Vector3& out) override;
  Angles GetAngular() override;
  bool Collided() override;
  void Release() override {}

private:
  Body& body;
};

class SpaceInterface : public Interface, public body::vision::iSpace {
public:
  explicit SpaceInterface(Body& body);
  float GetFreeDistance(const Angles& direction) override;
  void Release() override {}

private:
  Body& body;
};

class SymbolicInterface : public Interface, public body::vision::iSymbolic {
public:
  explicit SymbolicInterface(Body& body);
  void GetVisible(body::vision::EntityList& list) override;
  void GetPosition(const Entity* entity, PolarPosition& out) override;
  void Release() override {}

private:
  Body& body;
};

class DebugInterface : public Interface, public services::debug::iVisual {
public:
  explicit DebugInterface(Body& body);
  void DrawPoint(const Vector3& at, const int32_t& style) override;
  void DrawLine(const Vector3& from, const Vector3& to, const int32_t& style) override;
  void Release() override {}

private:
  Body& body;
};

class Body {
public:
  // Full-speed running reads this on the physics interface; the brain takes readings
  // below 24 as blocked.
  static constexpr float kRunningReading = 32;

  // The body of the world's animat numbered `animat`, which takes the animat's figures
  // (radius, speed, range, angle of view) as the world gives them now.  It perceives the
  // world's players and items, and the other animats once it joins them (Join).
  explicit Body(World& world, std::size_t animat = 0);
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  // The interface the brain imports under `name` ("motion", "physics", "space",
  // "visual", "debug", and the annotation service's "annotate1"), or null.
  Interface* Offer(const std::string& name);

  // Kinds of refused or cut calls; each warns once a run.
  enum class Refusal {
    kMove,
    kTurn,
    kFreeDistance,
    kDrawLine,
    kDrawPoint,
    kLongStep,
    kStyleName,   // a style name the host does not keep, or a style too many
    kStyleColour, // a colour that is none
    kValueName,   // a value name the host does not keep, or a value too many
    kValueReport, // a report of a value never named
    kValueNumber, // a report of a number that is not finite
    kCount
  };
  // Writes the warning for `kind` unless it has been written; `what` says what happened.
  void Refuse(Refusal kind, const std::string& what);
  // How many calls or ticks of each kind were refused or cut this run.
  long Refused(Refusal kind) const { return refused[static_cast<int>(kind)]; }

  // The bodies of every animat of the world, in world order: each perceives and meets the
  // others from then on, all of them sharing the first one's crowd.  Not owned; they
  // outlive each other's use.
  static void JoinAll(const std::vector<Body*>& all);
  // What this body perceives, shared with the bodies that it joined.
  Crowd& Others() const;
  // Every record of what this body perceives, by number; its own animat's among them
  // once it has joined, though vision never hands that one out.
  const std::vector<PerceivedRecord>& Records() const { return Others().Records(); }
  // The animat this body is, as the world gives it.
  const AnimatSpec& Spec() const { return world.animats[animat]; }
  std::size_t Which() const { return animat; }

  // Clears the records of the last tick.
  void BeginTick();
  // Carries out the tick's motion commands.
  void EndTick();
  // What the brain named and reported through the annotation service since the last
  // call, moved into `into`; nothing to move for a brain that has named nothing.
  void TakeAnnotations(Annotations& into) {
    if (annotated) annotate.Take(into);
  }

  // Where an entity is, seen from the body: yaw positive to the right (negative body
  // y), pitch positive below the horizon, distance in world units.
  PolarPosition Polar(const Point3& target) const;
  // World point of a body-frame point (x ahead, y left, z up).
  Point3 ToWorld(const Vector3& local) const;
  Point3 PositionOf(uint32_t index) const;
  // Whether the animat sees the entity: within its range and its angle of view (as
  // Polar reads them) and with no wall or box in the way.
  bool Sees(uint32_t index) const;
  // The numbers of the entities (players, items, the other animats) that may lie in the
  // rectangle from lo to hi, numbered `first` or more, in ascending order: what vision and
  // a step look through.  It may give more than lie there, never fewer.
  void Near(Vec2 lo, Vec2 hi, uint32_t first, std::vector<uint32_t>& out) const;
  // The players and other animats that a step from `from` to `to` meets, `to` pushed
  // back out of each in turn, in the order of their numbers; whether any was met.
  bool MeetOthers(Vec2 from, Vec2& to) const;

  // The members lie in the order a tick reads them, the hot ones first and together:
  // a herd's tick reads every body's first few lines and its brain's four interfaces,
  // and should find nothing else among them.

  // Pose and the physics readings.
  Vec2 position;
  double z = 0;
  double heading; // degrees counter-clockwise from +x
  Vector3 linear; // of the last step, body frame, scaled to kRunningReading
  Angles angular; // the turn of the last tick
  bool collided = false;
  bool jumped = false; // this tick's Act

private:
  bool stepping = false;
  bool joined = false;
  // The brain has named a style or a value through the annotation service, so that
  // every frame from then on takes what it gathered.
  bool annotated = false;
  Vec2 pendingStep; // body frame
  double pendingYaw = 0;

public:
  // Running totals.
  double travelled = 0;
  long collisions = 0;

private:
  long ticksBegun = 0;
  mutable double facingHeading = std::nan(""), facingCos = 1, facingSin = 0;
  // The animat's figures as the world gave them when the body was made, beside the pose
  // that a tick reads them with, and what a look works out of them.
  struct Figures {
    double radius, speed, range, fov;
    Vec2 spread;    // the cosine and sine of half the angle that a look's bounds span
    double tangent; // of half the angle of view
  };
  const Figures figures;
  static Figures FiguresOf(const AnimatSpec& spec);

public:
  World& world;

private:
  std::size_t animat;                   // its number in the world's animats
  mutable std::shared_ptr<Crowd> crowd; // made when first asked for, or the joined one's

public:
  // The bytes from the body's start that its step (EndTick) reads: the pose and state
  // above, before the records.
  std::size_t StateBytes() const {
    return static_cast<std::size_t>(reinterpret_cast<const char*>(&commands) -
                                    reinterpret_cast<const char*>(this));
  }

  // This tick's records.
  std::vector<Command> commands;
  std::vector<DrawnLine> lines;
  std::vector<DrawnLine> points; // from == to
  std::vector<uint32_t> seen;    // indexes handed out by GetVisible

  // The bytes from the body's start that a tick reads (its brain's interfaces among
  // them); what lies after them is read only now and then.
  std::size_t HotBytes() const {
    return static_cast<std::size_t>(reinterpret_cast<const char*>(&space) -
                                    reinterpret_cast<const char*>(this));
  }

private:
  friend class MotionInterface;
  friend class SymbolicInterface;
  friend class SpaceInterface;
  friend class AnnotateInterface;
  // Where a step from `from` by `delta` ends, the arena's edges included.
  StepResult Step(Vec2 from, Vec2 delta, Vec2& to) const;
  // A point relative to the body: x ahead, y left, z up from the body's height.
  Vector3d Local(const Point3& target) const;
  PolarPosition PolarOf(const Vector3d& local) const;
  // The cosine and sine of the heading, worked out again only when the heading has
  // changed since they were last asked for.
  void Facing(double& cosine, double& sine) const;
  // The step's end kept inside the arena, and the step's result with it.
  StepResult Confined(Vec2 from, StepResult r, Vec2& to) const;
  // Its own number among what the crowd numbers; none (the largest number) before it
  // has joined.
  uint32_t Own() const;
  // The rectangle that holds the field of view, a little wider than the readings could
  // ever reach: what a look searches.
  void ViewBounds(Vec2& lo, Vec2& hi) const;
  // Whether the point lies within the animat's range and its angle of view, as Polar
  // reads them.
  bool InView(const Point3& target) const;

  // The interfaces the QuorlBrain calls on every tick first, the physics next; the
  // space and the annotation service, which it never calls, after them.
  MotionInterface motion;
  SymbolicInterface symbolic;
  DebugInterface debug;
  PhysicsInterface physics;
  SpaceInterface space;
  AnnotateInterface annotate;
  long refused[static_cast<int>(Refusal::kCount)] = {};
};

}} // namespace zelk::sim
