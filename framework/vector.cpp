/*
 * Vector arithmetic, and the turning of angles in degrees, with or without a distance, into
 * Cartesian vectors.
 */
#include <zelk/vector.h>

#include <cmath>

const Vector3 UnitX(1, 0, 0);
const Vector3 NegUnitX(-1, 0, 0);
const Vector3 NegUnitY(0, -1, 0);
const Vector3 UnitY(0, 1, 0);

float Vector3::Length() const { return std::sqrt(x * x + y * y + z * z); }

void Vector3::Normalize() {
  const float length = Length();
  // A shorter vector, the zero vector included, stays as it is, which avoids dividing by zero.
  if (length >= 1e-8f) {
    const float reciprocal = 1.0f / length;
    x *= reciprocal;
    y *= reciprocal;
    z *= reciprocal;
  }
}

Vector3 Vector3::operator*(float s) const { return Vector3(x * s, y * s, z * s); }

Vector3 Angles::ToDirection() const {
  const float k = 0.017453292f;
  // Yaw is negated: yaw 90 with pitch 0 gives about (0, -1, 0), and pitch 90 gives about (0, 0,
  // -1).
  const float a = -yaw * k;
  const float b = pitch * k;
  // Sines and cosines in double precision of the float arguments, rounded back.
  const float sa = static_cast<float>(std::sin(static_cast<double>(a)));
  const float ca = static_cast<float>(std::cos(static_cast<double>(a)));
  const float sb = static_cast<float>(std::sin(static_cast<double>(b)));
  const float cb = static_cast<float>(std::cos(static_cast<double>(b)));
  return Vector3(cb * ca, cb * sa, -sb);
}

Vector3 PolarPosition::ToVector() const { return Angles(pitch, yaw, 0).ToDirection() * distance; }
