// Which perceived entity the brain takes for the nearest player, seen from outside: the
// positions it asks the vision for, and the player it reports (or its wandering on).
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/brain_host.h"

namespace {

using brain_host::Host;
using Calls = std::vector<std::string>;

const float kLargest = std::numeric_limits<float>::max();
const float kInfinity = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Seen {
  const char* kind;
  PolarPosition where;
};

struct Case {
  const char* what;
  std::vector<Seen> seen;
  bool withNull;     // a null pointer at the end of the list
  Calls asked;       // the GetPosition calls, in order
  const char* found; // the "Player Found" line, or null when the brain wanders on
};

const PolarPosition kAhead100(0, 0, 100);
const PolarPosition kLeft100(0, -90, 100);
const PolarPosition kRight100(0, 90, 100);
const char* const kFoundAhead100 = "Player Found  p=1 .x=100.000000, .y=-0.000000, .z=-0.000000\n";

const Case kCases[] = {
    {"nothing in view", {}, false, {}, nullptr},
    {"only other kinds, the player's ancestors among them",
     {{"item", kAhead100},
      {"creature", kAhead100},
      {"object", kAhead100},
      {"entity", kAhead100},
      {"monster", kAhead100}},
     false,
     {},
     nullptr},
    {"a nearer non-player is not asked for",
     {{"item", PolarPosition(0, 0, 10)}, {"player", kAhead100}},
     false,
     {"GetPosition(#1)"},
     kFoundAhead100},
    {"a kind below player counts",
     {{"bot", kAhead100}},
     false,
     {"GetPosition(#0)"},
     kFoundAhead100},
    {"the nearest of several",
     {{"player", kLeft100}, {"player", PolarPosition(0, 0, 50)}, {"bot", kRight100}},
     false,
     {"GetPosition(#0)", "GetPosition(#1)", "GetPosition(#2)"},
     "Player Found  p=1 .x=50.000000, .y=-0.000000, .z=-0.000000\n"},
    {"a tie keeps the earlier one",
     {{"player", kLeft100}, {"player", kRight100}},
     false,
     {"GetPosition(#0)", "GetPosition(#1)"},
     "Player Found  p=1 .x=-0.000004, .y=100.000000, .z=-0.000000\n"},
    {"the largest float is never near",
     {{"player", PolarPosition(0, 0, kLargest)}},
     false,
     {"GetPosition(#0)"},
     nullptr},
    {"nor is infinity",
     {{"player", PolarPosition(0, 0, kInfinity)}},
     false,
     {"GetPosition(#0)"},
     nullptr},
    {"nor a distance that is not a number",
     {{"player", PolarPosition(0, 0, kNaN)}},
     false,
     {"GetPosition(#0)"},
     nullptr},
    {"a finite one after them wins",
     {{"player", PolarPosition(0, 0, kInfinity)},
      {"player", PolarPosition(0, 0, kLargest)},
      {"player", kAhead100}},
     false,
     {"GetPosition(#0)", "GetPosition(#1)", "GetPosition(#2)"},
     kFoundAhead100},
    {"a null entry is passed over",
     {{"player", kAhead100}},
     true,
     {"GetPosition(#0)"},
     kFoundAhead100},
};

// The cases run in one process, one brain each; the few wandering ticks among them stay
// within the first half of the wander cycle.
TEST(BrainDetectionTest, TheNearestPlayerIsTheOneFledFrom) {
  zelk::Architecture outer("Host");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Host host(outer);
    host.ImportAll();
    for (const Seen& s : c.seen) host.vision.See(s.kind, s.where);
    host.vision.withNull = c.withNull;

    testing::internal::CaptureStdout();
    Calls calls = host.Tick();
    const std::string out = testing::internal::GetCapturedStdout();

    Calls want = {"GetVisible"};
    want.insert(want.end(), c.asked.begin(), c.asked.end());
    if (c.found == nullptr) {
      want.insert(want.end(), {"Move(1,0,0)", "Turn(30,0)"});
      calls.resize(std::min(calls.size(), want.size()));
      EXPECT_EQ(calls, want);
      EXPECT_EQ(out, "");
      continue;
    }
    // A detection tick: no motion, the first away line and the five markers.
    EXPECT_EQ(calls.size(), want.size() + 6);
    calls.resize(std::min(calls.size(), want.size()));
    EXPECT_EQ(calls, want);
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), c.found);
    // End the flee, so that the next case starts from wandering.
    host.vision.seen.clear();
    host.vision.withNull = false;
    for (int i = 0; i < 40; ++i) host.Tick();
  }
}

} // namespace
