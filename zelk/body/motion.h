// Relative motion of the body: commands in the body frame (x ahead, z up; a positive
// yaw turns towards negative y), angles in degrees, lengths in world units.
#pragma once

#include <zelk/vector.h>

namespace zelk { namespace body { namespace motion {

class iRelative {
public:
  static constexpr int kVersion = 4; // the version this header describes

  // Slot 0: step along `direction` (body frame) at the body's own speed on this tick;
  // (1, 0, 0) is ahead.  The body stops or slides at obstacles.
  virtual void Move(const Vector3& direction) = 0;
  // Slot 1: turn by `yaw` degrees (positive towards negative y) and `pitch` degrees
  // (positive down).
  virtual void Turn(float yaw, float pitch) = 0;
  // Slot 2: cancel the motion commanded so far on this tick.
  virtual void Stop() = 0;
  // Slot 3: the body's one action (what it is depends on the body: a jump, a call).
  virtual void Act() = 0;

protected:
  ~iRelative() = default; // destroyed through zelk::Interface::Release()
};

}}} // namespace zelk::body::motion
