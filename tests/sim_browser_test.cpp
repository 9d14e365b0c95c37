// The replay page in a real browser, used as a person would: headless Chromium gets key
// presses, clicks, drags and the wheel through the DevTools protocol, and the tests look
// at what the page then shows (its text, its address, its pixels).
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <png.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "body.h"
#include "replay.h"
#include "sim_support.h"
#include "support/devtools.h"
#include "support/temp_dir.h"
#include "world_file.h"

using nlohmann::json;

namespace {

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  explicit Image(const std::string& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return;
    image.format = PNG_FORMAT_RGBA;
    rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
      png_image_free(&image);
      rgba.clear();
      return;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
  }
  // True when the pixel is within `slack` of the colour in every channel.
  bool Is(double x, double y, int r, int g, int b, int slack = 24) const {
    int ix = static_cast<int>(std::lround(x)), iy = static_cast<int>(std::lround(y));
    if (ix < 0 || iy < 0 || ix >= width || iy >= height) return false;
    const unsigned char* p = &rgba[(static_cast<std::size_t>(iy) * width + ix) * 4];
    return std::abs(p[0] - r) <= slack && std::abs(p[1] - g) <= slack &&
           std::abs(p[2] - b) <= slack;
  }
};

// The page's colours that the tests look for.
struct Colour {
  int r, g, b;
};
const Colour kAnimat{0xf0, 0xe4, 0x42}, kWall{0x33, 0x41, 0x5c}, kFloor{0xfb, 0xfa, 0xf6};
// The floor seen through the field of view's tint.
const Colour kSeenFloor{248, 244, 196};

bool Is(const Image& image, double x, double y, Colour c, int slack = 24) {
  return image.Is(x, y, c.r, c.g, c.b, slack);
}

