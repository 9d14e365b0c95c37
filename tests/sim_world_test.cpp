// The simulated world and body: collisions, the physics readings, turning and route
// following.
#include <cmath>

#include <gtest/gtest.h>

#include "sim_support.h"
#include "world/body.h"
#include "world/world.h"

using namespace zelk::sim;

namespace {

class BodyTest : public ::testing::Test {
protected:
  void SetUp() override { simtest::LoadShippedTaxonomy(); }
  // One tick of commands, carried out.
  template <class F> void Tick(Body& body, F commands) {
    body.BeginTick();
    commands();
    body.EndTick();
  }
  static zelk::body::motion::iRelative& Motion(Body& b) {
    return *dynamic_cast<zelk::body::motion::iRelative*>(b.Offer("motion"));
  }
  static zelk::body::physics::iRelative& Physics(Body& b) {
    return *dynamic_cast<zelk::body::physics::iRelative*>(b.Offer("physics"));
  }
};

TEST(Sweep, HeadOnIntoAWallStopsAtTheSurface) {
  World w = simtest::OpenWorld();
  w.walls.push_back({{600, 400}, {600, 600}, 16});
  Vec2 to;
  StepResult r = w.Sweep({560, 500}, {60, 0}, 16, to);
  EXPECT_TRUE(r.collided);
  EXPECT_NEAR(to.x, 600 - 8 - 16, 1e-6);
  EXPECT_NEAR(to.y, 500, 1e-6);
}

TEST(Sweep, SlidesAlongAWallMetAtAnAngle) {
  World w = simtest::OpenWorld();
  w.walls.push_back({{600, 0}, {600, 1000}, 16});
  Vec2 to;
  // Already touching the wall; 30 units at 45 degrees into it.
  StepResult r = w.Sweep({576, 500}, {30 / std::sqrt(2.0), 30 / std::sqrt(2.0)}, 16, to);
  EXPECT_TRUE(r.collided);
  EXPECT_NEAR(to.x, 576, 1e-6);
  EXPECT_NEAR(to.y, 500 + 30 / std::sqrt(2.0), 1e-6);
}

TEST(Sweep, NeverPassesThroughAThinWallOnALongStep) {
  World w = simtest::OpenWorld();
  w.walls.push_back({{600, 0}, {600, 1000}, 0});
  Vec2 to;
  w.Sweep({560, 500}, {300, 0}, 16, to);
  EXPECT_LT(to.x, 600);
}

TEST(Sweep, BoxesStopTheBodyAndFreeGroundDoesNot) {
  World w = simtest::OpenWorld();
  w.boxes.push_back({{600, 450}, {700, 550}, 64});
  Vec2 to;
  EXPECT_TRUE(w.Sweep({560, 500}, {60, 0}, 16, to).collided);
  EXPECT_NEAR(to.x, 584, 1e-6);
  StepResult free = w.Sweep({300, 300}, {30, 0}, 16, to);
  EXPECT_FALSE(free.collided);
  EXPECT_NEAR(free.moved.x, 30, 1e-9);
}

TEST_F(BodyTest, PositiveYawTurnsClockwiseAndMovesFollowTheHeading) {
  World w = simtest::OpenWorld();
  Body body(w);
  Tick(body, [&] { Motion(body).Turn(90, 0); });
  EXPECT_NEAR(body.heading, -90, 1e-9);
  Tick(body, [&] { Motion(body).Move(UnitX); });
  // Heading -90 is world -y: the step went "right" of the first heading.
  EXPECT_NEAR(body.position.x, 500, 1e-9);
  EXPECT_NEAR(body.position.y, 470, 1e-9);
  EXPECT_FLOAT_EQ(Physics(body).GetAngular().yaw, 0);
}

TEST_F(BodyTest, StopCancelsTheTicksCommands) {
  World w = simtest::OpenWorld();
  Body body(w);
  Tick(body, [&] {
    Motion(body).Move(UnitX);
    Motion(body).Turn(30, 0);
    Motion(body).Stop();
  });
  EXPECT_NEAR(body.position.x, 500, 1e-9);
  EXPECT_NEAR(body.heading, 0, 1e-9);
}

TEST_F(BodyTest, LinearReadingIsHighWhenFreeAndLowWhenBlocked) {
  World w = simtest::OpenWorld();
  w.walls.push_back({{560, 0}, {560, 1000}, 16});
  Body body(w);
  zelk::body::physics::iRelative& physics = Physics(body);
  Vector3 v;
  physics.GetLinear(v);
  EXPECT_FLOAT_EQ(v.x, 0); // has not moved yet

  body.position = {400, 500};
  Tick(body, [&] { Motion(body).Move(UnitX); });
  physics.GetLinear(v);
  EXPECT_GE(v.x, 24);
  EXPECT_FALSE(physics.Collided());

  body.position = {530, 500}; // 6 units short of touching the wall
  Tick(body, [&] { Motion(body).Move(UnitX); });
  physics.GetLinear(v);
  EXPECT_LT(v.x, 24);
  EXPECT_TRUE(physics.Collided());

  // Turning or hopping on the spot keeps the reading of the last step.
  Tick(body, [&] { Motion(body).Turn(15, 0); });
  Vector3 after;
  physics.GetLinear(after);
  EXPECT_FLOAT_EQ(after.x, v.x);
  EXPECT_FLOAT_EQ(physics.GetAngular().yaw, 15);
  EXPECT_FALSE(physics.Collided());
}

TEST_F(BodyTest, ActHopsWithoutMovingAcross) {
  World w = simtest::OpenWorld();
  Body body(w);
  Tick(body, [&] { Motion(body).Act(); });
  EXPECT_GT(body.z, 0);
  EXPECT_NEAR(body.position.x, 500, 1e-9);
  Tick(body, [] {});
  EXPECT_EQ(body.z, 0);
}

Player Walker(std::vector<Point3> route, double speed, bool loop) {
  Player p;
  p.route = std::move(route);
  p.speed = speed;
  p.loop = loop;
  p.position = p.route[0];
  p.target = p.route.size() > 1 ? 1 : 0;
  return p;
}

TEST(Route, PassesWaypointsWithinOneTickAndLoops) {
  Player p = Walker({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, 15, true);
  StepAlongRoute(p); // 10 to the corner, 5 up
  EXPECT_NEAR(p.position.x, 10, 1e-9);
  EXPECT_NEAR(p.position.y, 5, 1e-9);
  EXPECT_NEAR(p.heading, 90, 1e-9);
  EXPECT_EQ(p.target, 2u);
  StepAlongRoute(p); // 5 to the end, then 10 of the way back to the start
  double back = 10 / std::sqrt(200.0);
  EXPECT_NEAR(p.position.x, 10 - 10 * back, 1e-9);
  EXPECT_NEAR(p.position.y, 10 - 10 * back, 1e-9);
  EXPECT_EQ(p.target, 0u);
}

TEST(Route, AnOpenRouteEndsAtItsLastWaypointAndADelayHoldsThePlayer) {
  Player p = Walker({{0, 0, 0}, {10, 0, 0}}, 4, false);
  p.delay = 2;
  StepAlongRoute(p);
  StepAlongRoute(p);
  EXPECT_EQ(p.position.x, 0);
  for (int i = 0; i < 10; ++i) StepAlongRoute(p);
  EXPECT_NEAR(p.position.x, 10, 1e-9);
  EXPECT_NEAR(p.position.y, 0, 1e-9);
}

TEST(Route, CoincidentWaypointsDoNotHang) {
  Player p = Walker({{5, 5, 0}, {5, 5, 0}, {5, 5, 0}}, 10, true);
  StepAlongRoute(p);
  EXPECT_NEAR(p.position.x, 5, 1e-9);
}

} // namespace
