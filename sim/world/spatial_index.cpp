#include "world/spatial_index.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelk { namespace sim {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A point's coordinates along a strip (u) and across it (v).
double U(Vec2 p, bool xMajor) { return xMajor ? p.x : p.y; }
double V(Vec2 p, bool xMajor) { return xMajor ? p.y : p.x; }

bool Finite(Vec2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// A size of the grid's extent: 0 for what is no size.
double Extent(double v) { return std::isfinite(v) && v > 0 ? v : 0; }

} // namespace

std::size_t SpatialIndex::MostCells(std::size_t obstacles) {
  return std::clamp(8 * obstacles, std::size_t(1) << 16, std::size_t(1) << 22);
}

void SpatialIndex::Shape(double width, double depth, double cellHint, std::size_t mostCells) {
  const double w = Extent(width), d = Extent(depth), larger = std::max({w, d, 1.0});
  cell = std::isfinite(cellHint) && cellHint > 0 ? cellHint : larger;
  cell = std::max(cell, larger / static_cast<double>(mostCells));
  for (;; cell *= 2) {
    const double across = std::max(1.0, std::ceil(w / cell));
    const double up = std::max(1.0, std::ceil(d / cell));
    if (across * up > static_cast<double>(mostCells)) continue;
    columns = static_cast<int>(across);
    rows = static_cast<int>(up);
    // Slack for rounding, so that a point on a cell's edge is found from either side.
    margin = cell * 1e-6 + larger * 1e-12;
    return;
  }
}

SpatialIndex::SpatialIndex(const std::vector<Wall>& walls, const std::vector<Box>& boxes,
                           double width, double depth, double cellHint)
    : stamps(walls.size() + boxes.size(), 0) {
  const std::size_t obstacles = walls.size() + boxes.size(), mostCells = MostCells(obstacles);
  const std::size_t most = std::min(std::max(kEntriesPerObstacle * obstacles, mostCells),
                                    std::size_t(std::numeric_limits<uint32_t>::max()));
  for (double hint = cellHint;; hint = cell * 2) {
    Shape(width, depth, hint, mostCells);
    if (Fill(walls, boxes, most)) break;
  }
}

SpatialIndex::SpatialIndex(const std::vector<Vec2>& points, double width, double depth,
                           double cellHint) {
  ListPoints(points, width, depth, cellHint);
}

void SpatialIndex::ListPoints(const std::vector<Vec2>& points, double width, double depth,
                              double cellHint) {
  // Listed again and again, so no more cells than a few a point: a listing costs what
  // the points do.  A point meets at most four cells, so the listing always fits.
  Shape(width, depth, cellHint, std::max<std::size_t>(4 * points.size(), 256));
  // Each point in the one cell that holds it: a query reaches a margin past its rectangle
  // on every side, so a point on a cell's edge is found from either side, and none is
  // handed out twice.
  single = true;
  const std::size_t cells = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  auto cellOf = [this](Vec2 p) {
    return static_cast<std::size_t>(CellOf(p.y, rows)) * columns + CellOf(p.x, columns);
  };
  starts.assign(cells + 1, 0);
  for (Vec2 p : points) ++starts[cellOf(p) + 1];
  for (std::size_t i = 0; i < cells; ++i) starts[i + 1] += starts[i];
  ids.assign(starts[cells], 0);
  next.assign(starts.begin(), starts.end() - 1);
  uint32_t id = 0;
  for (Vec2 p : points) ids[next[cellOf(p)]++] = id++;
  stamps.assign(points.size(), 0);
  stamp = 0;
}

int SpatialIndex::CellOf(double v, int n) const {
  const double q = v / cell;
  if (!(q >= 1)) return 0; // below the grid, or NaN
  if (q >= n) return n - 1;
  return static_cast<int>(q);
}

void SpatialIndex::StripCells(Vec2 a, Vec2 b, double h, bool xMajor, int s, int& lo,
                              int& hi) const {
  const int strips = xMajor ? columns : rows, across = xMajor ? rows : columns;
  const double au = U(a, xMajor), bu = U(b, xMajor), av = V(a, xMajor), bv = V(b, xMajor);
  // The strip, reaching to infinity at the grid's edges, and the part of the segment
  // within `h` of it.
  const double from = s == 0 ? -kInfinity : s * cell;
  const double to = s == strips - 1 ? kInfinity : (s + 1) * cell;
  double pl = std::max(std::min(au, bu), from - h), ph = std::min(std::max(au, bu), to + h);
  if (pl > ph) std::swap(pl, ph); // a sliver lost to rounding
  double vl = std::min(av, bv), vh = std::max(av, bv);
  const double du = bu - au;
  if (du != 0) {
    const double slope = (bv - av) / du; // at most 1 either way: u is the longer way
    const double v1 = av + (pl - au) * slope, v2 = av + (ph - au) * slope;
    vl = std::min(v1, v2);
    vh = std::max(v1, v2);
  }
  lo = CellOf(vl - h, across);
  hi = CellOf(vh + h, across);
}

double SpatialIndex::StripEnter(Vec2 a, Vec2 b, double h, bool xMajor, int s) const {
  const int strips = xMajor ? columns : rows;
  const double au = U(a, xMajor), du = U(b, xMajor) - au;
  double t = 0;
  if (du > 0 && s > 0) t = (s * cell - h - au) / du;
  if (du < 0 && s < strips - 1) t = ((s + 1) * cell + h - au) / du;
  return std::clamp(t, 0.0, 1.0);
}

