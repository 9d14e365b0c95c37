// The walls and boxes by cell: collision and sight answer exactly as a scan of every
// obstacle in the world's order would, in worlds of every shape; a tick looks at the
// obstacles near the body, not at all of them; the grid's memory stays bounded.  And
// the points of what moves by cell, against a scan of every point.
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim_support.h"
#include "world/body.h"
#include "world/spatial_index.h"
#include "world/world.h"

using namespace zelk::sim;

namespace {

// The answers of a scan of every wall, then every box, in the world's order.
struct Scan {
  const World& w;

  bool Pushes(std::size_t i, Vec2 p, double radius, Vec2& push) const {
    return i < w.walls.size() ? Penetration(p, radius, w.walls[i], push)
                              : Penetration(p, radius, w.boxes[i - w.walls.size()], push);
  }
  StepResult Sweep(Vec2 from, Vec2 delta, double radius, Vec2& to) const {
    StepResult result;
    double wanted = std::ceil(delta.Length() / (radius / 2));
    int steps = !(wanted > 1) ? 1 : wanted > 4096 ? 4096 : static_cast<int>(wanted);
    Vec2 p = from, part = delta * (1.0 / steps);
    const std::size_t all = w.walls.size() + w.boxes.size();
    for (int s = 0; s < steps; ++s) {
      p = p + part;
      for (int pass = 0; pass < 4; ++pass) {
        bool pushed = false;
        Vec2 push;
        for (std::size_t i = 0; i < all; ++i)
          if (Pushes(i, p, radius, push)) p = p + push, pushed = true;
        if (!pushed) break;
        result.collided = true;
      }
    }
    to = p;
    result.moved = p - from;
    return result;
  }
  bool LineOfSight(Vec2 from, Vec2 to) const {
    for (const Wall& x : w.walls)
      if (SegmentHits(from, to, x)) return false;
    for (const Box& b : w.boxes)
      if (SegmentHits(from, to, b)) return false;
    return true;
  }
  double FreeDistance(Vec2 from, Vec2 dir, double limit) const {
    double best = limit;
    for (const Wall& x : w.walls)
      if (double d = RayDistance(from, dir, x); d >= 0) best = std::min(best, d);
    for (const Box& b : w.boxes)
      if (double d = RayDistance(from, dir, b); d >= 0) best = std::min(best, d);
    return best;
  }
};

// A world of `walls` walls up to `longest` long and `boxes` boxes up to `largest` wide,
// scattered over the arena and `spill` beyond its edges.
World Scattered(unsigned seed, double width, double depth, int walls, double longest, int boxes,
                double largest, double spill = 0) {
  std::mt19937 random(seed);
  auto in = [&](double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(random); };
  World w;
  w.width = width;
  w.depth = depth;
  w.AddBoundary(16);
  w.animats[0].radius = 16;
  w.animats[0].speed = 30;
  const double thick[] = {0, 4, 16, 40};
  for (int i = 0; i < walls; ++i) {
    Vec2 a(in(-spill, width + spill), in(-spill, depth + spill));
    double angle = in(0, 2 * kPi), length = in(1, longest);
    w.walls.push_back({a, a + Vec2(std::cos(angle), std::sin(angle)) * length, thick[i % 4]});
  }
  for (int i = 0; i < boxes; ++i) {
    Vec2 lo(in(-spill, width + spill), in(-spill, depth + spill));
    w.boxes.push_back({lo, lo + Vec2(in(1, largest), in(1, largest)), 64});
  }
  return w;
}

TEST(SpatialIndex, QueriesAnswerAsAScanOfEveryObstacle) {
  const struct {
    const char* what;
    World world;
  } cases[] = {
      {"short walls and boxes", Scattered(1, 1600, 1200, 300, 120, 60, 80)},
      {"walls across the whole arena", Scattered(2, 1000, 800, 40, 3000, 0, 0)},
      {"large boxes", Scattered(3, 1000, 1000, 20, 50, 40, 700)},
      {"a large sparse arena", Scattered(4, 60000, 40000, 1000, 400, 100, 300)},
      {"an arena of one unit", Scattered(5, 1, 1, 20, 0.5, 5, 0.3)},
      {"obstacles beyond the edges", Scattered(6, 800, 600, 200, 200, 50, 100, 400)},
      {"a long narrow arena", Scattered(7, 100000, 50, 500, 80, 50, 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const World& w = c.world;
    const Scan scan{w};
    std::mt19937 random(99);
    const double spanX = w.width * 1.2, spanY = w.depth * 1.2;
    auto in = [&](double lo, double hi) {
      return std::uniform_real_distribution<>(lo, hi)(random);
    };
    auto place = [&] { return Vec2(in(-0.1 * w.width, spanX), in(-0.1 * w.depth, spanY)); };
    for (int i = 0; i < 150; ++i) {
      const Vec2 from = place(), to = place();
      ASSERT_EQ(w.LineOfSight(from, to), scan.LineOfSight(from, to)) << i;
      const double angle = in(0, 2 * kPi), limit = in(0, 1.5 * std::max(w.width, w.depth));
      const Vec2 dir(std::cos(angle), std::sin(angle));
      ASSERT_EQ(w.FreeDistance(from, dir, limit), scan.FreeDistance(from, dir, limit)) << i;
      // Straight along an axis, where rays meet cell edges head on.
      const Vec2 axis = i % 2 ? Vec2(0, i % 4 == 1 ? 1 : -1) : Vec2(i % 4 == 0 ? 1 : -1, 0);
      ASSERT_EQ(w.FreeDistance(from, axis, limit), scan.FreeDistance(from, axis, limit)) << i;
      const double radius = in(0.01, 0.05) * std::min(w.width, w.depth) + 0.001;
      const Vec2 delta = Vec2(in(-1, 1), in(-1, 1)) * (radius * in(0, 8));
      Vec2 indexed, scanned;
      const StepResult a = w.Sweep(from, delta, radius, indexed);
      const StepResult b = scan.Sweep(from, delta, radius, scanned);
      ASSERT_EQ(indexed.x, scanned.x) << i;
      ASSERT_EQ(indexed.y, scanned.y) << i;
      ASSERT_EQ(a.collided, b.collided) << i;
    }
  }
}

// A tick in a world of many walls tests the few near the body and along its sight, and
// an index is made again when walls are added.
TEST(SpatialIndex, ATickLooksAtTheObstaclesNearTheBodyOnly) {
  simtest::LoadShippedTaxonomy();
  World w = Scattered(8, 40000, 40000, 50000, 100, 5000, 80);
  w.animats[0].position = {20000, 20000};
  w.animats[0].range = 800;
  // A clearing around the body and its view of the player.
  const Box clearing{{19900, 19800}, {20400, 20200}};
  auto inClearing = [&](Vec2 lo, Vec2 hi) {
    return lo.x < clearing.max.x && hi.x > clearing.min.x && lo.y < clearing.max.y &&
           hi.y > clearing.min.y;
  };
  w.walls.erase(std::remove_if(w.walls.begin() + 4, w.walls.end(),
                               [&](const Wall& x) {
                                 return inClearing({std::min(x.a.x, x.b.x) - x.thickness,
                                                    std::min(x.a.y, x.b.y) - x.thickness},
                                                   {std::max(x.a.x, x.b.x) + x.thickness,
                                                    std::max(x.a.y, x.b.y) + x.thickness});
                               }),
                w.walls.end());
  w.boxes.erase(std::remove_if(w.boxes.begin(), w.boxes.end(),
                               [&](const Box& b) { return inClearing(b.min, b.max); }),
                w.boxes.end());
  Player p;
  p.route = {{20300, 20000, 0}};
  p.position = p.route[0];
  w.players.push_back(p);
  Body body(w);
  auto* space = dynamic_cast<zelk::body::vision::iSpace*>(body.Offer("space"));
  auto* symbolic = dynamic_cast<zelk::body::vision::iSymbolic*>(body.Offer("visual"));
  auto* motion = dynamic_cast<zelk::body::motion::iRelative*>(body.Offer("motion"));
  const std::size_t before = w.Obstacles().Handed();
  for (int tick = 0; tick < 10; ++tick) {
    body.BeginTick();
    zelk::body::vision::EntityList seen;
    symbolic->GetVisible(seen);
    for (float yaw = -60; yaw <= 60; yaw += 30) space->GetFreeDistance(Angles(0, yaw, 0));
    motion->Move(UnitX);
    motion->Turn(10, 0);
    body.EndTick();
  }
  // A scan would test 55,000 obstacles a query; these ten ticks test a few hundred.
  EXPECT_LT(w.Obstacles().Handed() - before, 4000u);
  EXPECT_GT(w.Obstacles().Handed() - before, 0u);

  // A wall added in front of the player hides it: the index knows the new wall.
  EXPECT_TRUE(w.LineOfSight({20000, 20000}, {20300, 20000}));
  w.walls.push_back({{20150, 19900}, {20150, 20100}, 16});
  EXPECT_FALSE(w.LineOfSight({20000, 20000}, {20300, 20000}));
}

// However the world is made, the grid holds at most its cells and a few listings an
// obstacle, and stays exact.
TEST(SpatialIndex, TheGridsMemoryIsBoundedWhateverTheWorld) {
  const struct {
    const char* what;
    World world;
    double cellHint;
  } cases[] = {
      {"walls from corner to corner", Scattered(9, 100000, 100000, 20000, 150000, 0, 0), 62},
      {"boxes that cover the arena", Scattered(10, 100000, 100000, 0, 0, 5000, 200000), 62},
      {"walls of the greatest thickness", Scattered(11, 1000, 1000, 3000, 10, 0, 0), 62},
      {"a huge arena and a tiny body", Scattered(12, 1e6, 1e6, 1000, 100, 0, 0), 0.001},
      {"a cell size of nothing", Scattered(13, 500, 500, 100, 100, 10, 10), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Wall> walls = c.world.walls;
    if (std::string(c.what) == "walls of the greatest thickness")
      for (Wall& x : walls) x.thickness = 1e6;
    const SpatialIndex index(walls, c.world.boxes, c.world.width, c.world.depth, c.cellHint);
    const std::size_t obstacles = walls.size() + c.world.boxes.size();
    const std::size_t cells = SpatialIndex::MostCells(obstacles);
    EXPECT_LE(static_cast<std::size_t>(index.Columns()) * index.Rows(), cells);
    EXPECT_LE(index.Entries(), std::max(SpatialIndex::kEntriesPerObstacle * obstacles, cells));
    EXPECT_GE(index.Entries(), obstacles); // every obstacle is in at least one cell
  }
}

// Points by cell: a query hands out every point inside its rectangle, each once and in
// ascending order, and no point farther off than a cell; listed again after a move, the
// grid answers as a new one made there.
TEST(SpatialIndex, PointsAnswerAsAScanOfEveryPoint) {
  const struct {
    const char* what;
    double width, depth, cell, spill;
    int points;
    bool onEdges; // placed on the cells' edges and corners
  } cases[] = {
      {"a crowd in an arena", 1600, 1200, 200, 0, 500, false},
      {"points beyond the edges", 800, 600, 100, 300, 300, false},
      {"points on the cells' edges", 1000, 1000, 50, 0, 400, true},
      {"more points than cells", 100, 100, 50, 0, 2000, false},
      {"a cell larger than the arena", 100, 100, 1000, 10, 50, false},
      {"no points", 500, 500, 50, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937 random(21);
    auto in = [&](double lo, double hi) {
      return std::uniform_real_distribution<>(lo, hi)(random);
    };
    auto place = [&] {
      Vec2 p(in(-c.spill, c.width + c.spill), in(-c.spill, c.depth + c.spill));
      if (c.onEdges) p = Vec2(std::round(p.x / c.cell) * c.cell, std::round(p.y / c.cell) * c.cell);
      return p;
    };
    std::vector<Vec2> points(c.points);
    for (Vec2& p : points) p = place();
    SpatialIndex index(points, c.width, c.depth, c.cell);
    for (int move = 0; move < 2; ++move) {
      const double cell = index.Cell();
      std::vector<uint32_t> found;
      for (int q = 0; q < 100; ++q) {
        const Vec2 a = place(), size(in(0, c.width / 2), in(0, c.depth / 2));
        const Vec2 lo = q % 10 == 0 ? a : a - size * 0.5, hi = q % 10 == 0 ? a : a + size * 0.5;
        index.Near(lo, hi, 0, found);
        ASSERT_TRUE(std::is_sorted(found.begin(), found.end()));
        ASSERT_EQ(std::adjacent_find(found.begin(), found.end()), found.end());
        for (uint32_t i = 0; i < points.size(); ++i) {
          const Vec2 p = points[i];
          const bool inside = p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y;
          const bool handed = std::binary_search(found.begin(), found.end(), i);
          if (inside) {
            ASSERT_TRUE(handed) << "point " << i << " in query " << q;
          }
          // Beyond the grid a point belongs to the cell at its edge, however far it lies.
          const Vec2 clamped(std::clamp(p.x, 0.0, index.Columns() * cell),
                             std::clamp(p.y, 0.0, index.Rows() * cell));
          const Vec2 qlo(std::clamp(lo.x, 0.0, index.Columns() * cell),
                         std::clamp(lo.y, 0.0, index.Rows() * cell));
          const Vec2 qhi(std::clamp(hi.x, 0.0, index.Columns() * cell),
                         std::clamp(hi.y, 0.0, index.Rows() * cell));
          const bool far = clamped.x < qlo.x - cell * 1.01 || clamped.x > qhi.x + cell * 1.01 ||
                           clamped.y < qlo.y - cell * 1.01 || clamped.y > qhi.y + cell * 1.01;
          if (far) {
            ASSERT_FALSE(handed) << "point " << i << " in query " << q;
          }
        }
      }
      // Everything moves a little, and the grid is listed again in place.
      for (Vec2& p : points) p = p + Vec2(in(-30, 30), in(-30, 30));
      index.ListPoints(points, c.width, c.depth, c.cell);
      const SpatialIndex fresh(points, c.width, c.depth, c.cell);
      for (int q = 0; q < 20; ++q) {
        const Vec2 a = place(), b = a + Vec2(in(0, 300), in(0, 300));
        std::vector<uint32_t> again;
        index.Near(a, b, 0, found);
        fresh.Near(a, b, 0, again);
        ASSERT_EQ(found, again) << q;
      }
    }
  }
}

// A ray that comes in at a slant past a thick wall's end stops where it enters the wall,
// not short of it; one that meets its face stops on the face.
TEST(RayDistance, StopsWhereTheRayEntersTheWall) {
  const Wall wall{{0, 0}, {10, 0}, 16}; // a block from (0, -8) to (10, 8)
  const struct {
    Vec2 from, towards;
    double distance;
  } cases[] = {
      {{5, 100}, {5, 0}, 92},                                  // head on into the face
      {{-100, 5}, {5, 0}, 100 * std::hypot(105.0, 5.0) / 105}, // past the end, at a slant
      {{110, -5}, {5, 0}, 100 * std::hypot(105.0, 5.0) / 105}, // the same from the other end
      {{5, 3}, {6, -1}, 0},                                    // from inside the wall
      {{-30, 30}, {10, -10}, 30 * std::sqrt(2.0)},             // the corner, at 45 degrees
  };
  for (const auto& c : cases) {
    Vec2 dir = c.towards - c.from;
    dir = dir * (1 / dir.Length());
    EXPECT_NEAR(RayDistance(c.from, dir, wall), c.distance, 1e-9) << c.from.x << ", " << c.from.y;
  }
}

} // namespace
