// Several animats on the replay page, in a real browser, used as a person would: one
// selected at a time (clicked on the arena, picked from the list, cycled with [ and ]),
// whose panel, timeline and log the page shows; every animat's paths and views on
// request; the events of the selected animat or of every animat.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/replay_browser.h"

using nlohmann::json;

namespace {

using namespace replaytest;

class AnimatsTest : public BrowserTest {
protected:
  // The default world with its animat where it stands ("east") and a second one far to
  // the west, recorded; each animat's frames kept apart.
  std::string RecordBoth() {
    std::string world = simtest::ReadFile(ZELK_SIM_DATA "/worlds/default.xml");
    const std::string east = "<animat x=\"1380\" y=\"600\" heading=\"180\"";
    const std::size_t at = world.find(east);
    EXPECT_NE(at, std::string::npos);
    const std::size_t end = world.find("/>", at) + 2;
    const std::string body = world.substr(at + east.size(), end - at - east.size());
    world.replace(at, end - at,
                  "<animat name=\"east\" x=\"1380\" y=\"600\" heading=\"180\"" + body +
                      "\n  <animat name=\"west\" x=\"250\" y=\"1000\" heading=\"0\"" + body);
    dir.Write("both.xml", world);
    const std::string url = Record("--world both.xml");
    frames.assign(2, json::array());
    for (const json& f : replay["frames"])
      for (std::size_t k = 0; k < 2; ++k) frames[k].push_back(f["animats"][k]);
    return url;
  }
  // The panel's words for animat k on tick t, as the page would write them.
  static std::string Position(devtools::Browser& b, const json& f) {
    return b.Eval("Math.fround(" + f["x"].dump() + ").toFixed(1) + ', ' + Math.fround(" +
                  f["y"].dump() + ").toFixed(1)");
  }
  static std::string TraceText(const json& f) {
    std::string trace = f["trace"];
    if (!trace.empty() && trace.back() == '\n') trace.pop_back();
    return trace.empty() ? "(nothing printed)" : trace;
  }
  // The timeline's picture once it is drawn: read after a frame, and again until two
  // reads a frame apart agree, since the page may still be drawing what a selection asked.
  static std::string Timeline(devtools::Browser& b) {
    const char kRead[] = "new Promise(function (r) { requestAnimationFrame(function () { "
                         "r(document.getElementById('timeline').toDataURL()); }); })";
    std::string last = b.Eval(kRead);
    for (int i = 0; i < 50; ++i) {
      std::string now = b.Eval(kRead);
      if (now == last) return now;
      last = std::move(now);
    }
    return last;
  }
  int Selected(devtools::Browser& b) const { return b.Eval("zelkReplay.animat()").get<int>(); }

