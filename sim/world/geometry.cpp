#include "world/geometry.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

namespace zelk { namespace sim {

double WrapDegrees(double degrees) {
  double d = std::fmod(degrees, 360.0);
  if (d <= -180.0) d += 360.0;
  if (d > 180.0) d -= 360.0;
  return d;
}

void SectorBounds(Vec2 apex, double heading, Vec2 facing, double angle, Vec2 spread, double radius,
                  Vec2& lo, Vec2& hi) {
  const double half = angle / 2;
  if (!(half < 180)) { // the whole circle (or NaN: the whole circle too)
    lo = apex - Vec2(radius, radius);
    hi = apex + Vec2(radius, radius);
    return;
  }
  lo = hi = apex;
  auto add = [&](Vec2 direction) {
    const Vec2 p = apex + direction * radius;
    lo = Vec2(std::min(lo.x, p.x), std::min(lo.y, p.y));
    hi = Vec2(std::max(hi.x, p.x), std::max(hi.y, p.y));
  };
  // The two edges: the heading turned by half the angle either way.
  add(Vec2(facing.x * spread.x + facing.y * spread.y, facing.y * spread.x - facing.x * spread.y));
  add(Vec2(facing.x * spread.x - facing.y * spread.y, facing.y * spread.x + facing.x * spread.y));
  // The arc reaches farthest along an axis where it passes that axis's direction.
  const Vec2 axes[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  for (int k = 0; k < 4; ++k)
    if (std::fabs(WrapDegrees(90.0 * k - heading)) <= half) add(axes[k]);
}

Vec2 ClosestPointOnSegment(Vec2 p, Vec2 a, Vec2 b) {
  Vec2 ab = b - a;
  double len2 = ab.Dot(ab);
  if (len2 <= 0) return a;
  double t = std::clamp((p - a).Dot(ab) / len2, 0.0, 1.0);
  return a + ab * t;
}

Vec2 ClosestPointOnBox(Vec2 p, const Box& box) {
  return {std::clamp(p.x, box.min.x, box.max.x), std::clamp(p.y, box.min.y, box.max.y)};
}

bool Inside(Vec2 p, const Box& box) {
  return p.x > box.min.x && p.x < box.max.x && p.y > box.min.y && p.y < box.max.y;
}

bool Penetration(Vec2 centre, double radius, const Wall& wall, Vec2& push) {
  Vec2 closest = ClosestPointOnSegment(centre, wall.a, wall.b);
  Vec2 away = centre - closest;
  double reach = radius + wall.thickness / 2;
  double d = away.Length();
  if (d >= reach) return false;
  if (d < 1e-12) {
    // Exactly on the centre line: push along the wall's left normal.
    Vec2 ab = wall.b - wall.a;
    double len = ab.Length();
    away = len > 0 ? Vec2(-ab.y / len, ab.x / len) : Vec2(1, 0);
    d = 0;
  } else {
    away = away * (1.0 / d);
  }
  push = away * (reach - d);
  return true;
}

bool Penetration(Vec2 centre, double radius, const Box& box, Vec2& push) {
  if (Inside(centre, box)) {
    // Leave through the nearest face.
    double left = centre.x - box.min.x, right = box.max.x - centre.x;
    double down = centre.y - box.min.y, up = box.max.y - centre.y;
    double m = std::min({left, right, down, up});
    if (m == left)
      push = {-(left + radius), 0};
    else if (m == right)
      push = {right + radius, 0};
    else if (m == down)
      push = {0, -(down + radius)};
    else
      push = {0, up + radius};
    return true;
  }
  Vec2 closest = ClosestPointOnBox(centre, box);
  Vec2 away = centre - closest;
  double d = away.Length();
  if (d >= radius || d < 1e-12) return false;
  push = away * ((radius - d) / d);
  return true;
}

bool SegmentHits(Vec2 p, Vec2 q, const Wall& wall) {
  Vec2 r = q - p, s = wall.b - wall.a;
  double denom = r.Cross(s);
  if (std::fabs(denom) < 1e-12) return false; // parallel: sight grazes along it
  Vec2 ap = wall.a - p;
  double t = ap.Cross(s) / denom, u = ap.Cross(r) / denom;
  return t > 0 && t < 1 && u >= 0 && u <= 1;
}

bool SegmentHits(Vec2 p, Vec2 q, const Box& box) {
  // Liang-Barsky clipping of the segment against the box.
  double t0 = 0, t1 = 1;
  Vec2 d = q - p;
  const double pv[4] = {-d.x, d.x, -d.y, d.y};
  const double qv[4] = {p.x - box.min.x, box.max.x - p.x, p.y - box.min.y, box.max.y - p.y};
  for (int i = 0; i < 4; ++i) {
    if (pv[i] == 0) {
      if (qv[i] < 0) return false;
      continue;
    }
    double t = qv[i] / pv[i];
    if (pv[i] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  return t1 > t0;
}

double RayDistance(Vec2 from, Vec2 dir, const Wall& wall) {
  Vec2 s = wall.b - wall.a;
  double denom = dir.Cross(s);
  if (std::fabs(denom) < 1e-12) return -1;
  Vec2 ap = wall.a - from;
  double t = ap.Cross(s) / denom, u = ap.Cross(dir) / denom;
  if (t < 0 || u < 0 || u > 1) return -1;
  // Stop where the ray enters the wall's block (its length along, its thickness
  // across), not at its centre line: through a face, or through an end when the ray
  // comes in at a slant past it.
  const Vec2 along = s * (1.0 / s.Length());
  double slant = std::fabs(dir.Cross(along));
  double face = slant > 1e-9 ? (wall.thickness / 2) / slant : 0;
  double enter = t - face;
  const double ahead = dir.Dot(along);
  if (face > 0 && ahead != 0) {
    const double at = (from - wall.a).Dot(along);
    enter = std::max(enter, ((ahead > 0 ? 0 : s.Length()) - at) / ahead);
  }
  return std::max(0.0, enter);
}

double RayDistance(Vec2 from, Vec2 dir, const Box& box) {
  double t0 = 0, t1 = std::numeric_limits<double>::infinity();
  const double o[2] = {from.x, from.y}, dv[2] = {dir.x, dir.y};
  const double lo[2] = {box.min.x, box.min.y}, hi[2] = {box.max.x, box.max.y};
  for (int i = 0; i < 2; ++i) {
    if (dv[i] == 0) {
      if (o[i] < lo[i] || o[i] > hi[i]) return -1;
      continue;
    }
    double a = (lo[i] - o[i]) / dv[i], b = (hi[i] - o[i]) / dv[i];
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
    if (t0 > t1) return -1;
  }
  return t0;
}

}} // namespace zelk::sim
