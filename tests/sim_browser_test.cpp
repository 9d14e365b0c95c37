// The replay page in a real browser, used as a person would: headless Chromium gets key
// presses, clicks, drags, the wheel and fingers through the DevTools protocol, and the
// tests look at what the page then shows (its text, its address, its pixels).  Here: time
// and its keys, the camera, the layout in windows of every shape, and a run that did not
// complete or was not kept whole.
#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host_probe.h"
#include "replay/recording.h"
#include "support/environment.h"
#include "support/replay_browser.h"

using nlohmann::json;

namespace {

using namespace replaytest;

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
  EXPECT_EQ(Text(*b, "speed"), "1/4 tick/frame");
  b->Press("?");
  EXPECT_EQ(b->Eval("document.getElementById('help').hidden"), false);
  EXPECT_NE(Text(*b, "keys").find("next event"), std::string::npos);
  b->Press("Escape");
  EXPECT_EQ(b->Eval("document.getElementById('help').hidden"), true);

  // A shared address opens on its tick.
  auto other = Open(url + "#tick=57");
  EXPECT_EQ(Text(*other, "tick"), TickText(57, last));
}

// Play runs at the speed chosen, ticks a frame or frames a tick, and pause holds the tick.
// The test watches the page itself: each tick that its panel shows, with the number of
// frames the browser had drawn by then.
TEST_F(BrowserTest, PlayRunsAtTheChosenSpeedAndPauseHoldsTheTick) {
  std::string url = Record();
  auto b = Open(url);
  const std::size_t last = replay["frames"].size() - 1;
  b->Eval("window.drawn = 0; window.shown = [];"
          "(function count() { ++drawn; requestAnimationFrame(count); })();"
          "new MutationObserver(function () { shown.push([zelkReplay.current(), drawn]); })"
          ".observe(document.getElementById('tick'), {childList: true, characterData: true,"
          " subtree: true})");
  auto shown = [&] { return b->Eval("shown.splice(0)"); };

  // 64 ticks a frame, from the start to the end, where play stops by itself.
  for (int i = 0; i < 6; ++i) b->Press("]");
  ASSERT_EQ(Text(*b, "speed"), "64 ticks/frame");
  shown();
  b->Press(" ");
  ASSERT_TRUE(b->WaitFor("zelkReplay.current() === " + std::to_string(last) +
                         " && document.getElementById('b-play').textContent === '\u25B6'"));
  json fast = shown();
  ASSERT_EQ(fast.size(), (last + 63) / 64) << fast;
  for (std::size_t i = 0; i < fast.size(); ++i) {
    EXPECT_EQ(fast[i][0], std::min(64 * (i + 1), last)) << fast;
    if (i > 0) {
      EXPECT_EQ(fast[i][1].get<int>() - fast[i - 1][1].get<int>(), 1) << fast;
    }
  }

  // A quarter of a tick a frame, started with the button: every tick in turn, four
  // frames apart.  Space pauses, and the tick then stays, in the address too.
  for (int i = 0; i < 8; ++i) b->Press("[");
  ASSERT_EQ(Text(*b, "speed"), "1/4 tick/frame");
  b->Press("Home");
  shown();
  json button = Rect(*b, "b-play");
  b->Click((button[0].get<double>() + button[2].get<double>()) / 2,
           (button[1].get<double>() + button[3].get<double>()) / 2);
  ASSERT_TRUE(b->WaitFor("zelkReplay.current() >= 10"));
  b->Press(" ");
  json slow = shown();
  ASSERT_GE(slow.size(), 10u);
  for (std::size_t i = 0; i < slow.size(); ++i) {
    EXPECT_EQ(slow[i][0], i + 1) << slow;
    if (i > 0) {
      EXPECT_EQ(slow[i][1].get<int>() - slow[i - 1][1].get<int>(), 4) << slow;
    }
  }
  const json paused = b->Eval("zelkReplay.current()");
  b->Eval("new Promise(function (done) { var n = 0; (function wait() {"
          " if (++n > 8) done(); else requestAnimationFrame(wait); })(); })");
  EXPECT_EQ(b->Eval("zelkReplay.current()"), paused);
  EXPECT_EQ(shown(), json::array());
  EXPECT_TRUE(b->WaitFor("location.hash === '#tick=" + paused.dump() + "'"))
      << b->Eval("location.hash");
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
  ExpectArenaInside(*b, view);
}