  std::vector<json> frames; // each animat's frames, in the world's order
};

// Selecting another animat, by every way there is to select one, moves the panel, the
// timeline, the trace and the address to it.
TEST_F(AnimatsTest, SelectingAnotherAnimatChangesThePanelTheTimelineAndTheAddress) {
  const std::string url = RecordBoth();
  auto b = Open(url);
  const std::size_t last = frames[0].size() - 1, t = 150;
  EXPECT_EQ(b->Eval("document.getElementById('animats').hidden"), false);
  EXPECT_EQ(b->Eval("Array.from(document.getElementById('animat-list').options)"
                    ".map(function (o) { return o.textContent; })"),
            json({"east", "west"}));
  b->Eval("location.hash = '#tick=" + std::to_string(t) + "'");
  ASSERT_TRUE(b->WaitFor("zelkReplay.current() === " + std::to_string(t)));
  ASSERT_NE(frames[0][t]["x"], frames[1][t]["x"]);

  // What the page shows of animat k; and each way of selecting, with what it selects.
  auto expectShown = [&](int k) {
    EXPECT_EQ(Selected(*b), k);
    EXPECT_EQ(Text(*b, "pos"), Position(*b, frames[k][t])) << "animat " << k;
    EXPECT_EQ(Text(*b, "trace"), TraceText(frames[k][t])) << "animat " << k;
    EXPECT_EQ(Text(*b, "who").rfind(k ? "west (animat)" : "east (animat)", 0), 0u)
        << Text(*b, "who");
    EXPECT_EQ(Text(*b, "tick"), TickText(t, last));
    EXPECT_TRUE(b->WaitFor("location.hash.indexOf('animat=') " + std::string(k ? ">= 0" : "< 0")))
        << b->Eval("location.hash");
  };
  expectShown(0);
  const std::string firstTimeline = Timeline(*b);
  const struct {
    const char* how;
    std::string key;
    int selects;
  } ways[] = {{"]", "]", 1}, {"] wraps round", "]", 0}, {"[ wraps round", "[", 1}, {"[", "[", 0}};
  for (const auto& w : ways) {
    b->Press(w.key);
    SCOPED_TRACE(w.how);
    expectShown(w.selects);
  }
  b->Eval("new Promise(function (r) { requestAnimationFrame(function () { r(); }); })");
  EXPECT_EQ(Timeline(*b), firstTimeline);
  // A click on the other animat in the arena selects it, and its rows replace the
  // first one's on the timeline.
  auto [wx, wy] = Screen(*b, frames[1][t]["x"], frames[1][t]["y"]);
  b->Click(wx, wy);
  expectShown(1);
  b->Eval("new Promise(function (r) { requestAnimationFrame(function () { r(); }); })");
  EXPECT_NE(Timeline(*b), firstTimeline);
  // The list, from the keyboard: its keys are its own while it has the focus.
  b->Eval("document.getElementById('animat-list').focus()");
  b->Press("ArrowUp");
  expectShown(0);
  // The speed keys move aside for the animats' and keep their work.
  b->Press("}");
  EXPECT_EQ(Text(*b, "speed"), "2 ticks/frame");
  b->Press("{");
  EXPECT_EQ(Text(*b, "speed"), "1 tick/frame");
  // A link with the animat opens on it.
  auto linked = Open(url + "#tick=" + std::to_string(t) + "&animat=1");
  EXPECT_EQ(Selected(*linked), 1);
  EXPECT_EQ(Text(*linked, "pos"), Position(*linked, frames[1][t]));
}

// N and P go through the selected animat's events, or with E through every animat's,
// selecting the animat whose event it is.
TEST_F(AnimatsTest, EventsOfTheSelectedAnimatOrOfEveryAnimat) {
  auto b = Open(RecordBoth());
  const std::size_t last = frames[0].size() - 1;
  std::vector<std::pair<std::size_t, int>> every;
  for (int k = 0; k < 2; ++k)
    for (std::size_t t : EventsOf(frames[k]))
      if (t > 0 || k > 0) every.emplace_back(t, k);
  std::sort(every.begin(), every.end());
  const std::vector<std::size_t> west = EventsOf(frames[1]);
  ASSERT_GE(every.size(), 4u);
  ASSERT_NE(west, EventsOf(frames[0])) << "the two animats must meet different events";

  b->Press("]");
  for (std::size_t i = 0; i < std::min<std::size_t>(west.size(), 4); ++i) {
    b->Press("n");
    EXPECT_EQ(Text(*b, "tick"), TickText(west[i], last)) << "event " << i;
    EXPECT_EQ(Selected(*b), 1);
  }
  b->Press("Home");
  b->Press("[");
  b->Press("e");
  EXPECT_TRUE(b->WaitFor("location.hash.indexOf('events=all') >= 0"));
  const std::size_t shown = std::min<std::size_t>(every.size(), 8);
  for (std::size_t i = 0; i < shown; ++i) {
    b->Press("n");
    EXPECT_EQ(Text(*b, "tick"), TickText(every[i].first, last)) << "event " << i;
    EXPECT_EQ(Selected(*b), every[i].second) << "event " << i;
  }
  for (std::size_t i = shown - 1; i-- > 0;) {
    b->Press("p");
    EXPECT_EQ(Text(*b, "tick"), TickText(every[i].first, last)) << "back to event " << i;
    EXPECT_EQ(Selected(*b), every[i].second) << "back to event " << i;
  }
}

// With A, every animat's path is drawn beside the selected one's; with V, every
// animat's field of view.  Pressed again, the page looks as before.
TEST_F(AnimatsTest, EveryPathAndEveryViewAreDrawnOnRequest) {
  auto b = Open(RecordBoth());
  const std::size_t t = frames[0].size() - 1;
  b->Press("End");
  const Image before(b->Screenshot());
  // Points away from everything else drawn on tick `now`: the east animat's path and
  // view, the players' paths and names, the items and their names, and the west animat
  // itself (its path too, `withWest`).
  const json &east = frames[0], &west = frames[1], &players = replay["frames"];
  auto near = [](double x, double y, double px, double py, double d) {
    return std::hypot(px - x, py - y) <= d;
  };
  auto pose = [](const json& f) {
    return "[" + f["x"].dump() + ", " + f["y"].dump() + ", 0, " + f["h"].dump() + "]";
  };
  auto sees = [&](const json& f, double x, double y) {
    return b->Eval("zelkReplay.sees(" + pose(f) + ", [" + std::to_string(x) + ", " +
                   std::to_string(y) + ", 0])") == true;
  };
  auto apart = [&](double x, double y, std::size_t now, bool withWest) {
    if (near(x, y, west[now]["x"], west[now]["y"], 60) || sees(east[now], x, y)) return false;
    for (std::size_t j = 0; j <= now; ++j) {
      if (near(x, y, east[j]["x"], east[j]["y"], 20)) return false;
      if (withWest && near(x, y, west[j]["x"], west[j]["y"], 20)) return false;
      for (const json& p : players[j]["players"])
        if (near(x, y, p[0], p[1], j < now ? 20 : 90)) return false;
    }
    for (const json& item : replay["world"]["items"])
      if (near(x, y, item["at"][0], item["at"][1], 90)) return false;
    return true;
  };
  std::vector<std::pair<double, double>> lonely;
  for (std::size_t i = 0; i + 20 < t; i += 3)
    if (apart(west[i]["x"], west[i]["y"], t, false)) lonely.push_back({west[i]["x"], west[i]["y"]});
  ASSERT_GE(lonely.size(), 10u) << "the west animat's path must lie apart";
  // How many of those points are drawn, on either side of their screen place.
  auto drawn = [&](const Image& shot) {
    int n = 0;
    for (const auto& [x, y] : lonely) {
      auto [px, py] = Screen(*b, x, y);
      bool any = false;
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) any = any || !Is(shot, px + dx, py + dy, kFloor, 12);
      n += any;
    }
    return n;
  };
  EXPECT_EQ(drawn(before), 0);
  b->Press("a");
  EXPECT_GE(drawn(Image(b->Screenshot())), static_cast<int>(lonely.size() * 3 / 4));
  EXPECT_TRUE(b->WaitFor("location.hash.indexOf('allpaths=1') >= 0"));
  b->Press("a");
  EXPECT_EQ(drawn(Image(b->Screenshot())), 0);

