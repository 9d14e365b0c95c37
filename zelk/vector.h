// Value types shared by the brain and its body interfaces.
//
// The body frame: x ahead, z up; a positive yaw lies towards negative y, a positive
// pitch below the horizontal plane.  Angles are degrees, lengths world units.  Every
// step is computed in single precision except where a comment says otherwise, so that
// results are the same bit for bit on every host.
#pragma once

struct Vector3 {
  float x, y, z;

  constexpr Vector3() : x(0), y(0), z(0) {}
  constexpr Vector3(float x, float y, float z) : x(x), y(y), z(z) {}

  // Single-precision square root of x*x + y*y + z*z.
  float Length() const;
  // In place: scales by the reciprocal of the length when the length is at least 1e-8;
  // otherwise (a NaN length included) leaves the vector unchanged.
  void Normalize();
  Vector3 operator*(float s) const;
};

// Built when the module loads.
extern const Vector3 UnitX;    // (1, 0, 0): "ahead"
extern const Vector3 NegUnitX; // (-1, 0, 0)
extern const Vector3 NegUnitY; // (0, -1, 0)
extern const Vector3 UnitY;    // (0, 1, 0)

struct Angles {
  float pitch, yaw, roll; // degrees

  constexpr Angles() : pitch(0), yaw(0), roll(0) {}
  constexpr Angles(float pitch, float yaw, float roll) : pitch(pitch), yaw(yaw), roll(roll) {}

  // The unit direction (cos p cos y, -cos p sin y, -sin p); roll is ignored.
  Vector3 ToDirection() const;
};

// Where the body's vision sees an entity.
struct PolarPosition {
  float pitch;    // degrees, positive below the body's horizontal plane
  float yaw;      // degrees, positive to the body's negative-y side of ahead
  float distance; // world units

  constexpr PolarPosition() : pitch(0), yaw(0), distance(0) {}
  constexpr PolarPosition(float pitch, float yaw, float distance)
      : pitch(pitch), yaw(yaw), distance(distance) {}

  // Angles(pitch, yaw, 0).ToDirection() * distance.
  Vector3 ToVector() const;
};

// The same types under the framework's namespace; both names stay, for the callers of
// either.
namespace zelk {
using ::Angles;
using ::PolarPosition;
using ::Vector3;
} // namespace zelk
