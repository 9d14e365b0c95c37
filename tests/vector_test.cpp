// Vector and angle types: every step in single precision, bit for bit.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <zelk/vector.h>

namespace {

// A zero tolerance demands equal values, though -0 still passes for 0; a NaN component fails at
// any tolerance.
void ExpectNear(const Vector3& v, float x, float y, float z, float tolerance) {
  EXPECT_NEAR(v.x, x, tolerance);
  EXPECT_NEAR(v.y, y, tolerance);
  EXPECT_NEAR(v.z, z, tolerance);
}

TEST(VectorTest, NamedConstants) {
  ExpectNear(UnitX, 1, 0, 0, 0);
  ExpectNear(NegUnitX, -1, 0, 0, 0);
  ExpectNear(NegUnitY, 0, -1, 0, 0);
  ExpectNear(UnitY, 0, 1, 0, 0);
  ExpectNear(Vector3(), 0, 0, 0, 0);
}

TEST(VectorTest, LengthAndScaling) {
  EXPECT_EQ(Vector3(3, 4, 0).Length(), 5.0f);
  EXPECT_EQ(Vector3(1, 2, 2).Length(), 3.0f);
  const Vector3 scaled = Vector3(1, -2, 0.5f) * 2.0f;
  ExpectNear(scaled, 2, -4, 1, 0);
}

// Vectors that cannot be scaled to unit length must come back unchanged, without an exception or a
// division by zero.
TEST(VectorTest, NormalizeKeepsTinyAndNanVectors) {
  Vector3 zero;
  zero.Normalize();
  ExpectNear(zero, 0, 0, 0, 0);

  Vector3 tiny(1e-9f, 0, 0);
  tiny.Normalize();
  EXPECT_EQ(tiny.x, 1e-9f);

  Vector3 nan(std::numeric_limits<float>::quiet_NaN(), 0, 0);
  nan.Normalize();
  EXPECT_TRUE(std::isnan(nan.x));
  // Multiplying by a NaN reciprocal would have turned this 0 into NaN, so it proves that no
  // component was touched.
  EXPECT_EQ(nan.y, 0.0f);

  Vector3 v(3, 4, 0);
  v.Normalize();
  // The reciprocal of the length is taken first, then each component multiplied.
  EXPECT_EQ(v.x, 3.0f * (1.0f / 5.0f));
  EXPECT_EQ(v.y, 4.0f * (1.0f / 5.0f));
  EXPECT_EQ(v.z, 0.0f);
  ExpectNear(v, 0.6f, 0.8f, 0, 1e-7f);
}

// The cutoff is inclusive: a length of 1e-8 is still normalized, while the 1e-9 of the previous
// test is left alone.
TEST(VectorTest, NormalizeAtTheThreshold) {
  Vector3 at(1e-8f, 0, 0);
  at.Normalize();
  EXPECT_EQ(at.x, 1.0f);
}

TEST(AnglesTest, DirectionFollowsTheBodyFrame) {
  // Pitch 90 points down (z = -1) and yaw 90 towards negative y. The tolerance absorbs the tiny
  // remainder that the cosine of a rounded 90 degrees leaves instead of 0.
  const struct {
    float pitch, yaw, roll;
    float x, y, z;
  } cases[] = {
      {0, 0, 0, 1, 0, 0},   {0, 90, 0, 0, -1, 0},   {0, -90, 0, 0, 1, 0},
      {90, 0, 0, 0, 0, -1}, {-90, 0, 0, 0, 0, 1},   {0, 180, 0, -1, 0, 0},
      {0, 0, 45, 1, 0, 0},  {0, 90, 123, 0, -1, 0}, // roll is ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pitch << " " << c.yaw << " " << c.roll);
    ExpectNear(Angles(c.pitch, c.yaw, c.roll).ToDirection(), c.x, c.y, c.z, 1e-6f);
  }
}

TEST(AnglesTest, DirectionIsComputedInTheStatedPrecision) {
  const float pitch = 30, yaw = 45;
  const float k = 0.017453292f;
  // Yaw is negated because a positive yaw turns towards negative y.
  const float a = -yaw * k, b = pitch * k;
  // The sine is taken in double and then rounded once; the float overload could differ in the last
  // bit and fail the exact comparisons below.
  const float sa = static_cast<float>(std::sin(double(a)));
  const float ca = static_cast<float>(std::cos(double(a)));
  const float sb = static_cast<float>(std::sin(double(b)));
  const float cb = static_cast<float>(std::cos(double(b)));
  const Vector3 d = Angles(pitch, yaw, 7).ToDirection();
  EXPECT_EQ(d.x, cb * ca);
  EXPECT_EQ(d.y, cb * sa);
  EXPECT_EQ(d.z, -sb);
}

TEST(PolarPositionTest, ToVector) {
  // Each row has its own tolerance, since the error grows with distance. For pitch 30, yaw 45,
  // distance 100: x = 100 * 0.8660 * 0.7071 = 61.237, y is its negative, and z = -100 * 0.5 = -50.
  const struct {
    float pitch, yaw, distance;
    float x, y, z, tolerance;
  } cases[] = {
      {0, 0, 100, 100, 0, 0, 0},     {0, 90, 10, 0, -10, 0, 1e-5f},
      {0, -90, 10, 0, 10, 0, 1e-5f}, {30, 45, 100, 61.2372f, -61.2372f, -50, 1e-3f},
      {0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pitch << " " << c.yaw << " " << c.distance);
    ExpectNear(PolarPosition(c.pitch, c.yaw, c.distance).ToVector(), c.x, c.y, c.z, c.tolerance);
  }
}

} // namespace