  // A tick and a point ahead of the west animat that it sees then, apart from all else:
  // the floor there is tinted by the view of every animat only.
  double ax = 0, ay = 0;
  std::size_t now = 0;
  for (std::size_t tick = 40; tick < t && !now; tick += 20)
    for (double d = 100; d <= 300 && !now; d += 100)
      for (double turn : {0, -30, 30}) {
        const double h = (west[tick]["h"].get<double>() + turn) * M_PI / 180;
        ax = west[tick]["x"].get<double>() + std::cos(h) * d;
        ay = west[tick]["y"].get<double>() + std::sin(h) * d;
        if (sees(west[tick], ax, ay) && apart(ax, ay, tick, true)) {
          now = tick;
          break;
        }
      }
  ASSERT_GT(now, 0u) << "the west animat must see some floor apart from all else";
  b->Eval("location.hash = '#tick=" + std::to_string(now) + "'");
  ASSERT_TRUE(b->WaitFor("zelkReplay.current() === " + std::to_string(now)));
  auto [px, py] = Screen(*b, ax, ay);
  EXPECT_TRUE(Is(Image(b->Screenshot()), px, py, kFloor, 6));
  b->Press("v");
  EXPECT_TRUE(Is(Image(b->Screenshot()), px, py, kSeenFloor, 6));
  b->Press("v");
  EXPECT_TRUE(Is(Image(b->Screenshot()), px, py, kFloor, 6));
}

