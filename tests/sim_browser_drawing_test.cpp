// What the replay page draws, looked at in a real browser (headless Chromium through the
// DevTools protocol): the field of view by the simulator's own rule, the timeline's
// bands, marks and plots, another brain's drawings, names shown as text.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "replay/replay.h"
#include "sim_support.h"
#include "support/replay_browser.h"
#include "world/body.h"
#include "world/world_file.h"

using nlohmann::json;

namespace {

using namespace replaytest;

// A wall straight ahead of the animat, and a box to its left: the field of view is
// drawn up to them and not behind them.
TEST_F(BrowserTest, TheFieldOfViewStopsAtWallsAndBoxes) {
  dir.Write("walled.xml", R"(<world name="walled" ticks="2">
  <arena width="1000" depth="600" wall="16"/>
  <wall x1="500" y1="200" x2="500" y2="400" thickness="16"/>
  <box x1="400" y1="400" x2="460" y2="440" height="64"/>
  <animat x="300" y="300" heading="0" radius="16" speed="30" range="650" fov="100"/>
</world>)");
  std::string url = Record("--world walled.xml");
  auto b = Open(url);
  Image shot(b->Screenshot());
  auto at = [&](double x, double y) { return Screen(*b, x, y); };
  // The wall's far half: the field of view ends at its centre line, as sight does.
  auto [wx, wy] = at(505, 300);
  EXPECT_TRUE(Is(shot, wx, wy, kWall));
  struct Case {
    double x, y;
    bool seen;
  } cases[] = {
      {420, 300, true},                    // between the animat and the wall
      {700, 300, false},                   // behind the wall
      {700, 250, false}, {750, 560, true}, // past the wall's end
      {597, 568, false},                   // behind the box
      {300, 520, false},                   // outside the angle of view
      {620, 120, true},                    // below the wall's other end
  };
  for (const Case& c : cases) {
    auto [x, y] = at(c.x, c.y);
    EXPECT_TRUE(Is(shot, x, y, c.seen ? kSeenFloor : kFloor, 10)) << c.x << ", " << c.y;
  }
}

// The smallest arena that the loader accepts is one that the page draws: every frame
// draws, and zoomed in as far as the page goes, the arena fills the view.
TEST_F(BrowserTest, TheSmallestArenaIsDrawnOnEveryFrame) {
  dir.Write("tiny.xml", R"(<world name="tiny" ticks="40">
  <arena width="1" depth="1" wall="0"/>
  <animat x="0.5" y="0.5" radius="0.1" speed="0.05" range="2"/>
</world>)");
  std::string url = Record("--world tiny.xml");
  ASSERT_EQ(replay["world"]["width"], 1);
  ASSERT_EQ(replay["world"]["depth"], 1);
  auto b = Open(url);
  ExpectArenaInside(*b, Rect(*b, "arena"));
  for (int t = 0; t < 40; ++t)
    EXPECT_NO_THROW(b->Eval("zelkReplay.frame(" + std::to_string(t) + ")"));
  auto [cx, cy] = Screen(*b, 0.5, 0.5);
  for (int i = 0; i < 20; ++i) b->Wheel(cx, cy, -500); // as far in as the page zooms
  EXPECT_NEAR(b->Eval("zelkReplay.camera().s / zelkReplay.camera().fit").get<double>(), 64, 1e-6);
  const json view = Rect(*b, "view");
  auto [left, top] = Screen(*b, 0, 1);
  auto [right, bottom] = Screen(*b, 1, 0);
  EXPECT_LE(left, view[0].get<double>());
  EXPECT_GE(right, view[2].get<double>());
  EXPECT_LE(top, view[1].get<double>());
  EXPECT_GE(bottom, view[3].get<double>());
}

// The page works out the field of view itself; its rule must be the simulator's.
TEST_F(BrowserTest, ThePagesVisionRuleAgreesWithTheSimulators) {
  std::string url = Record();
  auto b = Open(url);
  simtest::LoadShippedTaxonomy();
  zelk::sim::World world = zelk::sim::LoadWorldText(zelk::sim::DefaultWorldText(), "default world",
                                                    zelk::sim::TaxonomyKinds());
  world.players.resize(1);
  zelk::sim::Body body(world);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> across(0, 1600), down(0, 1200), turn(-180, 180),
      ahead(-70, 70), far(0, 800), near(-900, 900);
  json cases = json::array();
  std::vector<bool> expected;
  int seen = 0;
  for (int i = 0; i < 3000; ++i) {
    body.position = {across(random), down(random)};
    body.heading = turn(random);
    body.z = i % 3 == 0 ? 16 : 0;
    // Half of the targets near the field of view, where range, angle and cover decide.
    double a = (body.heading + ahead(random)) * M_PI / 180, d = far(random);
    zelk::sim::Point3 target{body.position.x + (i % 2 ? std::cos(a) * d : near(random)),
                             body.position.y + (i % 2 ? std::sin(a) * d : near(random)),
                             i % 5 == 0 ? 30.0 : 0.0};
    world.players[0].position = target;
    expected.push_back(body.Sees(0));
    seen += expected.back();
    cases.push_back(
        {{body.position.x, body.position.y, body.z, body.heading}, {target.x, target.y, target.z}});
  }
  ASSERT_GT(seen, 300);
  ASSERT_LT(seen, 2700);
  json got =
      b->Eval("(" + cases.dump() + ").map(function (c) { return zelkReplay.sees(c[0], c[1]); })");
  ASSERT_EQ(got.size(), expected.size());
  int differ = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (got[i].get<bool>() != expected[i]) {
      if (++differ <= 5) ADD_FAILURE() << "case " << i << ": " << cases[i].dump();
    }
  EXPECT_EQ(differ, 0);
}

// The timeline, the whole run at a glance: the band row along its top (2 to 14 px) in the
// colour of each tick's phase, the events row under it (18 to 28 px) with a mark where the
// brain detects a player and where a step collides, and the plot of the linear reading
// with its threshold drawn between the readings above and below it.
TEST_F(BrowserTest, TheTimelineShowsPhasesEventsAndTheReadingsThreshold) {
  std::string url = Record();
  auto b = Open(url); // the cursor at the far left, out of the way
  Image shot(b->Screenshot());
  const json& frames = replay["frames"];
  const json r = Rect(*b, "timeline");
  const double left = r[0], top = r[1], width = r[2].get<double>() - left;
  const double n = static_cast<double>(frames.size());
  // The pixel column of a tick's mark, and of the band that shows its phase (a column
  // shows the ticks from i * n / width on, one at least).
  auto column = [&](std::size_t t) { return left + std::floor(t * width / n); };
  auto band = [&](std::size_t t) {
    int i = 0;
    while (std::max(std::floor(i * n / width) + 1, std::floor((i + 1) * n / width)) <= t) ++i;
    return left + i;
  };

  std::size_t detect = 0;
  while (frames[detect]["phase"] != "detect") ++detect;
  ASSERT_LT(detect + 60, frames.size());
  ASSERT_EQ(frames[detect + 60]["phase"], "wander");
  ASSERT_GT(band(detect), left + 100) << "under the row names";
  const struct {
    std::size_t tick;
    Colour colour;
  } bands[] = {
      {detect, {0xe6, 0x9f, 0x00}},      // the detection
      {detect + 3, {0xf4, 0xa5, 0x82}},  // the flee turning away
      {detect + 30, {0xb2, 0x18, 0x2b}}, // the flee running
      {detect + 60, {0xc7, 0xe9, 0xc0}}, // wandering again
  };
  for (const auto& expected : bands)
    EXPECT_TRUE(Is(shot, band(expected.tick), top + 8, expected.colour, 8))
        << "tick " << expected.tick;
  EXPECT_TRUE(Is(shot, column(detect), top + 23, Colour{0xe6, 0x9f, 0x00}, 8));
  std::size_t collides = detect;
  while (collides < frames.size() && frames[collides]["collided"] != 1) ++collides;
  ASSERT_LT(collides, frames.size());
  EXPECT_TRUE(Is(shot, column(collides), top + 26, Colour{0, 0, 0}, 40)) << "tick " << collides;
  EXPECT_FALSE(Is(shot, column(detect + 60), top + 26, Colour{0, 0, 0}, 40));

  // The threshold: the dashed row of its colour.
  const Colour threshold{0xd5, 0x5e, 0x00};
  int line = -1, most = 0;
  for (int y = static_cast<int>(top); y < static_cast<int>(r[3].get<double>()); ++y) {
    int count = 0;
    for (int x = static_cast<int>(left); x < static_cast<int>(left + width); ++x)
      count += Is(shot, x, y, threshold, 16);
    if (count > most) {
      most = count;
      line = y;
    }
  }
  ASSERT_GT(most, width / 3) << "no threshold line";
  // The plot's colour, faint where it falls between two pixel rows.
  auto plotted = [&](double x, int from, int to) {
    for (int y = from; y <= to; ++y) {
      const unsigned char* p =
          &shot.rgba[(static_cast<std::size_t>(y) * shot.width + static_cast<int>(x)) * 4];
      if (p[2] - p[0] > 40) return true;
    }
    return false;
  };
  // Readings either side of 24, and close to it.
  auto reading = [&](double from, double to) {
    std::size_t t = 0;
    while (t < frames.size() && !(frames[t]["linear"] > from && frames[t]["linear"] < to)) ++t;
    return t;
  };
  const std::size_t above = reading(24, 30), below = reading(20, 24);
  ASSERT_LT(above, frames.size()) << "no reading just above 24";
  ASSERT_LT(below, frames.size()) << "no reading just below 24";
  EXPECT_TRUE(plotted(band(above), line - 6, line - 1)) << "tick " << above;
  EXPECT_FALSE(plotted(band(above), line + 1, line + 6)) << "tick " << above;
  EXPECT_TRUE(plotted(band(below), line + 1, line + 6)) << "tick " << below;
  EXPECT_FALSE(plotted(band(below), line - 6, line - 1)) << "tick " << below;
}

// A brain of another kind: the page shows its commands, its line and its point (in their
// styles' colours, where its body put them) and what it printed, and makes up no phase,
// flee or threshold for it.
TEST_F(BrowserTest, AnotherBrainsCommandsDrawingsAndTraceShowWithNothingMadeUpForIt) {
  // Served under the QuorlBrain's module name, it is still itself.
  std::string url = Record("--brain " ZELK_SKETCH_BRAIN_LIBRARY " --ticks 40");
  ASSERT_EQ(replay["brain"],
            json::parse(R"({"module":"QuorlBrain","label":"Sketcher","phases":false})"));
  auto b = Open(url + "#tick=12");
  EXPECT_EQ(Text(*b, "phase"), "no phase");
  EXPECT_EQ(Text(*b, "inferred"),
            "Phases are read only for the QuorlBrain; this brain is Sketcher.");
  EXPECT_EQ(Text(*b, "trace"), "Sketcher: tick 12");
  EXPECT_EQ(Text(*b, "cmd"), "move ahead, turn 10.00");
  EXPECT_EQ(b->Eval("document.getElementById('countdown-row').hidden"), true);
  const std::string legend = Text(*b, "legend");
  EXPECT_NE(legend.find("style 0"), std::string::npos) << legend;
  EXPECT_NE(legend.find("style 2"), std::string::npos) << legend;

  // Closer, the camera on the animat.
  b->Press("f");
  for (int i = 0; i < 5; ++i) b->Press("+");
  Image shot(b->Screenshot());
  const json& f = replay["frames"][12];
  const double x = f["x"], y = f["y"], h = f["h"].get<double>() * M_PI / 180;
  const double c = std::cos(h), s = std::sin(h);
  auto [lx, ly] = Screen(*b, x + 60 * c, y + 60 * s);                   // on the line
  auto [px, py] = Screen(*b, x + 40 * c - 40 * s, y + 40 * s + 40 * c); // the point
  // (The pixel that holds a point, whose centre lies half a pixel on.)
  EXPECT_TRUE(Is(shot, lx - 0.5, ly - 0.5, Colour{0x00, 0x9e, 0x73}, 40)) << lx << ", " << ly;
  EXPECT_TRUE(Is(shot, px - 0.5, py - 0.5, Colour{0x56, 0xb4, 0xe9}, 40)) << px << ", " << py;

  // The first tick's reading, 0, is a number, not the QuorlBrain's "blocked".
  b->Press("Home");
  EXPECT_EQ(Text(*b, "linear"), "0.0 (no step yet)");
}

// The paths long past are drawn once and kept as pictures.  However a tick is reached,
// opened at it, jumped to far ahead and stepped back to, or played on to, the arena
// looks the same:
// every step taken before the tick, and not one still to come.  A walker zigzags across
// the arena, one unit a tick, for longer than the run, while the animat stays in a pen
// of its own; the page is looked at on a HiDPI screen, where its paths are sharp.
TEST_F(BrowserTest, PathsLookTheSameHoweverTheTickIsReached) {
  std::string route;
  for (int row = 0; row < 39; ++row) {
    const int y = 420 + 20 * row, from = row % 2 ? 1200 : 100, to = row % 2 ? 100 : 1200;
    route += "<waypoint x=\"" + std::to_string(from) + "\" y=\"" + std::to_string(y) + "\"/>";
    route += "<waypoint x=\"" + std::to_string(to) + "\" y=\"" + std::to_string(y) + "\"/>";
  }
  dir.Write("zigzag.xml", R"(<world name="zigzag" ticks="40000">
  <arena width="1600" depth="1200" wall="16"/>
  <wall x1="1300" y1="100" x2="1550" y2="100"/> <wall x1="1550" y1="100" x2="1550" y2="350"/>
  <wall x1="1550" y1="350" x2="1300" y2="350"/> <wall x1="1300" y1="350" x2="1300" y2="100"/>
  <animat x="1425" y="225" heading="0"/>
  <player name="walker" speed="1" loop="false">)" +
                              route + "</player></world>");
  std::string url = Record("--world zigzag.xml"); // long enough for the kept pictures
  const int tick = 39000, last = 39999;
  auto arena = [&](devtools::Browser& b) {
    Image shot(b.Screenshot());
    const json r = Rect(b, "view");
    std::vector<unsigned char> pixels;
    for (int y = 2 * static_cast<int>(r[1].get<double>()) + 2; y < 2 * r[3].get<double>() - 2; ++y)
      for (int x = 2 * static_cast<int>(r[0].get<double>()) + 2; x < 2 * r[2].get<double>() - 2;
           ++x)
        for (int c = 0; c < 3; ++c)
          pixels.push_back(shot.rgba[(static_cast<std::size_t>(y) * shot.width + x) * 4 + c]);
    return pixels;
  };
  auto differ = [](const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (std::size_t i = 0; i < a.size(); i += 3)
      n += std::abs(a[i] - b[i]) > 64 || std::abs(a[i + 1] - b[i + 1]) > 64 ||
           std::abs(a[i + 2] - b[i + 2]) > 64;
    return n;
  };
  auto at = [&](int t) { return url + "#tick=" + std::to_string(t); };
  const std::vector<unsigned char> opened = arena(*Open(at(tick), 1280, 800, 2));
  // The check sees the walker's next 40 steps.
  ASSERT_GT(differ(opened, arena(*Open(at(tick + 40), 1280, 800, 2))), 100);