// Zooming keeps the point under the pointer, or between the fingers, where it is: the
// wheel and a pinch zoom about it, and fingers that move as they pinch take it along.
TEST_F(BrowserTest, WheelAndPinchZoomAboutWhereTheyAre) {
  std::string url = Record();
  auto b = Open(url);
  auto scale = [&] { return b->Eval("zelkReplay.camera().s").get<double>(); };
  const double fit = scale(), wx = 500, wy = 400; // a world point and where it is shown
  const auto [px, py] = Screen(*b, wx, wy);
  b->Wheel(px, py, -300);
  EXPECT_GT(scale(), 1.2 * fit);
  auto [x, y] = Screen(*b, wx, wy);
  EXPECT_NEAR(x, px, 0.5);
  EXPECT_NEAR(y, py, 0.5);

  // Fingers 100 px apart spread to 260: the scale grows 2.6 times about them.
  b->Press("0");
  b->Pinch(px, py, 100, 260);
  EXPECT_NEAR(scale() / fit, 2.6, 0.01);
  std::tie(x, y) = Screen(*b, wx, wy);
  EXPECT_NEAR(x, px, 0.5);
  EXPECT_NEAR(y, py, 0.5);
  // And close again while they move 40 px to the right: the fitted scale, the point 40 px
  // further right.
  b->Pinch(px, py, 260, 100, 40);
  EXPECT_NEAR(scale() / fit, 1, 0.01);
  std::tie(x, y) = Screen(*b, wx, wy);
  EXPECT_NEAR(x, px + 40, 0.5);
  EXPECT_NEAR(y, py, 0.5);
}

