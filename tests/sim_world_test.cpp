// The simulated world and body: collisions, the physics readings, turning and route
// following.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "replay/replay.h"
#include "sim_support.h"
#include "support/temp_dir.h"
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
  static zelk::body::vision::iSpace& Space(Body& b) {
    return *dynamic_cast<zelk::body::vision::iSpace*>(b.Offer("space"));
  }
  static zelk::services::debug::iVisual& Debug(Body& b) {
    return *dynamic_cast<zelk::services::debug::iVisual*>(b.Offer("debug"));
  }
};

// How often `words` stand in `text`.
int Occurrences(const std::string& text, const std::string& words) {
  int n = 0;
  for (std::size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1))
    ++n;
  return n;
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kHuge = std::numeric_limits<float>::max();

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

// A step that passes an obstacle is pushed exactly when some point of its way comes
// within reach (the radius, and half a wall's thickness): a way clear by a hair is
// taken whole, one inside by a hair is not.
TEST(Sweep, AWayIsPushedExactlyWhenItComesWithinReach) {
  World w = simtest::OpenWorld();
  w.walls.push_back({{600, 400}, {600, 600}, 16}); // its face at x 592
  w.boxes.push_back({{300, 200}, {400, 260}, 64}); // its top at y 260
  struct Way {
    Vec2 from, delta;
  };
  const double offsets[] = {-1, -1e-6, -1e-8, 1e-8, 1e-6, 1}; // how far within reach
  for (double in : offsets) {
    const Way ways[] = {
        {{576 + in, 480}, {0, 30}},  // alongside the wall's face, going north
        {{585, 624 - in}, {30, 0}},  // over the wall's north end, going east
        {{330, 276 - in}, {30, 0}},  // along the box's top, going east
        {{350, 300}, {0, -24 - in}}, // straight at the box, ending short of it or not
    };
    for (const Way& way : ways) {
      Vec2 to;
      const StepResult r = w.Sweep(way.from, way.delta, 16, to);
      EXPECT_EQ(r.collided, in > 0) << "from " << way.from.x << ", " << way.from.y;
      if (!r.collided) {
        EXPECT_NEAR(r.moved.x, way.delta.x, 1e-9);
        EXPECT_NEAR(r.moved.y, way.delta.y, 1e-9);
      }
    }
  }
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

// Whatever a brain commands, each tick moves the body at most one step, and the body stays
// finite and inside the arena; a tick's turn reads as at most half a circle.
TEST_F(BodyTest, HostileCommandsKeepTheBodyFiniteAndInsideTheArena) {
  using Motion_ = zelk::body::motion::iRelative;
  World open = simtest::OpenWorld();
  // A body so small and fast that its substeps would jump a boundary of no thickness.
  World thin = simtest::OpenWorld();
  thin.walls.clear();
  thin.AddBoundary(0);
  thin.animats[0].radius = 0.01;
  thin.animats[0].speed = 1000;
  const struct {
    const char* what;
    World* world;
    std::function<void(Motion_&, int tick)> commands;
  } cases[] = {
      {"ten thousand moves a tick", &open,
       [](Motion_& m, int) {
         for (int i = 0; i < 10000; ++i) m.Move(UnitX);
       }},
      {"moves of the largest floats", &open,
       [](Motion_& m, int tick) {
         m.Move(Vector3(kHuge, tick % 2 ? -kHuge : kHuge, kHuge));
         m.Move(Vector3(-kHuge, kHuge, 0));
       }},
      {"non-finite moves between sound ones", &open,
       [](Motion_& m, int) {
         m.Move(Vector3(kInf, 0, 0));
         m.Move(UnitX);
         m.Move(Vector3(kNaN, 1, 0));
         m.Move(Vector3(0, -kInf, kNaN));
       }},
      {"turns of the largest float, then a move", &open,
       [](Motion_& m, int) {
         for (int i = 0; i < 1000; ++i) m.Turn(kHuge, -kHuge);
         m.Move(UnitX);
       }},
      {"a spin of ten thousand small turns and moves", &open,
       [](Motion_& m, int) {
         for (int i = 0; i < 10000; ++i) {
           m.Turn(7, 0);
           m.Move(Vector3(1, 0.5f, 0));
         }
       }},
      {"moves cancelled by Stop and given again", &open,
       [](Motion_& m, int) {
         for (int i = 0; i < 5000; ++i) {
           m.Move(NegUnitX);
           if (i % 3 == 0) m.Stop();
         }
       }},
      {"a tiny fast body runs at the edge", &thin,
       [](Motion_& m, int tick) {
         m.Turn(tick % 7 == 0 ? 45.0f : 0.0f, 0);
         m.Move(UnitX);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World& w = *c.world;
    Body body(w);
    testing::internal::CaptureStderr();
    for (int tick = 0; tick < 40; ++tick) {
      const Vec2 before = body.position;
      Tick(body, [&] { c.commands(Motion(body), tick); });
      ASSERT_TRUE(std::isfinite(body.position.x) && std::isfinite(body.position.y)) << tick;
      ASSERT_TRUE(body.position.x >= 0 && body.position.x <= w.width) << body.position.x;
      ASSERT_TRUE(body.position.y >= 0 && body.position.y <= w.depth) << body.position.y;
      ASSERT_LE((body.position - before).Length(), w.animats[0].speed * (1 + 1e-9)) << tick;
      ASSERT_TRUE(std::isfinite(body.heading));
      const float turned = Physics(body).GetAngular().yaw;
      ASSERT_TRUE(turned >= -180 && turned <= 180) << turned;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // However many ticks and calls, each kind of warning at most once.
    for (const char* kind : {"non-finite direction", "non-finite angle", "more than one step"})
      EXPECT_LE(Occurrences(err, kind), 1) << err;
  }
}

// A call with a non-finite argument changes nothing, is not recorded, and warns once a run
// whatever the number of calls; the sound calls of the same tick still count.
TEST_F(BodyTest, NonFiniteArgumentsAreRefusedWithOneWarning) {
  const struct {
    const char* what;
    std::function<void(Body&)> call;
    const char* warning;
  } cases[] = {
      {"Move", [](Body& b) { Motion(b).Move(Vector3(kInf, 0, 0)); },
       "Move(inf, 0, 0) has a non-finite direction; the body ignores such calls"},
      {"Turn", [](Body& b) { Motion(b).Turn(kNaN, 0); }, "Turn(nan, 0) has a non-finite angle"},
      {"Turn's pitch", [](Body& b) { Motion(b).Turn(30, -kInf); },
       "Turn(30, -inf) has a non-finite angle"},
      {"DrawLine", [](Body& b) { Debug(b).DrawLine(UnitX, Vector3(0, kNaN, 0), 1); },
       "DrawLine from (1, 0, 0) to (0, nan, 0) is not finite"},
      {"DrawPoint", [](Body& b) { Debug(b).DrawPoint(Vector3(0, 0, kInf), 2); },
       "DrawPoint at (0, 0, inf) is not finite"},
      {"GetFreeDistance",
       [](Body& b) { EXPECT_EQ(Space(b).GetFreeDistance(Angles(0, kInf, 0)), 0); },
       "GetFreeDistance(0, inf, 0) has a non-finite angle; it is answered with 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w = simtest::OpenWorld();
    Body body(w);
    testing::internal::CaptureStderr();
    for (int tick = 0; tick < 3; ++tick)
      Tick(body, [&] {
        c.call(body);
        c.call(body);
        EXPECT_TRUE(body.commands.empty());
        EXPECT_TRUE(body.lines.empty() && body.points.empty());
      });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Warning: tick 0: the brain's " + std::string(c.warning), 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(body.position.x, 500);
    EXPECT_EQ(body.position.y, 500);
    EXPECT_EQ(body.heading, 0);
  }
  // The sound calls of a tick with a refused one still count.
  World w = simtest::OpenWorld();
  Body body(w);
  testing::internal::CaptureStderr();
  Tick(body, [&] {
    Motion(body).Move(Vector3(kNaN, 0, 0));
    Motion(body).Turn(90, 0);
    Motion(body).Move(UnitX);
  });
  testing::internal::GetCapturedStderr();
  EXPECT_NEAR(body.position.x, 530, 1e-9); // the step goes the way the tick began facing
  EXPECT_NEAR(body.heading, -90, 1e-9);
  ASSERT_EQ(body.commands.size(), 2u);
}

// Moves add up to one step: two moves ahead go one step, a move ahead and one to the left
// go one step between them, and the warning comes once.
TEST_F(BodyTest, ATicksMovesAddUpToAtMostOneStep) {
  World w = simtest::OpenWorld();
  Body body(w);
  testing::internal::CaptureStderr();
  Tick(body, [&] {
    Motion(body).Move(UnitX);
    Motion(body).Move(UnitX);
  });
  EXPECT_NEAR(body.position.x, 530, 1e-9);
  Tick(body, [&] {
    Motion(body).Move(UnitX);
    Motion(body).Move(Vector3(0, 1, 0));
  });
  EXPECT_NEAR(body.position.x, 530 + 30 / std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(body.position.y, 500 + 30 / std::sqrt(2.0), 1e-9);
  Tick(body, [&] {
    Motion(body).Move(UnitX);
    Motion(body).Move(NegUnitX); // they cancel
  });
  EXPECT_NEAR(body.position.x, 530 + 30 / std::sqrt(2.0), 1e-9);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Warning: tick 0: the brain's moves add up to 60 units, more than one step of 30; "
                 "the body takes one step a tick and ignores the rest (said once a run)\n");
  EXPECT_EQ(body.Refused(Body::Refusal::kLongStep), 2);
}

// One Move in any direction is one whole step, never taken for more: the direction's
// length is worked out in double precision, so its rounding stays within the tolerance.
TEST_F(BodyTest, OneMoveOffTheAxesIsOneStepAndNoWarning) {
  World w = simtest::OpenWorld();
  Body body(w);
  testing::internal::CaptureStderr();
  for (int i = 1; i < 400; ++i) {
    const float a = static_cast<float>(i) * 0.0157f, b = 1.7f - static_cast<float>(i) * 0.0043f;
    const Vec2 before = body.position;
    Tick(body, [&] { Motion(body).Move(Vector3(a, b, 0.25f)); });
    EXPECT_NEAR((body.position - before).Length(), 30, 1e-6) << i;
    body.position = before; // the open arena's middle every time
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(body.Refused(Body::Refusal::kLongStep), 0);
}

// The whole program with a brain that abuses its body: the run goes on to its end, each
// kind of abuse is one warning line however often it comes, and the replay keeps the
// animat inside the arena.
TEST(HostileBrain, TheRunGoesOnWithOneWarningAKindAndTheAnimatInTheArena) {
  const struct {
    const char* how;
    std::vector<const char*> warnings;
  } cases[] = {
      {"moves", {"the brain's moves add up to 300000 units, more than one step of 30"}},
      {"infinite",
       {"Move(inf, 0, 0) has a non-finite direction", "Turn(nan, 0) has a non-finite angle",
        "DrawLine from (0, 0, 0) to (inf, 0, 0) is not finite",
        "DrawPoint at (0, nan, 0) is not finite",
        "GetFreeDistance(0, inf, 0) has a non-finite angle"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TempDir dir;
    const simtest::Outcome run =
        simtest::RunSim(dir.path().string(), std::string("--brain ") + ZELK_HOSTILE_BRAIN_LIBRARY +
                                                 " --module Hostile --brain-dir f/" + c.how +
                                                 " --ticks 20 --quiet --replay r.html");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Occurrences(run.err, "Warning: "), static_cast<int>(c.warnings.size())) << run.err;
    for (const char* warning : c.warnings) EXPECT_EQ(Occurrences(run.err, warning), 1) << run.err;
    const auto replay = DecodeReplay(simtest::ReadFile((dir.path() / "r.html").string()));
    const double width = replay["world"]["width"], depth = replay["world"]["depth"];
    ASSERT_EQ(replay["frames"].size(), 20u);
    for (const auto& frame : replay["frames"]) {
      const double x = frame["x"], y = frame["y"];
      ASSERT_TRUE(x >= 0 && x <= width && y >= 0 && y <= depth) << x << ", " << y;
    }
  }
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
