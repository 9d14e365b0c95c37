// The body's vision and debug drawing: positions in the body frame agree with
// PolarPosition::ToVector, and what is seen depends on range, field of view, walls and
// boxes.
#include <cmath>

#include <gtest/gtest.h>

#include "sim_support.h"
#include "world/body.h"
#include "world/world.h"

using namespace zelk::sim;

namespace {

class VisionTest : public ::testing::Test {
protected:
  void SetUp() override { simtest::LoadShippedTaxonomy(); }

  static World WithPlayerAt(double x, double y, double z = 0) {
    World w = simtest::OpenWorld();
    Player p;
    p.name = "target";
    p.position = {x, y, z};
    p.route = {p.position};
    w.players.push_back(p);
    return w;
  }
  static zelk::body::vision::iSymbolic& Symbolic(Body& b) {
    return *dynamic_cast<zelk::body::vision::iSymbolic*>(b.Offer("visual"));
  }
  static int Visible(Body& b) {
    zelk::body::vision::EntityList list;
    Symbolic(b).GetVisible(list);
    return static_cast<int>(list.size());
  }
};

// The body-frame position of `target` for a body at `at` with heading `h` (degrees
// counter-clockwise), worked out independently: x ahead, y to the left, z up.
Vector3 Expected(Vec2 at, double h, Point3 target) {
  double r = h * kPi / 180, dx = target.x - at.x, dy = target.y - at.y;
  return Vector3(static_cast<float>(dx * std::cos(r) + dy * std::sin(r)),
                 static_cast<float>(-dx * std::sin(r) + dy * std::cos(r)),
                 static_cast<float>(target.z));
}

TEST_F(VisionTest, PolarPositionsTurnBackIntoBodyFramePositions) {
  struct Case {
    double heading;
    Point3 target;
  } cases[] = {
      {0, {600, 500, 0}},     // ahead
      {0, {500, 600, 0}},     // to the left: negative yaw
      {0, {500, 400, 0}},     // to the right: positive yaw
      {90, {430, 520, 0}},    // to the left of a body facing north
      {-135, {420, 380, 40}}, // ahead and above: negative pitch
      {33, {640, 560, -25}},  // ahead and below: positive pitch
      {180, {100, 900, 0}},
  };
  for (const Case& c : cases) {
    World w = WithPlayerAt(c.target.x, c.target.y, c.target.z);
    Body body(w);
    body.heading = c.heading;
    zelk::body::vision::EntityList list{&body.Records()[0].entity};
    PolarPosition p;
    Symbolic(body).GetPosition(list[0], p);
    Vector3 got = p.ToVector(), want = Expected(body.position, c.heading, c.target);
    SCOPED_TRACE("heading " + std::to_string(c.heading));
    EXPECT_NEAR(got.x, want.x, 1e-3);
    EXPECT_NEAR(got.y, want.y, 1e-3);
    EXPECT_NEAR(got.z, want.z, 1e-3);
    // And the debug drawing puts that body-frame point back on the target.
    Point3 back = body.ToWorld(got);
    EXPECT_NEAR(back.x, c.target.x, 1e-3);
    EXPECT_NEAR(back.y, c.target.y, 1e-3);
    EXPECT_NEAR(back.z, c.target.z, 1e-3);
  }
}

TEST_F(VisionTest, SignsOfYawAndPitchFollowTheBodyFrame) {
  World w = WithPlayerAt(500, 400, -100); // to the right of a body facing east, below
  Body body(w);
  PolarPosition p = body.Polar(w.players[0].position);
  EXPECT_NEAR(p.yaw, 90, 1e-4);
  EXPECT_NEAR(p.pitch, 45, 1e-4);
  EXPECT_NEAR(p.distance, std::sqrt(2.0) * 100, 1e-3);
}

TEST_F(VisionTest, RangeLimitsWhatIsSeen) {
  World near = WithPlayerAt(899, 500); // range 400
  World far = WithPlayerAt(901, 500);
  Body a(near), b(far);
  EXPECT_EQ(Visible(a), 1);
  EXPECT_EQ(Visible(b), 0);
}

TEST_F(VisionTest, FieldOfViewLimitsWhatIsSeen) {
  // 120 degrees: up to 60 either side of ahead.
  double in = 59 * kPi / 180, out = 61 * kPi / 180;
  World left = WithPlayerAt(500 + 200 * std::cos(in), 500 + 200 * std::sin(in));
  World right = WithPlayerAt(500 + 200 * std::cos(in), 500 - 200 * std::sin(in));
  World beyond = WithPlayerAt(500 + 200 * std::cos(out), 500 + 200 * std::sin(out));
  World behind = WithPlayerAt(300, 500);
  Body a(left), b(right), c(beyond), d(behind);
  EXPECT_EQ(Visible(a), 1);
  EXPECT_EQ(Visible(b), 1);
  EXPECT_EQ(Visible(c), 0);
  EXPECT_EQ(Visible(d), 0);
  d.heading = 180; // turning round brings it into view
  EXPECT_EQ(Visible(d), 1);
}

// Whether a player is seen is what its readings say (distance within range, yaw within
// half the angle of view) however close to either edge it stands, at several headings
// and angles of view, the body's own spot and the sides included.
TEST_F(VisionTest, WhatIsSeenIsWhatTheReadingsSayAtTheEdges) {
  const double nudges[] = {-1e-2, -2e-4, -1e-4, -5e-5, -1e-6, -1e-9, 0,
                           1e-9,  1e-6,  5e-5,  1e-4,  2e-4,  1e-2};
  const double fovs[] = {120, 30, 179, 0.5};
  const double headings[] = {0, 37.5, -140};
  for (double fov : fovs)
    for (double heading : headings)
      for (double nudge : nudges) {
        const double h = heading * kPi / 180, edge = (fov / 2) * kPi / 180 * (1 + nudge);
        const double far = 400 * (1 + nudge), near = 200;
        const Point3 targets[] = {
            {500 + far * std::cos(h), 500 + far * std::sin(h), 0},                  // range's edge
            {500 + near * std::cos(h + edge), 500 + near * std::sin(h + edge), 0},  // left edge
            {500 + near * std::cos(h - edge), 500 + near * std::sin(h - edge), 30}, // right
            {500 - near * std::sin(h), 500 + near * std::cos(h), 0}, // straight to the left
            {500 - near * std::cos(h), 500 - near * std::sin(h), 0}, // behind
            {500, 500, 0},                                           // where the body is
        };
        for (const Point3& t : targets) {
          World w = WithPlayerAt(t.x, t.y, t.z);
          w.animats[0].fov = fov;
          w.animats[0].heading = heading;
          Body b(w);
          const auto p = b.Polar(t);
          const bool readings = p.distance <= w.animats[0].range && std::fabs(p.yaw) <= fov / 2;
          EXPECT_EQ(Visible(b) == 1, readings)
              << "fov " << fov << ", heading " << heading << ", nudge " << nudge << ", at " << t.x
              << ", " << t.y;
        }
      }
}

TEST_F(VisionTest, WallsAndBoxesHide) {
  World walled = WithPlayerAt(800, 500);
  walled.walls.push_back({{650, 400}, {650, 600}, 16});
  World boxed = WithPlayerAt(800, 500);
  boxed.boxes.push_back({{640, 480}, {660, 520}, 64});
  World beside = WithPlayerAt(800, 500);
  beside.walls.push_back({{650, 520}, {650, 700}, 16}); // ends short of the sight line
  Body a(walled), b(boxed), c(beside);
  EXPECT_EQ(Visible(a), 0);
  EXPECT_EQ(Visible(b), 0);
  EXPECT_EQ(Visible(c), 1);
}

TEST_F(VisionTest, PerceivedRecordsCarryTheirKindsAndStrangersAreRefused) {
  World w = WithPlayerAt(700, 500);
  w.items.push_back({"medkit", "health", {650, 520, 0}});
  Body body(w);
  zelk::body::vision::EntityList list;
  Symbolic(body).GetVisible(list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0]->IsA("player"));
  EXPECT_FALSE(list[1]->IsA("player"));
  EXPECT_TRUE(list[1]->IsA("item"));
  Entity stranger("player");
  PolarPosition p;
  EXPECT_THROW(Symbolic(body).GetPosition(&stranger, p), zelk::Exception);
}