class BrowserTest : public ::testing::Test {
protected:
  void SetUp() override {
    chromium = devtools::FindChromium();
    if (chromium.empty()) GTEST_SKIP() << "chromium is not on PATH; the browser test needs it";
  }
  // Runs zelk-sim with `args` and returns the replay's address.
  std::string Record(const std::string& args = "") {
    simtest::Outcome run =
        simtest::RunSim(dir.path().string(), "--quiet --replay replay.html " + args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string page = (dir.path() / "replay.html").string();
    replay = zelk::sim::DecodeReplay(simtest::ReadFile(page));
    return "file://" + page;
  }
  std::unique_ptr<devtools::Browser> Open(const std::string& url, int width = 1280,
                                          int height = 800) {
    auto b = std::make_unique<devtools::Browser>(
        chromium, (dir.path() / ("profile-" + std::to_string(profiles++))).string(), width, height);
    b->Open(url, "window.zelkReplay && zelkReplay.ready");
    return b;
  }
  static std::string Text(devtools::Browser& b, const std::string& id) {
    return b.Eval("document.getElementById('" + id + "').textContent");
  }
  static json Rect(devtools::Browser& b, const std::string& id) {
    return b.Eval("(function (r) { return [r.left, r.top, r.right, r.bottom]; })("
                  "document.getElementById('" +
                  id + "').getBoundingClientRect())");
  }
  // Where a world point is on the screen, as the page draws it now.
  static std::pair<double, double> Screen(devtools::Browser& b, double x, double y) {
    json p = b.Eval("zelkReplay.screen(" + std::to_string(x) + ", " + std::to_string(y) + ")");
    return {p[0].get<double>(), p[1].get<double>()};
  }
  // A point inside the animat's disc, behind its nose.
  static std::pair<double, double> InsideAnimat(devtools::Browser& b, const json& frame) {
    double h = frame["h"].get<double>() * M_PI / 180;
    auto [x, y] = Screen(b, frame["x"], frame["y"]);
    return {x - std::cos(h) * 3, y + std::sin(h) * 3};
  }
  // The ticks the page calls events, worked out from the unpacked replay.
  std::vector<std::size_t> Events() const {
    std::vector<std::size_t> ticks;
    const json& frames = replay["frames"];
    for (std::size_t t = 0; t < frames.size(); ++t) {
      const json& f = frames[t];
      bool collisionStarts = f["collided"] == 1 && (t == 0 || frames[t - 1]["collided"] == 0);
      bool fleeStarts = f["phase"] == "flee" && (t == 0 || frames[t - 1]["phase"] != "flee");
      bool fleeEnds = f["phase"] == "flee" && f["countdown"] == 0;
      if (collisionStarts || f["phase"] == "detect" || fleeStarts || fleeEnds) ticks.push_back(t);
    }
    return ticks;
  }

  std::string chromium;
  TempDir dir;
  json replay;
  int profiles = 0;
};

std::string TickText(std::size_t t, std::size_t last) {
  return "tick " + std::to_string(t) + " of " + std::to_string(last);
}

TEST_F(BrowserTest, KeysStepAndJumpToEventsAndTheAddressFollowsTheTick) {
  std::string url = Record();
  auto b = Open(url);
  const std::size_t last = replay["frames"].size() - 1;
  std::vector<std::size_t> events = Events();
  ASSERT_GE(events.size(), 3u) << "the default run shows a detection, a flee and collisions";

  for (int i = 0; i < 3; ++i) b->Press("ArrowRight");
  EXPECT_EQ(Text(*b, "tick"), TickText(3, last));
  b->Press("ArrowLeft");
  EXPECT_EQ(Text(*b, "tick"), TickText(2, last));
  // Next and previous event, from wherever the tick is.
  b->Press("n");
  EXPECT_EQ(Text(*b, "tick"), TickText(events[0], last));
  b->Press("n");
  EXPECT_EQ(Text(*b, "tick"), TickText(events[1], last));
  b->Press("End");
  EXPECT_EQ(Text(*b, "tick"), TickText(last, last));
  b->Press("p");
  EXPECT_EQ(Text(*b, "tick"), TickText(events.back(), last));
  b->Press("Home");
  EXPECT_EQ(Text(*b, "tick"), TickText(0, last));
  // The detection tick shows what the brain printed and the inferred phase.
  std::size_t detect = 0;
  while (replay["frames"][detect]["phase"] != "detect") ++detect;
  for (std::size_t e : events)
    if (e < detect) b->Press("n");
  b->Press("n");
  ASSERT_EQ(Text(*b, "tick"), TickText(detect, last));
  EXPECT_EQ(Text(*b, "phase"), "detect: player seen");
  EXPECT_NE(Text(*b, "inferred").find("inferred"), std::string::npos);
  EXPECT_EQ(Text(*b, "trace").rfind("Player Found  p=1", 0), 0u) << Text(*b, "trace");

  // Scrubbing: a drag along the timeline lands on the tick under the pointer, and the
  // address follows.
  json r = Rect(*b, "timeline");
  double left = r[0], right = r[2], y = (r[1].get<double>() + r[3].get<double>()) / 2;
  double x1 = left + 0.6 * (right - left);
  b->Drag(left + 0.2 * (right - left), y, x1, y);
  auto expected = static_cast<std::size_t>(
      std::lround((x1 - left) / (right - left - 1) * static_cast<double>(last)));
  EXPECT_EQ(Text(*b, "tick"), TickText(expected, last));
  EXPECT_TRUE(b->WaitFor("location.hash === '#tick=" + std::to_string(expected) + "'"))
      << b->Eval("location.hash");

  // Speeds and the list of keys.
  b->Press("]");
  b->Press("]");
  EXPECT_EQ(Text(*b, "speed"), "4 ticks/frame");
  for (int i = 0; i < 10; ++i) b->Press("[");
  EXPECT_EQ(Text(*b, "speed"), "1/4 ticks/frame");
  b->Press("?");
  EXPECT_EQ(b->Eval("document.getElementById('help').hidden"), false);
  EXPECT_NE(Text(*b, "keys").find("next event"), std::string::npos);
  b->Press("Escape");
  EXPECT_EQ(b->Eval("document.getElementById('help').hidden"), true);

  // A shared address opens on its tick.
  auto other = Open(url + "#tick=57");
  EXPECT_EQ(Text(*other, "tick"), TickText(57, last));
}

TEST_F(BrowserTest, TheFollowCameraKeepsTheAnimatCentredUntilTheViewIsDragged) {
  std::string url = Record();
  auto b = Open(url + "#tick=150");
  json view = Rect(*b, "view");
  double cx = (view[0].get<double>() + view[2].get<double>()) / 2,
         cy = (view[1].get<double>() + view[3].get<double>()) / 2;
  // Each player in the colour its world gives it ("blue" is blue), and the QuorlBrain's
  // styles named in the legend.
  {
    Image shot(b->Screenshot());
    const json& blue = replay["frames"][150]["players"][1];
    double h = blue[3].get<double>() * M_PI / 180;
    auto [x, y] = Screen(*b, blue[0], blue[1]);
    EXPECT_TRUE(shot.Is(x - std::cos(h) * 3, y + std::sin(h) * 3, 0x00, 0x72, 0xb2));
    EXPECT_NE(Text(*b, "legend").find("straight ahead, head high"), std::string::npos);
  }
  b->Press("f");
  for (int i = 0; i < 3; ++i) b->Wheel(cx + 100, cy + 50, -300); // zooms about the animat
  EXPECT_GT(b->Eval("zelkReplay.camera().s").get<double>(),
            2 * b->Eval("zelkReplay.camera().fit").get<double>());
  for (std::size_t t : {150, 151, 152, 260}) {
    if (t == 260)
      b->Eval("location.hash = '#tick=260'");
    else if (t > 150)
      b->Press("ArrowRight");
    ASSERT_TRUE(b->WaitFor("zelkReplay.current() === " + std::to_string(t)));
    Image shot(b->Screenshot());
    const json& f = replay["frames"][t];
    double h = f["h"].get<double>() * M_PI / 180;
    // Just behind the centre, clear of the nose: the animat.
    EXPECT_TRUE(Is(shot, cx - std::cos(h) * 5, cy + std::sin(h) * 5, kAnimat)) << "tick " << t;
  }
  // Dragging the view looks elsewhere: the camera lets go of the animat.
  ASSERT_EQ(Rect(*b, "view"), view) << "the layout moved";
  b->Drag(cx, cy, cx + 200, cy);
  EXPECT_EQ(b->Eval("zelkReplay.camera().follow"), false);
  auto [ax, ay] = Screen(*b, replay["frames"][260]["x"], replay["frames"][260]["y"]);
  EXPECT_NEAR(ax, cx + 200, 2);
  EXPECT_NEAR(ay, cy, 2);
  // And 0 fits the whole arena again.
  b->Press("0");
  EXPECT_DOUBLE_EQ(b->Eval("zelkReplay.camera().s").get<double>(),
                   b->Eval("zelkReplay.camera().fit").get<double>());
  auto [ox, oy] = Screen(*b, 0, 0);
  auto [fx, fy] = Screen(*b, replay["world"]["width"], replay["world"]["depth"]);
  EXPECT_GE(ox, view[0].get<double>());
  EXPECT_LE(fx, view[2].get<double>());
  EXPECT_GE(fy, view[1].get<double>());
  EXPECT_LE(oy, view[3].get<double>());
}

TEST_F(BrowserTest, ANarrowWindowShowsTheArenaTheAnimatThePhaseAndTheTrace) {
  std::string url = Record();
  std::size_t detect = 0;
  while (replay["frames"][detect]["phase"] != "detect") ++detect;
  auto b = Open(url + "#tick=" + std::to_string(detect), 400, 800);
  Image shot(b->Screenshot());
  // The whole arena inside the window's width.
  auto [ox, oy] = Screen(*b, 0, 0);
  auto [fx, fy] = Screen(*b, replay["world"]["width"], replay["world"]["depth"]);
  EXPECT_GE(ox, 0);
  EXPECT_LE(fx, 400);
  EXPECT_GE(fy, 0);
  EXPECT_LE(oy, 800);
  auto [x, y] = InsideAnimat(*b, replay["frames"][detect]);
  EXPECT_TRUE(Is(shot, x, y, kAnimat)) << x << ", " << y;
  // The phase and the tick's trace lines, within the window, without scrolling.
  for (const char* id : {"phase", "trace"}) {
    json r = Rect(*b, id);
    EXPECT_GE(r[0].get<double>(), 0) << id;
    EXPECT_LE(r[2].get<double>(), 400) << id;
    EXPECT_LE(r[3].get<double>(), 800) << id;
  }
  EXPECT_EQ(Text(*b, "phase"), "detect: player seen");
  EXPECT_NE(Text(*b, "trace").find("Turn CCW="), std::string::npos);
}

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

// The page works out the field of view itself; its rule must be the simulator's.
TEST_F(BrowserTest, ThePagesVisionRuleAgreesWithTheSimulators) {
  std::string url = Record();
  auto b = Open(url);
  simtest::LoadShippedTaxonomy();
  std::vector<std::string> kinds;
  for (const TaxonomyEntry& e : entityTaxonomy.entries) kinds.push_back(e.name);
  zelk::sim::World world =
      zelk::sim::LoadWorldText(zelk::sim::DefaultWorldText(), "default world", kinds);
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