  auto b = Open(url, 1280, 800, 2);
  const std::string drawn = "new Promise(function (done) { requestAnimationFrame(function () {"
                            " requestAnimationFrame(done); }); })";
  b->Press("End");
  b->Eval(drawn);
  b->Eval("location.hash = '#tick=" + std::to_string(tick + 80) + "'");
  ASSERT_TRUE(b->WaitFor("zelkReplay.current() === " + std::to_string(tick + 80)));
  b->Eval(drawn);
  for (int i = 0; i < 80; ++i) {
    b->Press("ArrowLeft");
    b->Eval(drawn);
  }
  ASSERT_EQ(Text(*b, "tick"), TickText(tick, last));
  EXPECT_LT(differ(opened, arena(*b)), 20);

  // Played on to the tick, a step at a time, the frame keeps what it drew of the last
  // ticks' lines and adds each new step to it; past a point where the picture of the
  // paths long past takes in more, and up to the tick, it shows the same arena.
  auto played = Open(at(tick - 40), 1280, 800, 2);
  played->Eval(drawn);
  for (int i = 0; i < 40; ++i) {
    played->Press("ArrowRight");
    played->Eval(drawn);
  }
  ASSERT_EQ(Text(*played, "tick"), TickText(tick, last));
  EXPECT_LT(differ(opened, arena(*played)), 20);
}

