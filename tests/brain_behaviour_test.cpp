// The brain's behaviour tick by tick: wandering, detecting a player, fleeing, and the
// state that each brain of one library keeps for itself.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/brain_host.h"

namespace {

using brain_host::Host;
using brain_host::Then;
using brain_host::Turns;
using Calls = std::vector<std::string>;
using ::testing::HasSubstr;

std::string Captured(Host& host, Calls* calls = nullptr) {
  testing::internal::CaptureStdout();
  Calls made = host.Tick();
  if (calls != nullptr) *calls = made;
  return testing::internal::GetCapturedStdout();
}

TEST(BrainBehaviourTest, WandersInTwoCirclesAndTracesEachCycle) {
  zelk::Architecture outer("Host");
  Host host(outer);
  host.ImportAll();
  host.vision.See("item", PolarPosition(0, 0, 10)); // seen, but no player
  for (int i = 1; i <= 48; ++i) {
    Calls calls;
    const std::string out = Captured(host, &calls);
    const bool firstHalf = (i - 1) % 24 < 12;
    EXPECT_EQ(calls, Then({"GetVisible", "Move(1,0,0)", firstHalf ? "Turn(30,0)" : "Turn(-30,0)"}))
        << "tick " << i;
    EXPECT_EQ(out, i % 24 == 0 ? "LoopCounter = 24 p = 0\n" : "") << "tick " << i;
  }
}

// A flee, tick by tick: the player ahead stays in view all the while and does not
// restart it; the first tick after it detects the player again.
TEST(BrainBehaviourTest, FleesFortyTicksTurningThenMoving) {
  zelk::Architecture outer("Host");
  Host host(outer);
  host.ImportAll();
  host.vision.See("player", PolarPosition(0, 0, 100));

  Calls calls;
  EXPECT_EQ(Captured(host, &calls), "Player Found  p=1 .x=100.000000, .y=-0.000000, .z=-0.000000\n"
                                    "     mxvAway1 p=1 .x=-0.000000, .y=0.000000, .z=80.000000\n"
                                    "     mxvAway2 p=1 .x=-192.000000, .y=0.000000, .z=80.000000\n"
                                    "     Turn CCW=0  Deg. To Turn=180.000000\n");
  // No motion on the detection tick; the away line runs from the unit away direction to
  // the previous end point, (0, 0, 0) before the first detection.
  EXPECT_EQ(calls, Then({"GetVisible", "GetPosition(#0)", "DrawLine(-1,0,0>0,0,0;1)"}));

  const std::string away = "DrawLine(-0,0,80>-192,0,80;1)";
  for (int i = 1; i <= 40; ++i) {
    EXPECT_EQ(Captured(host, &calls), "") << "flee tick " << i;
    Calls expected = {"GetVisible", "GetPosition(#0)"};
    if (i <= 12) {
      expected.push_back("Turn(-15,0)");
    } else {
      // The countdown is 28 on the first moving tick: even acts, odd moves.
      expected.insert(expected.end(), {"GetLinear", "GetAngular"});
      expected.push_back((40 - i + 1) % 2 == 0 ? "Act()" : "Move(1,0,0)");
    }
    expected.push_back(away);
    EXPECT_EQ(calls, Then(expected)) << "flee tick " << i;
  }

  // The flee is over: the same player gives a new detection, whose first away line
  // ends where the last one did.
  EXPECT_THAT(Captured(host, &calls), HasSubstr("Player Found  p=1"));
  EXPECT_EQ(calls, Then({"GetVisible", "GetPosition(#0)", "DrawLine(-1,0,0>-192,0,80;1)"}));
}

struct Sighting {
  const char* what;
  PolarPosition where; // as the vision reports it
  const char* trace;   // the four detection lines
  int steps;           // flee ticks spent turning
  float lastStep;      // the last turn's size, in the sense of the flee
  bool ccw;
};

// The positions come from the vision's polar report, so they carry its rounding: a
// player "straight to the left" lies 4e-6 behind the body's y axis, one "straight above"
// 2e-6 off the vertical.
const Sighting kSightings[] = {
    {"ahead (100, 0, 0)", PolarPosition(0, 0, 100),
     "Player Found  p=1 .x=100.000000, .y=-0.000000, .z=-0.000000\n"
     "     mxvAway1 p=1 .x=-0.000000, .y=0.000000, .z=80.000000\n"
     "     mxvAway2 p=1 .x=-192.000000, .y=0.000000, .z=80.000000\n"
     "     Turn CCW=0  Deg. To Turn=180.000000\n",
     12, 15, false},
    {"left (0, 100, 0)", PolarPosition(0, -90, 100),
     "Player Found  p=1 .x=-0.000004, .y=100.000000, .z=-0.000000\n"
     "     mxvAway1 p=1 .x=0.000000, .y=-0.000000, .z=80.000000\n"
     "     mxvAway2 p=1 .x=0.000008, .y=-192.000000, .z=80.000000\n"
     "     Turn CCW=1  Deg. To Turn=90.000000\n",
     6, 15, true},
    {"(3, 4, 0)", PolarPosition(0, -53.1301024f, 5),
     "Player Found  p=1 .x=3.000000, .y=4.000000, .z=-0.000000\n"
     "     mxvAway1 p=1 .x=-0.000000, .y=-0.000000, .z=80.000000\n"
     "     mxvAway2 p=1 .x=-115.199997, .y=-153.600006, .z=80.000000\n"
     "     Turn CCW=1  Deg. To Turn=126.869896\n",
     9, 6.86989594f, true},
    // Worked out in single precision throughout, the turn would be 170.600006.
    {"9.4 degrees to the left", PolarPosition(0, -9.40000057f, 100),
     "Player Found  p=1 .x=98.657211, .y=16.332598, .z=-0.000000\n"
     "     mxvAway1 p=1 .x=-0.000000, .y=-0.000000, .z=80.000000\n"
     "     mxvAway2 p=1 .x=-189.421860, .y=-31.358591, .z=80.000000\n"
     "     Turn CCW=1  Deg. To Turn=170.599991\n",
     12, 5.59999084f, true},
    {"behind (-100, 0, 0)", PolarPosition(0, -180, 100),
     "Player Found  p=1 .x=-100.000000, .y=-0.000009, .z=-0.000000\n"
     "     mxvAway1 p=1 .x=0.000000, .y=0.000000, .z=80.000000\n"
     "     mxvAway2 p=1 .x=192.000000, .y=0.000017, .z=80.000000\n"
     "     Turn CCW=0  Deg. To Turn=180.000000\n",
     12, 15, false},
    {"above (0, 0, 50)", PolarPosition(-90, 0, 50),
     "Player Found  p=1 .x=-0.000002, .y=0.000000, .z=50.000000\n"
     "     mxvAway1 p=1 .x=0.000000, .y=-0.000000, .z=80.000000\n"
     "     mxvAway2 p=1 .x=192.000000, .y=-0.000000, .z=80.000000\n"
     "     Turn CCW=0  Deg. To Turn=180.000000\n",
     12, 15, false},
    // So close above that the away direction is shorter than 1e-8 and stays unscaled:
    // the away line has length 0.
    {"just above (0, 0, 0.001)", PolarPosition(-90, 0, 0.001f),
     "Player Found  p=1 .x=-0.000000, .y=0.000000, .z=0.001000\n"
     "     mxvAway1 p=1 .x=0.000000, .y=-0.000000, .z=80.000000\n"
     "     mxvAway2 p=1 .x=0.000000, .y=-0.000000, .z=80.000000\n"
     "     Turn CCW=0  Deg. To Turn=180.000000\n",
     12, 15, false},
};

TEST(BrainBehaviourTest, DetectionsWorkOutTheTurnAway) {
  zelk::Architecture outer("Host");
  for (const Sighting& s : kSightings) {
    SCOPED_TRACE(s.what);
    Host host(outer); // a new brain: no earlier away line
    host.ImportAll();
    host.vision.See("player", s.where);
    EXPECT_EQ(Captured(host), s.trace);

    host.vision.seen.clear();
    std::vector<float> turns;
    for (int i = 0; i < 40; ++i) {
      host.Tick();
      turns.insert(turns.end(), Turns().begin(), Turns().end());
    }
    // Only the turning phase turns: the body runs free in the moving phase.
    ASSERT_EQ(turns.size(), static_cast<size_t>(s.steps));
    const float sense = s.ccw ? 1.0f : -1.0f;
    for (int i = 0; i + 1 < s.steps; ++i) EXPECT_EQ(turns[i], 15 * sense) << "step " << i;
    EXPECT_FLOAT_EQ(turns.back(), s.lastStep * sense);
    // The flee has ended and wandering resumes.
    EXPECT_EQ(host.Tick(), Then({"GetVisible", "Move(1,0,0)", "Turn(30,0)"}));
  }
}

struct Reading {
  const char* what;
  PolarPosition player;
  int turningTicks;
  float linearX;
  Calls extraTurn;
};

TEST(BrainBehaviourTest, ASlowBodyTurnsFurtherWhileFleeing) {
  const Reading readings[] = {
      {"24 is fast enough", PolarPosition(0, 0, 100), 12, 24, {}},
      {"23.9 turns clockwise", PolarPosition(0, 0, 100), 12, 23.9f, {"Turn(-5,0)"}},
      {"23.9 turns counter-clockwise", PolarPosition(0, -90, 100), 6, 23.9f, {"Turn(5,0)"}},
  };
  zelk::Architecture outer("Host");
  for (const Reading& r : readings) {
    SCOPED_TRACE(r.what);
    Host host(outer);
    host.ImportAll();
    host.vision.See("player", r.player);
    testing::internal::CaptureStdout();
    host.Tick(); // detection
    testing::internal::GetCapturedStdout();
    host.vision.seen.clear();
    for (int i = 0; i < r.turningTicks; ++i) host.Tick();
    host.physics.linear = Vector3(r.linearX, 0, 0);
    // The extra turn comes after the readings and before the tick's action, which
    // alternates from Act() on the first moving tick.
    for (const char* action : {"Act()", "Move(1,0,0)"}) {
      Calls want = {"GetVisible", "GetLinear", "GetAngular"};
      want.insert(want.end(), r.extraTurn.begin(), r.extraTurn.end());
      want.push_back(action);
      want.push_back(r.player.yaw == 0 ? "DrawLine(-0,0,80>-192,0,80;1)"
                                       : "DrawLine(0,-0,80>8.39259e-06,-192,80;1)");
      EXPECT_EQ(host.Tick(), Then(want));
    }
  }
}

struct Ticked {
  Calls calls;
  std::string out;
};

Ticked TickOnce(Host& host) {
  Ticked t;
  t.out = Captured(host, &t.calls);
  return t;
}

// Two brains of one loaded library, ticked in turn, each wander as a lone brain does,
// also while the other flees; the one that fled takes up its own cycle where it left it.
TEST(BrainBehaviourTest, BrainsOfOneLibraryKeepTheirOwnWanderCycleAndFlee) {
  zelk::Architecture outer("Host");
  std::vector<Ticked> lone;
  {
    Host host(outer);
    host.ImportAll();
    for (int i = 0; i < 72; ++i) lone.push_back(TickOnce(host));
  }

  Host first(outer);
  Host second(outer);
  first.ImportAll();
  second.ImportAll();
  size_t firstAt = 0;
  size_t secondAt = 0;
  auto wandersAlone = [&lone](Host& host, size_t& at, const char* who) {
    const Ticked t = TickOnce(host);
    EXPECT_EQ(t.calls, lone[at].calls) << who << " brain, wander tick " << at;
    EXPECT_EQ(t.out, lone[at].out) << who << " brain, wander tick " << at;
    ++at;
  };
  for (int i = 0; i < 5; ++i) wandersAlone(first, firstAt, "first");
  for (int i = 0; i < 20; ++i) {
    wandersAlone(first, firstAt, "first");
    wandersAlone(second, secondAt, "second");
  }

  first.vision.See("player", PolarPosition(0, 0, 100));
  EXPECT_THAT(TickOnce(first).out, HasSubstr("Player Found"));
  first.vision.seen.clear();
  const std::string away = "DrawLine(-0,0,80>-192,0,80;1)";
  for (int i = 1; i <= 40; ++i) {
    wandersAlone(second, secondAt, "second");
    const Calls fleeing = TickOnce(first).calls;
    ASSERT_GE(fleeing.size(), 6u);
    EXPECT_EQ(fleeing[fleeing.size() - 6], away) << "flee tick " << i; // then the markers
  }
  for (int i = 0; i < 10; ++i) {
    wandersAlone(first, firstAt, "first");
    wandersAlone(second, secondAt, "second");
  }
}

// An interface that the tick needs but was never imported stops the tick with an
// exception naming it; what the tick had done by then stays done.
TEST(BrainBehaviourTest, AMissingInterfaceStopsTheTickAndKeepsItsState) {
  zelk::Architecture outer("Host");
  Host host(outer);
  auto failure = [&host](Calls* calls) -> std::string {
    try {
      host.Tick();
    } catch (const zelk::HostError& e) {
      *calls = brain_host::Log();
      EXPECT_EQ(e.cause, zelk::HostError::Cause::kFramework);
      return e.file + ": " + e.message;
    }
    return "";
  };
  Calls calls;
  EXPECT_EQ(failure(&calls), "module: Component QuorlBrain has no interface 'visual'.");
  EXPECT_TRUE(calls.empty());

  ASSERT_TRUE(host.brain->Import("visual", &host.vision));
  EXPECT_EQ(failure(&calls), "module: Component QuorlBrain has no interface 'motion'.");
  EXPECT_EQ(calls, Calls({"GetVisible"}));

  // A detection without debug drawing: the flee is set up as far as the first away
  // line, so no turn has been worked out and no trace is written.
  ASSERT_TRUE(host.brain->Import("motion", &host.motion));
  host.vision.See("player", PolarPosition(0, 0, 100));
  testing::internal::CaptureStdout();
  EXPECT_EQ(failure(&calls), "module: Component QuorlBrain has no interface 'debug'.");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(calls, Calls({"GetVisible", "GetPosition(#0)"}));

  // The flee is on, with nothing to turn: it moves at once, which needs physics, and
  // its away line is the unit away direction that the failed tick had reached.
  ASSERT_TRUE(host.brain->Import("debug", &host.debug));
  EXPECT_EQ(failure(&calls), "module: Component QuorlBrain has no interface 'physics'.");
  EXPECT_EQ(calls, Calls({"GetVisible", "GetPosition(#0)"}));
  // That tick did not count down: the next one is still the flee's first, at 40.
  ASSERT_TRUE(host.brain->Import("physics", &host.physics));
  EXPECT_EQ(host.Tick(), Then({"GetVisible", "GetPosition(#0)", "GetLinear", "GetAngular", "Act()",
                               "DrawLine(-1,0,0>0,0,0;1)"}));
  EXPECT_EQ(host.Tick()[4], "Move(1,0,0)");
}

} // namespace