template <class Add> void SpatialIndex::CellsOfWall(const Wall& wall, Add add) const {
  const double h = wall.thickness / 2 + margin;
  const bool xMajor = std::fabs(wall.b.x - wall.a.x) >= std::fabs(wall.b.y - wall.a.y);
  const double ua = U(wall.a, xMajor), ub = U(wall.b, xMajor);
  const int first = CellOf(std::min(ua, ub) - h, xMajor ? columns : rows);
  const int last = CellOf(std::max(ua, ub) + h, xMajor ? columns : rows);
  for (int s = first; s <= last; ++s) {
    int lo = 0, hi = 0;
    StripCells(wall.a, wall.b, h, xMajor, s, lo, hi);
    for (int m = lo; m <= hi; ++m) xMajor ? add(s, m) : add(m, s);
  }
}

template <class Add> void SpatialIndex::CellsOfBox(const Box& box, Add add) const {
  const int c0 = CellOf(box.min.x - margin, columns), c1 = CellOf(box.max.x + margin, columns);
  const int r0 = CellOf(box.min.y - margin, rows), r1 = CellOf(box.max.y + margin, rows);
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c) add(c, r);
}

bool SpatialIndex::Fill(const std::vector<Wall>& walls, const std::vector<Box>& boxes,
                        std::size_t most) {
  const std::size_t cells = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  std::vector<uint32_t> counts(cells, 0);
  std::size_t total = 0;
  auto count = [&](int c, int r) {
    ++counts[static_cast<std::size_t>(r) * columns + c];
    ++total;
  };
  for (const Wall& wall : walls) {
    CellsOfWall(wall, count);
    if (total > most) return false;
  }
  for (const Box& box : boxes) {
    CellsOfBox(box, count);
    if (total > most) return false;
  }
  starts.assign(cells + 1, 0);
  for (std::size_t i = 0; i < cells; ++i) starts[i + 1] = starts[i] + counts[i];
  ids.assign(total, 0);
  next.assign(starts.begin(), starts.end() - 1);
  uint32_t id = 0;
  auto place = [&](int c, int r) { ids[next[static_cast<std::size_t>(r) * columns + c]++] = id; };
  for (const Wall& wall : walls) CellsOfWall(wall, place), ++id;
  for (const Box& box : boxes) CellsOfBox(box, place), ++id;
  return true;
}

void SpatialIndex::BeginQuery() const {
  if (++stamp == 0) { // after four billion queries: every obstacle unmarked again
    std::fill(stamps.begin(), stamps.end(), 0);
    stamp = 1;
  }
}

void SpatialIndex::Collect(int column, int row, uint32_t first, std::vector<uint32_t>& out) const {
  CollectRun(column, column, row, first, out);
}

void SpatialIndex::CollectRun(int from, int to, int row, uint32_t first,
                              std::vector<uint32_t>& out) const {
  // The cells of a row lie one after the other in `ids`: a run of them is one stretch.
  const std::size_t c = static_cast<std::size_t>(row) * columns;
  if (single) { // each point in one cell: nothing to hand out twice
    for (uint32_t k = starts[c + from], end = starts[c + to + 1]; k < end; ++k) {
      const uint32_t id = ids[k];
      if (id < first) continue;
      out.push_back(id);
      ++handed;
    }
    return;
  }
  for (uint32_t k = starts[c + from], end = starts[c + to + 1]; k < end; ++k) {
    const uint32_t id = ids[k];
    if (id < first || stamps[id] == stamp) continue;
    stamps[id] = stamp;
    out.push_back(id);
    ++handed;
  }
}

void SpatialIndex::Near(Vec2 lo, Vec2 hi, uint32_t first, std::vector<uint32_t>& out) const {
  BeginQuery();
  out.clear();
  const int c0 = CellOf(lo.x - margin, columns), c1 = CellOf(hi.x + margin, columns);
  const int r0 = CellOf(lo.y - margin, rows), r1 = CellOf(hi.y + margin, rows);
  for (int r = r0; r <= r1; ++r) CollectRun(c0, c1, r, first, out);
  std::sort(out.begin(), out.end());
}

SpatialIndex::Walk::Walk(const SpatialIndex& index, Vec2 a, Vec2 b) : index(index), a(a), b(b) {
  index.BeginQuery();
  whole = !Finite(a) || !Finite(b); // nowhere in particular: every cell, in strips
  xMajor = whole || std::fabs(b.x - a.x) >= std::fabs(b.y - a.y);
  const int strips = xMajor ? index.columns : index.rows;
  if (whole) {
    strip = 0;
    last = strips - 1;
    return;
  }
  const double ua = U(a, xMajor), ub = U(b, xMajor);
  const int low = index.CellOf(std::min(ua, ub) - index.margin, strips);
  const int high = index.CellOf(std::max(ua, ub) + index.margin, strips);
  strip = ub >= ua ? low : high;
  last = ub >= ua ? high : low;
  step = ub >= ua ? 1 : -1;
}

bool SpatialIndex::Walk::Next(std::vector<uint32_t>& out, double& enter) {
  if (step > 0 ? strip > last : strip < last) return false;
  out.clear();
  int lo = 0, hi = (xMajor ? index.rows : index.columns) - 1;
  enter = 0;
  if (!whole) {
    index.StripCells(a, b, index.margin, xMajor, strip, lo, hi);
    enter = index.StripEnter(a, b, index.margin, xMajor, strip);
  }
  if (xMajor) {
    for (int m = lo; m <= hi; ++m) index.Collect(strip, m, 0, out);
  } else {
    index.CollectRun(lo, hi, strip, 0, out);
  }
  strip += step;
  return true;
}

}} // namespace zelk::sim
