// Plane geometry of the arena: the world is flat, so collision and sight are worked
// out in the x/y plane (x east, y north, counter-clockwise angles) in double precision.
#pragma once

#include <cmath>

namespace zelk { namespace sim {

struct Vec2 {
  double x = 0, y = 0;
  Vec2() = default;
  Vec2(double x, double y) : x(x), y(y) {}
  Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  Vec2 operator*(double s) const { return {x * s, y * s}; }
  double Dot(Vec2 o) const { return x * o.x + y * o.y; }
  double Cross(Vec2 o) const { return x * o.y - y * o.x; }
  double Length() const { return std::sqrt(x * x + y * y); }
};

constexpr double kPi = 3.14159265358979323846;
inline double Radians(double degrees) { return degrees * kPi / 180.0; }
inline double Degrees(double radians) { return radians * 180.0 / kPi; }
// The same angle in (-180, 180].
double WrapDegrees(double degrees);

// A wall: a segment with a thickness, solid for the body and opaque for vision.
struct Wall {
  Vec2 a, b;
  double thickness = 8;
};

// A box: an axis-aligned block standing on the floor.
struct Box {
  Vec2 min, max;
  double height = 64;
};

// The smallest axis-aligned rectangle, lo to hi, that holds the circular sector with its
// apex at `apex`, its middle towards `heading` (degrees counter-clockwise from +x), its
// full angle `angle` degrees (a full circle from 360 on) and its radius `radius`.
// `facing` is the heading's cosine and sine and `spread` half the angle's, which a caller
// that looks again and again keeps instead of working them out on every look.
void SectorBounds(Vec2 apex, double heading, Vec2 facing, double angle, Vec2 spread, double radius,
                  Vec2& lo, Vec2& hi);

Vec2 ClosestPointOnSegment(Vec2 p, Vec2 a, Vec2 b);
Vec2 ClosestPointOnBox(Vec2 p, const Box& box);
bool Inside(Vec2 p, const Box& box);

// How far a circle of `radius` at `centre` must move, and in which direction, to stop
// overlapping the obstacle; false when it does not overlap.
bool Penetration(Vec2 centre, double radius, const Wall& wall, Vec2& push);
bool Penetration(Vec2 centre, double radius, const Box& box, Vec2& push);

// True when the open segment p-q crosses the wall's centre line or the box.
bool SegmentHits(Vec2 p, Vec2 q, const Wall& wall);
bool SegmentHits(Vec2 p, Vec2 q, const Box& box);

// Distance along the unit direction `dir` from `from` to the obstacle's surface, or a
// negative value when the ray misses it.  A ray hits a wall when it crosses the wall's
// centre line, and stops where it enters the wall's block (the centre line's length by
// the thickness), so that the point it reaches is always on the wall.
double RayDistance(Vec2 from, Vec2 dir, const Wall& wall);
double RayDistance(Vec2 from, Vec2 dir, const Box& box);

}} // namespace zelk::sim