// The herd of the example world, each other animat in its own colour where it stands: in
// the fitted view, and with one animat cut by the view's left or right edge, whose half
// inside is drawn.  A frame reached from another tick is the frame opened afresh, so
// nothing of the last frame's herd is left.
TEST_F(AnimatsTest, TheHerdIsDrawnWhereItStandsAndLeavesNothingBehind) {
  const std::string url = Record("--world " ZELK_SIM_DATA "/worlds/herd.xml");
  const json& all = replay["frames"];
  const std::size_t count = all[0]["animats"].size();
  auto colourOf = [&](std::size_t k) {
    const std::string hex = replay["animats"][k]["colour"];
    const long v = std::stol(hex.substr(1), nullptr, 16);
    return Colour{static_cast<int>(v >> 16), static_cast<int>(v >> 8 & 255),
                  static_cast<int>(v & 255)};
  };
  auto at = [&](std::size_t k, std::size_t tick, const char* c) {
    return all[tick]["animats"][k][c].get<double>();
  };
  // No other animat or player within 80 units of animat k on the tick, and no cross over
  // it for a collision.
  auto alone = [&](std::size_t k, std::size_t tick) {
    const double x = at(k, tick, "x"), y = at(k, tick, "y");
    if (all[tick]["animats"][k]["collided"] != 0) return false;
    for (std::size_t j = 0; j < count; ++j)
      if (j != k && std::hypot(at(j, tick, "x") - x, at(j, tick, "y") - y) < 80) return false;
    for (const json& p : all[tick]["players"])
      if (std::hypot(p[0].get<double>() - x, p[1].get<double>() - y) < 80) return false;
    return true;
  };
  // The paths are off: their picture of the ticks long past is kept by rules of its own,
  // and this is about the animats.
  auto fitted = Open(url + "#paths=0");
  const json view = Rect(*fitted, "view");
  const double s = fitted->Eval("zelkReplay.camera().s").get<double>(), zoom = 2;
  const double half = (view[2].get<double>() - view[0].get<double>()) / 2 / (s * zoom);
  const double width = replay["world"]["width"];
  // A tick after the herd has scattered, and another animat than the selected first one
  // that stands apart then, far enough from the arena's sides for the view to cut it.
  std::size_t t = 0, lone = 0;
  for (std::size_t tick = 100; tick < all.size() && !lone; tick += 10)
    for (std::size_t k = 1; k < count && !lone; ++k)
      if (alone(k, tick) && at(k, tick, "x") > half && at(k, tick, "x") + half < width)
        t = tick, lone = k;
  ASSERT_GT(lone, 0u) << "some animat of the herd must stand apart";
  const std::size_t before = t - 50;
  auto place = [&](double x) {
    return "&zoom=" + std::to_string(zoom) + "&x=" + std::to_string(x) +
           "&y=" + std::to_string(at(lone, t, "y"));
  };
  const struct {
    const char* name;
    std::string view;
    int edge;     // the view's edge that cuts the lone animat: -1 left, 1 right, 0 none
    double scale; // device pixels to a CSS pixel
  } cases[] = {
      {"fitted", "", 0, 1},
      {"fitted, HiDPI", "", 0, 2},
      {"cut by the left edge", place(at(lone, t, "x") + half), -1, 1},
      {"cut by the right edge, HiDPI", place(at(lone, t, "x") - half), 1, 2},
  };
  auto hidpi = Open(url + "#paths=0", 1280, 800, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    devtools::Browser& b = c.scale == 1 ? *fitted : *hidpi;
    auto show = [&](std::size_t tick) {
      b.Eval("location.hash = '#paths=0&tick=" + std::to_string(tick) + c.view + "'");
      return b.WaitFor("zelkReplay.current() === " + std::to_string(tick));
    };
    b.Open("about:blank");
    b.Open(url + "#paths=0&tick=" + std::to_string(t) + c.view,
           "window.zelkReplay && zelkReplay.ready");
    const Image fresh(b.Screenshot());
    auto shows = [&](std::pair<double, double> at, std::size_t k) {
      return Is(fresh, at.first * c.scale, at.second * c.scale, colourOf(k), 8);
    };
    if (c.edge == 0) {
      for (std::size_t k = 1; k < count; ++k) {
        if (alone(k, t)) {
          EXPECT_TRUE(shows(InsideAnimat(b, all[t]["animats"][k]), k)) << k;
        }
      }
    } else {
      auto [x, y] = Screen(b, at(lone, t, "x"), at(lone, t, "y"));
      ASSERT_NEAR(x, c.edge < 0 ? view[0].get<double>() : view[2].get<double>(), 2);
      EXPECT_TRUE(shows({x - 4 * c.edge, y}, lone));
    }
    // The same frame reached from an earlier tick, every pixel of the arena as it was.
    ASSERT_TRUE(show(before));
    b.Screenshot();
    ASSERT_TRUE(show(t));
    const Image again(b.Screenshot());
    int differ = 0;
    for (int y = static_cast<int>(view[1].get<double>() * c.scale);
         y < view[3].get<double>() * c.scale; ++y)
      for (int x = static_cast<int>(view[0].get<double>() * c.scale);
           x < view[2].get<double>() * c.scale; ++x) {
        const unsigned char* p = &again.rgba[(static_cast<std::size_t>(y) * again.width + x) * 4];
        differ += !fresh.Is(x, y, p[0], p[1], p[2], 2);
      }
    EXPECT_EQ(differ, 0);
  }
}

