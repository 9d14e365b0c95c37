// The brain's behaviour: wander until a player shows, then turn away and flee.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "quorl_brain.h"

namespace zelk {

namespace {

// Degrees per radian: the single-precision constant, widened.
constexpr double kDegrees = static_cast<double>(57.29578f);

constexpr float kMarker = 45.3f;

} // namespace

template <typename T> T& QuorlBrain::Need(T* interface, const char* importName) const {
  if (interface == nullptr)
    throw Exception("Component " + name + " has no interface '" + importName + "'.", "module",
                    __LINE__);
  return *interface;
}

void QuorlBrain::Think() {
  Need(visual, "visual");
  const bool found = FindNearestPlayer(*this, mxvPlayer, nullptr);

  if (!Fleeing && !found) {
    // Wander: a full circle of 30-degree steps one way, then one the other way.
    body::motion::iRelative& move = Need(motion, "motion");
    move.Move(UnitX);
    move.Turn(LoopCounter < 12 ? 30.0f : -30.0f, 0);
    if (++LoopCounter >= 24) {
      LoopCounter = 0;
      std::printf("LoopCounter = 24 p = %d\n", static_cast<int>(found));
    }
  } else if (!Fleeing) {
    // A player just seen: no motion on this tick, only the set-up of the flee.
    Fleeing = true;
    FleeCountdown = 40;
    mxvAway1 = Vector3(-mxvPlayer.x, -mxvPlayer.y, 0);
    mxvAway1.Normalize();
    const int32_t awayStyle = 1;
    Need(debug, "debug").DrawLine(mxvAway1, mxvAway2, awayStyle);
    TurnCCW = mxvPlayer.y > 0;
    // Facing straight away takes 180 degrees less the angle of the away direction off
    // the body's x axis; only the size of that angle counts.
    const float offAxis =
        static_cast<float>(std::fabs(std::asin(static_cast<double>(mxvAway1.y)) * kDegrees));
    DegToTurn = 180.0f - offAxis;
    mxvAway2 = mxvAway1;
    mxvAway1.x *= 0.0f;
    mxvAway1.y *= 0.0f;
    mxvAway2.x *= 192.0f;
    mxvAway2.y *= 192.0f;
    mxvAway1.z = 80;
    mxvAway2.z = 80;
    const int p = static_cast<int>(found);
    std::printf("Player Found  p=%d .x=%f, .y=%f, .z=%f\n", p, mxvPlayer.x, mxvPlayer.y,
                mxvPlayer.z);
    std::printf("     mxvAway1 p=%d .x=%f, .y=%f, .z=%f\n", p, mxvAway1.x, mxvAway1.y, mxvAway1.z);
    std::printf("     mxvAway2 p=%d .x=%f, .y=%f, .z=%f\n", p, mxvAway2.x, mxvAway2.y, mxvAway2.z);
    std::printf("     Turn CCW=%d  Deg. To Turn=%f\n", static_cast<int>(TurnCCW), DegToTurn);
  } else {
    // Fleeing: turn away in 15-degree steps, then run, ploughing on around obstacles.
    // Players seen meanwhile do not restart the flee.
    if (DegToTurn > 0) {
      float step = DegToTurn;
      if (DegToTurn > 15) {
        step = 15;
        DegToTurn -= 15;
      } else {
        DegToTurn = 0;
      }
      Need(motion, "motion").Turn(TurnCCW ? step : -step, 0);
    } else {
      body::physics::iRelative& body = Need(physics, "physics");
      Vector3 linear;
      body.GetLinear(linear);
      body.GetAngular();
      body::motion::iRelative& move = Need(motion, "motion");
      if (linear.x < 24) move.Turn(TurnCCW ? 5.0f : -5.0f, 0);
      if (FleeCountdown % 2 == 0)
        move.Act();
      else
        move.Move(UnitX);
    }
    if (--FleeCountdown <= 0) Fleeing = false;
    const int32_t awayStyle = 1;
    Need(debug, "debug").DrawLine(mxvAway1, mxvAway2, awayStyle);
  }

  // Five fixed marker lines: a fan ahead at two heights.
  struct Marker {
    Vector3 from, to;
    int32_t style;
  };
  static const Marker markers[] = {
      {Vector3(0, 0, 35), Vector3(kMarker, -kMarker, 35), 1},
      {Vector3(0, 0, 35), Vector3(64, 0, 35), 3},
      {Vector3(0, 0, 35), Vector3(kMarker, kMarker, 35), 2},
      {Vector3(0, 0, 0), Vector3(kMarker, -kMarker, 0), 0},
      {Vector3(0, 0, 0), Vector3(kMarker, kMarker, 0), 4},
  };
  services::debug::iVisual& draw = Need(debug, "debug");
  for (const Marker& m : markers) draw.DrawLine(m.from, m.to, m.style);
}

} // namespace zelk
