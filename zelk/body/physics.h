// What the body's physics reports of its own motion, in the body frame.
#pragma once

#include <zelk/vector.h>

namespace zelk { namespace body { namespace physics {

class iRelative {
public:
  static constexpr int kVersion = 3;

  // Slot 0: the velocity achieved by the body's last step, body frame (x ahead), world
  // units per tick scaled by the body; free running reads at least 24, blocked running
  // less.  A tick without a step (a turn or an action on the spot) keeps the reading.
  virtual void GetLinear(Vector3& out) = 0;
  // Slot 1: the turn achieved on the last tick, degrees.
  virtual Angles GetAngular() = 0;
  // Slot 2: true when the last tick's motion was stopped or deflected by an obstacle.
  virtual bool Collided() = 0;

protected:
  ~iRelative() = default;
};

}}} // namespace zelk::body::physics