// The herd's pictures are laid into the view's pixels by WebAssembly, or by script in a
// browser without it: the two draw the same frames, pixel for pixel, zoomed out so far
// that the pictures lie over each other.
TEST_F(AnimatsTest, TheHerdIsTheSameLaidByWebAssemblyOrByScript) {
  const std::string url = Record("--world " ZELK_SIM_DATA "/worlds/herd.xml");
  const std::string view = "#paths=0&zoom=0.25";
  auto wasm = Open(url + view), script = Open(url + view);
  script->Call("Page.addScriptToEvaluateOnNewDocument", {{"source", "delete window.WebAssembly;"}});
  script->Open("about:blank");
  script->Open(url + view, "window.zelkReplay && zelkReplay.ready");
  EXPECT_EQ(wasm->Eval("zelkReplay.herdLaidBy"), "WebAssembly");
  EXPECT_EQ(script->Eval("zelkReplay.herdLaidBy"), "script");
  const json rect = Rect(*wasm, "view");
  for (std::size_t tick : {std::size_t{0}, std::size_t{120}, replay["frames"].size() - 1}) {
    SCOPED_TRACE("tick " + std::to_string(tick));
    std::vector<Image> shots;
    for (devtools::Browser* b : {wasm.get(), script.get()}) {
      b->Eval("location.hash = '" + view + "&tick=" + std::to_string(tick) + "'");
      ASSERT_TRUE(b->WaitFor("zelkReplay.current() === " + std::to_string(tick)));
      shots.emplace_back(b->Screenshot());
    }
    int differ = 0;
    for (int y = rect[1].get<int>(); y < rect[3].get<int>(); ++y)
      for (int x = rect[0].get<int>(); x < rect[2].get<int>(); ++x) {
        const unsigned char* p =
            &shots[1].rgba[(static_cast<std::size_t>(y) * shots[1].width + x) * 4];
        differ += !shots[0].Is(x, y, p[0], p[1], p[2], 0);
      }
    EXPECT_EQ(differ, 0);
  }
}

} // namespace

// The inspector on another animat says how the selected one perceives it and what the
// simulator told its brain, on a tick where it saw the other and on one where it did
// not; the panel lists what it saw by name.
TEST_F(AnimatsTest, InspectingAnotherAnimatSaysWhetherTheSelectedOneSeesIt) {
  const std::string url = Record("--world " ZELK_SIM_DATA "/worlds/herd.xml");
  const json& all = replay["frames"];
  const std::size_t others = replay["world"]["players"].size() + replay["world"]["items"].size();
  struct Case {
    std::size_t tick = 0, by = 0, seen = 0;
    bool found = false;
  } cases[2]; // [0]: seen, [1]: not seen, by the same animat of the same one
  for (std::size_t t = 0; t < all.size() && !cases[1].found; ++t)
    for (std::size_t a = 0; a < all[t]["animats"].size() && !cases[1].found; ++a) {
      const json& seen = all[t]["animats"][a]["seen"];
      if (!cases[0].found) {
        for (const json& code : seen)
          if (code.get<std::size_t>() >= others) {
            cases[0] = {t, a, code.get<std::size_t>() - others, true};
            break;
          }
        continue;
      }
      if (a != cases[0].by) continue;
      const json code = others + cases[0].seen;
      if (std::find(seen.begin(), seen.end(), code) == seen.end())
        cases[1] = {t, a, cases[0].seen, true};
    }
  ASSERT_TRUE(cases[0].found && cases[1].found)
      << "the herd's animats must see each other at times";
  for (const Case& c : cases) {
    const bool seen = &c == &cases[0];
    SCOPED_TRACE(seen ? "seen" : "not seen");
    const std::string name = replay["animats"][c.seen]["name"];
    auto b = Open(url + "#tick=" + std::to_string(c.tick) + "&animat=" + std::to_string(c.by) +
                  "&inspect=animat-" + std::to_string(c.seen));
    ASSERT_EQ(Selected(*b), static_cast<int>(c.by));
    EXPECT_EQ(Text(*b, "inspect-title"), "animat " + name + " (animat)");
    const json rows = b->Eval("Array.from(document.querySelectorAll('#inspect-rows tr'))"
                              ".map(function (r) { return [r.cells[0].textContent,"
                              " r.cells[1].textContent]; })");
    json told, inView;
    for (const json& r : rows) {
      if (r[0] == "the brain was told") told = r[1];
      if (r[0] == "in view") inView = r[1];
    }
    EXPECT_EQ(told, seen ? "seen" : "not seen") << rows.dump();
    EXPECT_EQ(inView.get<std::string>().rfind(seen ? "yes" : "no: ", 0), 0u) << rows.dump();
    const std::string sees = Text(*b, "seen");
    EXPECT_EQ(sees.find(name) != std::string::npos, seen) << sees;
  }
}