// The default world with a world and a player name that would end the page's data
// element, or start markup, if they reached the page as they are.
TEST_F(BrowserTest, NamesThatLookLikeMarkupShowAsText) {
  std::string world = simtest::ReadFile(ZELK_SIM_DATA "/worlds/default.xml");
  auto rename = [&](const std::string& from, const std::string& to) {
    std::size_t at = world.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    world.replace(at, from.size(), to);
  };
  rename("name=\"default\"", "name=\"arena &lt;/script&gt;&lt;b&gt;bold&lt;/b&gt;&lt;!--\"");
  rename("name=\"red\"", "name=\"red&lt;/script&gt;&lt;b&gt;\"");
  dir.Write("hostile.xml", world);
  std::string url = Record("--world hostile.xml");
  ASSERT_EQ(replay["world"]["players"][0]["name"], "red</script><b>");

  // A tick on which red (player 0) is in view, so that the page names it.
  std::size_t tick = 0;
  const json& frames = replay["frames"];
  while (tick < frames.size() && std::find(frames[tick]["seen"].begin(), frames[tick]["seen"].end(),
                                           0) == frames[tick]["seen"].end())
    ++tick;
  ASSERT_LT(tick, frames.size()) << "red is never seen";

  auto b = Open(url + "#tick=" + std::to_string(tick));
  EXPECT_EQ(Text(*b, "world").rfind("arena </script><b>bold</b><!--: 1600 ", 0), 0u)
      << Text(*b, "world");
  EXPECT_EQ(Text(*b, "seen").rfind("red</script><b>", 0), 0u) << Text(*b, "seen");
  EXPECT_EQ(b->Eval("document.querySelectorAll('b').length"), 0);
}

} // namespace