TEST_F(VisionTest, DebugLinesAndPointsAreRecordedAsDrawnAndPlacedInTheWorldByTheBody) {
  World w = simtest::OpenWorld();
  Body body(w);
  body.heading = 90; // facing north: body x is world +y, body y is world -x
  auto& debug = *dynamic_cast<zelk::services::debug::iVisual*>(body.Offer("debug"));
  debug.DrawLine(Vector3(0, 0, 35), Vector3(64, 10, 35), 3);
  debug.DrawPoint(Vector3(5, 6, 7), 9);
  ASSERT_EQ(body.lines.size(), 1u);
  const DrawnLine& l = body.lines[0];
  EXPECT_EQ(l.to.x, 64);
  EXPECT_EQ(l.to.y, 10);
  EXPECT_EQ(l.style, 3);
  Point3 from = body.ToWorld(l.from), to = body.ToWorld(l.to);
  EXPECT_NEAR(from.x, 500, 1e-9);
  EXPECT_NEAR(to.x, 490, 1e-6);
  EXPECT_NEAR(to.y, 564, 1e-6);
  EXPECT_NEAR(to.z, 35, 1e-9);
  ASSERT_EQ(body.points.size(), 1u);
  EXPECT_EQ(body.points[0].from.z, 7);
  EXPECT_EQ(body.points[0].style, 9);
}

TEST_F(VisionTest, FreeDistanceReachesTheFirstObstacle) {
  World w = simtest::OpenWorld();
  w.walls.push_back({{700, 0}, {700, 1000}, 16});
  Body body(w);
  auto& space = *dynamic_cast<zelk::body::vision::iSpace*>(body.Offer("space"));
  EXPECT_NEAR(space.GetFreeDistance(Angles(0, 0, 0)), 192, 1e-3);
  // Yaw 90 looks right, to world -y: the arena's edge lies 500 - 8 away, beyond range.
  EXPECT_NEAR(space.GetFreeDistance(Angles(0, 90, 0)), 400, 1e-3);
  EXPECT_NEAR(space.GetFreeDistance(Angles(90, 0, 0)), 400, 1e-3);
}

TEST_F(VisionTest, InterfacesCarryTheVersionsThatTheBrainWants) {
  World w = simtest::OpenWorld();
  Body body(w);
  const std::pair<const char*, int> wanted[] = {
      {"motion", 4}, {"physics", 3}, {"space", 1}, {"visual", 4}, {"debug", 1}};
  for (const auto& [name, version] : wanted) {
    ASSERT_NE(body.Offer(name), nullptr) << name;
    EXPECT_TRUE(zelk::IsCompatible(body.Offer(name)->GetVersion(), version)) << name;
  }
  EXPECT_EQ(body.Offer("Execute"), nullptr);
}

} // namespace