TEST_F(BrowserTest, ANarrowWindowShowsTheArenaTheAnimatThePhaseAndTheTrace) {
  std::string url = Record();
  std::size_t detect = 0;
  while (replay["frames"][detect]["phase"] != "detect") ++detect;
  auto b = Open(url + "#tick=" + std::to_string(detect), 400, 800);
  Image shot(b->Screenshot());
  // The whole arena inside the window's width.
  ExpectArenaInside(*b, json{0, 0, 400, 800});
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

// A wide window on a screen of two device pixels a CSS pixel: everything in sight without
// scrolling, a canvas pixel for every device pixel, and the canvas following the window.
TEST_F(BrowserTest, AWideHiDpiWindowShowsItAllSharpAndTheArenaFollowsTheWindow) {
  std::string url = Record();
  std::size_t detect = 0;
  while (replay["frames"][detect]["phase"] != "detect") ++detect;
  auto b = Open(url + "#tick=" + std::to_string(detect), 1280, 800, 2);
  EXPECT_LE(b->Eval("document.documentElement.scrollWidth").get<int>(), 1280);
  EXPECT_LE(b->Eval("document.documentElement.scrollHeight").get<int>(), 800);
  for (const char* id : {"phase", "trace", "legend", "timeline", "view"}) {
    json r = Rect(*b, id);
    EXPECT_GE(r[0].get<double>(), 0) << id;
    EXPECT_GE(r[1].get<double>(), 0) << id;
    EXPECT_LE(r[2].get<double>(), 1280) << id;
    EXPECT_LE(r[3].get<double>(), 800) << id;
  }
  EXPECT_EQ(Text(*b, "phase"), "detect: player seen");
  EXPECT_EQ(Text(*b, "trace").rfind("Player Found  p=1", 0), 0u);
  const std::string sharp = "['view', 'timeline'].every(function (id) {"
                            " var c = document.getElementById(id);"
                            " return c.width === 2 * c.clientWidth &&"
                            " c.height === 2 * c.clientHeight; })";
  EXPECT_EQ(b->Eval(sharp), true);
  // The screenshot has the device's pixels: the animat where the page says, times two.
  Image shot(b->Screenshot());
  ASSERT_EQ(shot.width, 2560);
  auto [ax, ay] = InsideAnimat(*b, replay["frames"][detect]);
  EXPECT_TRUE(Is(shot, 2 * ax, 2 * ay, kAnimat)) << ax << ", " << ay;

  // A smaller window: the arena's canvas shrinks with it, stays sharp, and the whole
  // arena is still in it.
  const json wide = Rect(*b, "view");
  b->Resize(1000, 640, 2);
  ASSERT_TRUE(b->WaitFor("document.getElementById('view').getBoundingClientRect().right < " +
                         wide[2].dump()));
  EXPECT_TRUE(b->WaitFor(sharp));
  const json view = Rect(*b, "view");
  ExpectArenaInside(*b, view);
}

// A run whose brain failed at tick 12: the timeline marks the end after its last tick in
// the end's own colour, the legend names the mark, and the panel gives the failure's line
// from the last tick on.
TEST_F(BrowserTest, ARunThatFailedShowsItsEndOnTheTimelineAndInThePanel) {
  environment::Set(host_probe::kFault, "execute standard");
  environment::Set(host_probe::kFaultAfter, "12");
  const simtest::Outcome run = simtest::RunSim(
      dir.path().string(),
      "--quiet --replay replay.html --ticks 30 --brain " ZELK_HOST_PROBE_LIBRARY " --module Probe");
  environment::Clear(host_probe::kFault);
  environment::Clear(host_probe::kFaultAfter);
  ASSERT_EQ(run.status, 1) << run.err;
  const std::string page = (dir.path() / "replay.html").string();
  replay = zelk::sim::DecodeReplay(simtest::ReadFile(page));
  ASSERT_EQ(replay["frames"].size(), 12u);
  const std::string text = replay["end"]["text"];

  auto b = Open("file://" + page);
  const std::string hidden = "document.getElementById('ending').hidden";
  EXPECT_EQ(b->Eval(hidden), true);
  // A brain whose phases are not read: the events row comes first, 2 to 12 pixels down.
  Image shot(b->Screenshot());
  const json tl = Rect(*b, "timeline");
  const double right = tl[2].get<double>(), row = tl[1].get<double>() + 7;
  EXPECT_TRUE(shot.Is(right - 2, row, 0xd8, 0x1b, 0x60, 8)) << right << ", " << row;
  EXPECT_FALSE(shot.Is((tl[0].get<double>() + right) / 2, row, 0xd8, 0x1b, 0x60, 8));
  EXPECT_NE(Text(*b, "legend").find("the run's end: failed"), std::string::npos)
      << Text(*b, "legend");

  b->Press("End");
  EXPECT_EQ(Text(*b, "tick"), TickText(11, 11));
  EXPECT_EQ(b->Eval(hidden), false);
  EXPECT_EQ(Text(*b, "ending"), text);
  const json line = Rect(*b, "ending");
  EXPECT_GT(line[3].get<double>(), line[1].get<double>());
  b->Press("ArrowLeft");
  EXPECT_EQ(b->Eval(hidden), true);
}

// A replay cut at its limit says, on every tick, how many ticks it keeps and why.
TEST_F(BrowserTest, ACutReplaySaysHowManyTicksItKeeps) {
  const zelk::sim::World world = simtest::OpenWorld();
  zelk::sim::Recording recording(world.players.size(), zelk::sim::Recording::kByteBudget, 5);
  zelk::sim::Frame frame;
  frame.animats.resize(1);
  for (long t = 0; t < 8; ++t) {
    frame.tick = t;
    frame.animats[0].pose.position = {500 + 10.0 * t, 500};
    recording.Add(frame);
  }
  const std::string page = (dir.path() / "cut.html").string();
  ASSERT_TRUE(zelk::sim::WriteReplay(page, world, recording));
  auto b = Open("file://" + page);
  EXPECT_EQ(Text(*b, "tick"), TickText(0, 4));
  EXPECT_EQ(Text(*b, "cut"),
            "The replay keeps the first 5 ticks: the replay's limit of 5 ticks was reached.");
  EXPECT_EQ(b->Eval("document.getElementById('cut').hidden"), false);
  EXPECT_EQ(b->Eval("document.getElementById('ending').hidden"), true);
}

// A run that failed before its first tick: a page with no ticks that gives the failure.
TEST_F(BrowserTest, ARunThatFailedBeforeItsFirstTickShowsTheFailure) {
  const zelk::sim::World world = simtest::OpenWorld();
  zelk::sim::Recording recording(world.players.size());
  zelk::sim::RunEnd end;
  end.how = zelk::sim::Ending::Failed;
  end.operation = "Init(data, parent)";
  end.cause = "injected";
  end.message = "Probe from libprobe.so: Init(data, parent) failed: injected";
  recording.Finish(end);
  const std::string page = (dir.path() / "none.html").string();
  ASSERT_TRUE(zelk::sim::WriteReplay(page, world, recording));
  replay = zelk::sim::DecodeReplay(simtest::ReadFile(page));
  EXPECT_EQ(replay["frames"], json::array());
  EXPECT_EQ(replay["end"]["tick"], nullptr);
  auto b = Open("file://" + page);
  EXPECT_EQ(Text(*b, "tick"), "no ticks");
  EXPECT_EQ(b->Eval("document.getElementById('ending').hidden"), false);
  EXPECT_EQ(Text(*b, "ending"), end.message);
  b->Press("End");
  EXPECT_EQ(Text(*b, "ending"), end.message);
}

} // namespace
