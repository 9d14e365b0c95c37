// The replay page as a debugger, in a real browser driven as a person would: the trace
// log searched and its matches jumped to, a thing clicked to learn why the animat did or
// did not see it, a shared address that opens the same view, the timeline zoomed and
// panned with the wheel, and the frame saved as a picture.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "replay/recording.h"
#include "support/replay_browser.h"

using nlohmann::json;

namespace {

using namespace replaytest;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Every trace line of the replay with its tick, in order.
std::vector<std::pair<std::size_t, std::string>> TraceLines(const json& replay) {
  std::vector<std::pair<std::size_t, std::string>> lines;
  const json& frames = replay["frames"];
  for (std::size_t t = 0; t < frames.size(); ++t) {
    std::string trace = frames[t]["trace"];
    for (std::size_t at = 0; at < trace.size();) {
      std::size_t end = std::min(trace.find('\n', at), trace.size());
      lines.emplace_back(t, trace.substr(at, end - at));
      at = end + 1;
    }
  }
  return lines;
}

// The line of the log that is chosen, as the log shows it: its tick and its text.
std::string Chosen(devtools::Browser& b) {
  return b.Eval("(function (d) { return d ? d.textContent : ''; })("
                "document.querySelector('#log-rows .sel'))");
}

TEST_F(BrowserTest, TheTraceLogIsSearchedAndItsMatchesJumpedTo) {
  std::string url = Record();
  auto b = Open(url);
  const auto lines = TraceLines(replay);
  const std::size_t last = replay["frames"].size() - 1;
  EXPECT_EQ(Text(*b, "log-count"), std::to_string(lines.size()) + " lines printed");
  EXPECT_EQ(b->Eval("document.getElementById('logbox').hidden"), true) << "opened when asked for";
  const std::string query = "LoopCounter";
  std::vector<std::size_t> hits;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (Lower(lines[i].second).find(Lower(query)) != std::string::npos) hits.push_back(i);
  ASSERT_GE(hits.size(), 3u);
  ASSERT_LT(hits.size(), lines.size()) << "the search must leave lines out";
  auto shown = [&](std::size_t i) { return std::to_string(lines[i].first) + lines[i].second; };

  // "/" puts the keys into the search box; the search is case-blind.
  b->Press("/");
  b->Type(Lower(query));
  ASSERT_TRUE(b->WaitFor("document.getElementById('log-count').textContent.indexOf('match') >= 0"));
  EXPECT_EQ(Text(*b, "log-count"),
            std::to_string(hits.size()) + " matches of " + std::to_string(lines.size()) + " lines");
  // Enter walks the matches in order, to the tick of each, and says so past the last.
  for (std::size_t i : hits) {
    b->Press("Enter");
    EXPECT_EQ(Text(*b, "tick"), TickText(lines[i].first, last));
    EXPECT_EQ(Chosen(*b), shown(i));
  }
  b->Press("Enter");
  EXPECT_EQ(Text(*b, "tick"), TickText(lines[hits.back()].first, last));
  EXPECT_EQ(Text(*b, "notice"), "no later match");
  // Shift+Enter goes back one; outside the box, M and Shift+M do the same from the tick shown.
  b->Press("Enter", 8);
  EXPECT_EQ(Chosen(*b), shown(hits[hits.size() - 2]));
  b->Press("Escape");
  b->Press("Home");
  b->Press("m");
  EXPECT_EQ(Text(*b, "tick"), TickText(lines[hits[0]].first, last));
  b->Press("End");
  b->Press("M", 8);
  EXPECT_EQ(Text(*b, "tick"), TickText(lines[hits.back()].first, last));

  // A line clicked: its tick, and the lines of that tick marked as the tick's own.
  b->Eval("document.getElementById('log').scrollTop = 0");
  ASSERT_TRUE(b->WaitFor("document.querySelector('#log-rows div').textContent === " +
                         json(shown(0)).dump()));
  json row = b->Eval("(function (r) { return [r.left + 40, (r.top + r.bottom) / 2]; })("
                     "document.querySelectorAll('#log-rows div')[2].getBoundingClientRect())");
  b->Click(row[0], row[1]);
  EXPECT_EQ(Text(*b, "tick"), TickText(lines[2].first, last));
  EXPECT_EQ(b->Eval("document.querySelector('#log-rows div.now').textContent"),
            shown(std::find_if(lines.begin(), lines.end(),
                               [&](const auto& l) { return l.first == lines[2].first; }) -
                  lines.begin()));
}

// A long run's log draws only the lines in sight, wherever it is scrolled to.
TEST_F(BrowserTest, TheTraceLogDrawsOnlyTheLinesInSight) {
  std::string url = Record("--ticks 20000");
  auto b = Open(url);
  const auto lines = TraceLines(replay);
  ASSERT_GT(lines.size(), 500u);
  b->Press("l");
  ASSERT_EQ(b->Eval("document.getElementById('logbox').hidden"), false);
  EXPECT_EQ(b->Eval("zelkReplay.log()"), lines.size());
  const std::string rows = "document.querySelectorAll('#log-rows div').length";
  EXPECT_LE(b->Eval(rows).get<int>(), 10);
  // The log follows the tick: the first line at or after it in sight.
  const std::size_t middle = replay["frames"].size() / 2;
  const auto next =
      std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first >= middle; });
  ASSERT_NE(next, lines.end());
  b->Eval("location.hash = '#tick=" + std::to_string(middle) + "'");
  ASSERT_TRUE(b->WaitFor("zelkReplay.current() === " + std::to_string(middle)));
  EXPECT_TRUE(b->WaitFor("Array.prototype.some.call(document.querySelectorAll('#log-rows div'),"
                         " function (d) { return d.textContent === " +
                         json(std::to_string(next->first) + next->second).dump() + "; })"));
  EXPECT_LE(b->Eval(rows).get<int>(), 10);
  b->Eval("var l = document.getElementById('log'); l.scrollTop = l.scrollHeight;"
          "l.dispatchEvent(new Event('scroll'))");
  const auto& end = lines.back();
  const std::string lastShown = "document.querySelector('#log-rows div:last-child').textContent";
  EXPECT_TRUE(b->WaitFor(lastShown + " === " + json(std::to_string(end.first) + end.second).dump()))
      << b->Eval(lastShown);
  EXPECT_LE(b->Eval(rows).get<int>(), 10);
}

// Clicking a thing in the arena says how the animat perceives it, and if it does not see
// it, why; what the page works out agrees with what the simulator told the brain.
TEST_F(BrowserTest, InspectingAThingSaysWhetherTheAnimatSeesItAndWhyNot) {
  dir.Write("hidden.xml", R"(<world name="hidden" ticks="3">
  <arena width="1000" depth="600" wall="16"/>
  <wall x1="700" y1="60" x2="700" y2="160" thickness="16"/>
  <wall x1="400" y1="200" x2="400" y2="400" thickness="16"/>
  <box x1="300" y1="380" x2="340" y2="420" height="64"/>
  <animat x="200" y="300" heading="0" radius="16" speed="30" range="650" fov="100"/>
  <player name="behind"><waypoint x="600" y="300"/></player>
  <player name="boxed"><waypoint x="420" y="520"/></player>
  <player name="far"><waypoint x="900" y="520"/></player>
  <player name="aside"><waypoint x="200" y="520"/></player>
  <player name="clear"><waypoint x="450" y="150"/></player>
</world>)");
  std::string url = Record("--world hidden.xml");
  auto b = Open(url);
  const json& walls = replay["world"]["walls"];
  int hiding = -1;
  for (std::size_t i = 0; i < walls.size(); ++i)
    if (walls[i][0] == 400 && walls[i][1] == 200) hiding = static_cast<int>(i) + 1;
  ASSERT_GT(hiding, 0);
  // The inspector's rows by name.
  auto row = [&](const std::string& name) {
    return b->Eval("(function () { var r = document.getElementById('inspect-rows').rows;"
                   " for (var i = 0; i < r.length; ++i) if (r[i].cells[0].textContent === '" +
                   name + "') return r[i].cells[1].textContent; return null; })()");
  };
  const struct {
    const char* name;
    double x, y;
    std::string inView;
  } cases[] = {
      {"behind", 600, 300, "no: hidden by wall " + std::to_string(hiding)},
      {"boxed", 420, 520, "no: hidden by box 1"},
      {"far", 900, 520, "no: out of range (733.8 > 650)"},
      {"aside", 200, 520, "no: outside the angle of view (90.0\u00b0 > 50\u00b0)"},
      {"clear", 450, 150, "yes"},
  };
  const json& seen = replay["frames"][0]["seen"];
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto [x, y] = Screen(*b, c.x, c.y);
    b->Click(x, y);
    EXPECT_EQ(Text(*b, "inspect-title"), std::string("player ") + c.name + " (player)");
    EXPECT_EQ(row("in view"), c.inView) << c.name;
    const bool told = std::find(seen.begin(), seen.end(), json(i)) != seen.end();
    EXPECT_EQ(row("the brain was told"), told ? "seen" : "not seen") << c.name;
    EXPECT_EQ(told, c.inView == "yes") << c.name << ": the page and the simulator differ";
  }
  // The last one: 250 ahead and 150 to the right of the animat heading along x.
  EXPECT_EQ(row("distance"), "291.5");
  EXPECT_EQ(row("bearing"), "31.0\u00b0 right");

  // The animat: what its calls returned.  A wall: what it is.  Escape lets go.
  auto [ax, ay] = Screen(*b, 200, 300);
  b->Click(ax, ay);
  EXPECT_EQ(Text(*b, "inspect-title"), "the animat: what its calls returned");
  EXPECT_EQ(row("sees clear"), "250.0 ahead, -150.0 left; 291.5 away");
  auto [wx, wy] = Screen(*b, 400, 260);
  b->Click(wx, wy);
  EXPECT_EQ(Text(*b, "inspect-title"),
            "wall " + std::to_string(hiding) + " from 400.0, 200.0 to 400.0, 400.0");
  b->Press("Escape");
  EXPECT_EQ(b->Eval("document.getElementById('inspect').hidden"), true);
}

// The arena's canvas as an image.
Image Canvas(devtools::Browser& b) {
  std::string url = b.Eval("document.getElementById('view').toDataURL('image/png')");
  return Image(devtools::FromBase64(url.substr(url.find(',') + 1)));
}
// How many pixels of two pictures differ; all of them when their sizes do.
int Differing(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height || a.rgba.empty())
    return std::max(a.width * a.height, b.width * b.height);
  int n = 0;
  for (std::size_t i = 0; i < a.rgba.size(); i += 4)
    n += std::abs(a.rgba[i] - b.rgba[i]) > 48 || std::abs(a.rgba[i + 1] - b.rgba[i + 1]) > 48 ||
         std::abs(a.rgba[i + 2] - b.rgba[i + 2]) > 48;
  return n;
}

// The address keeps the view: a link copied from one window opens the same picture in
// another, zoomed, panned, followed or not, the paths off, the same thing inspected and
// the timeline's window.
TEST_F(BrowserTest, ALinkWithTheViewOpensTheSameView) {
  std::string url = Record();
  auto b = Open(url + "#tick=150");
  json view = Rect(*b, "view");
  const double cx = (view[0].get<double>() + view[2].get<double>()) / 2,
               cy = (view[1].get<double>() + view[3].get<double>()) / 2;
  const json& blue = replay["frames"][150]["players"][1];
  auto [px, py] = Screen(*b, blue[0], blue[1]);
  b->Click(px, py);
  b->Wheel(cx + 80, cy - 40, -400);
  b->Drag(cx, cy, cx - 120, cy + 60);
  b->Press("t");
  b->Press("l");
  json tl = Rect(*b, "timeline");
  b->Wheel(tl[0].get<double>() + 0.5 * (tl[2].get<double>() - tl[0].get<double>()),
           tl[1].get<double>() + 20, -300);
  ASSERT_TRUE(b->WaitFor("location.hash === zelkReplay.view()"));
  const std::string hash = b->Eval("location.hash");
  for (const char* part :
       {"tick=150", "zoom=", "x=", "y=", "paths=0", "log=1", "inspect=player-1", "timeline="})
    EXPECT_NE(hash.find(part), std::string::npos) << part << " in " << hash;

  // The same camera (to the address's rounding), the same state, the same picture.
  auto sameCamera = [&](devtools::Browser& one, devtools::Browser& two) {
    json a = one.Eval("zelkReplay.camera()"), c = two.Eval("zelkReplay.camera()");
    for (const char* k : {"x", "y", "s"})
      EXPECT_NEAR(a[k].get<double>(), c[k].get<double>(), 1e-3 * a["s"].get<double>()) << k;
    EXPECT_EQ(a["follow"], c["follow"]);
  };
  auto other = Open(url + hash);
  sameCamera(*b, *other);
  for (const char* state : {"zelkReplay.timeline()", "zelkReplay.current()", "zelkReplay.view()"})
    EXPECT_EQ(other->Eval(state), b->Eval(state)) << state;
  EXPECT_EQ(Text(*other, "inspect-title"), "player blue (player)");
  const Image first = Canvas(*b);
  EXPECT_LE(Differing(first, Canvas(*other)), first.width * first.height / 1000);
  EXPECT_GE(Differing(first, Canvas(*Open(url + "#tick=150"))), first.width * first.height / 10)
      << "a link without the view opens another picture";

  // Following, zoomed: the same in the second window, on another tick too.
  b->Press("f");
  b->Press("ArrowRight");
  ASSERT_TRUE(b->WaitFor("location.hash === zelkReplay.view()"));
  const std::string followed = b->Eval("location.hash");
  EXPECT_NE(followed.find("follow=1"), std::string::npos) << followed;
  auto third = Open(url + followed);
  sameCamera(*b, *third);
  EXPECT_EQ(third->Eval("zelkReplay.view()"), followed);
  EXPECT_LE(Differing(Canvas(*b), Canvas(*third)), first.width * first.height / 1000);
}

// The timeline zooms about the tick under the pointer, pans with Shift, follows the tick
// out of its window, and zooms back out to the whole run.
TEST_F(BrowserTest, TheTimelineZoomsAndPansWithTheWheel) {
  std::string url = Record();
  auto b = Open(url);
  const int last = static_cast<int>(replay["frames"].size()) - 1;
  const json r = Rect(*b, "timeline");
  const double left = r[0], width = r[2].get<double>() - left, y = r[1].get<double>() + 30;
  auto range = [&] { return b->Eval("zelkReplay.timeline()"); };
  ASSERT_EQ(range(), json({0, last}));
  // The tick a quarter along stays a quarter along as the window narrows.
  const double x = left + 0.25 * (width - 1), under = 0.25 * last;
  b->Wheel(x, y, -500);
  json w = range();
  const double n = w[1].get<double>() - w[0].get<double>();
  EXPECT_LT(n, 0.5 * last);
  EXPECT_NEAR(w[0].get<double>() + 0.25 * n, under, 1.5) << w;
  // A click in it lands on the window's tick under the pointer.
  b->Click(left + 0.5 * (width - 1), y);
  EXPECT_NEAR(b->Eval("zelkReplay.current()").get<double>(), w[0].get<double>() + 0.5 * n, 1);
  // Shift and the wheel pan it, its width kept.
  b->Wheel(x, y, 200, 8);
  json panned = range();
  EXPECT_GT(panned[0].get<int>(), w[0].get<int>());
  EXPECT_EQ(panned[1].get<int>() - panned[0].get<int>(), n);
  // End takes the window along to the last tick.
  b->Press("End");
  EXPECT_EQ(range()[1], last);
  for (int i = 0; i < 20; ++i) b->Wheel(x, y, 500);
  EXPECT_EQ(range(), json({0, last}));
}

// What the page saves when `button` is clicked: the file's name and its data as a data
// address.  The download link's click is caught and the file read back.
json Saved(devtools::Browser& b, const std::string& button) {
  b.Eval("window.saved = null; HTMLAnchorElement.prototype.click = function () {"
         " var name = this.download; fetch(this.href).then(function (r) { return r.blob(); })"
         ".then(function (blob) { var f = new FileReader(); f.onload = function () {"
         " window.saved = [name, f.result]; }; f.readAsDataURL(blob); }); }");
  json at = b.Eval("(function (r) { return [(r.left + r.right) / 2, (r.top + r.bottom) / 2]; })("
                   "document.getElementById('" +
                   button + "').getBoundingClientRect())");
  b.Click(at[0], at[1]);
  if (!b.WaitFor("window.saved")) return json();
  return b.Eval("window.saved");
}

// The frame saved as a PNG: a picture of the canvas's size, the frame shown in it.
TEST_F(BrowserTest, TheFrameIsSavedAsAPictureOfTheCanvas) {
  std::string url = Record();
  auto b = Open(url + "#tick=40", 1280, 800, 2);
  json saved = Saved(*b, "b-png");
  ASSERT_TRUE(saved.is_array());
  EXPECT_EQ(saved[0], "tick-40.png");
  const std::string data = saved[1];
  ASSERT_EQ(data.rfind("data:image/png;base64,", 0), 0u) << data.substr(0, 40);
  Image picture(devtools::FromBase64(data.substr(data.find(',') + 1)));
  EXPECT_EQ(picture.width, b->Eval("document.getElementById('view').width"));
  EXPECT_EQ(picture.height, b->Eval("document.getElementById('view').height"));
  // The animat where the page draws it, in device pixels of the canvas.
  const json v = Rect(*b, "view");
  auto [ax, ay] = InsideAnimat(*b, replay["frames"][40]);
  EXPECT_TRUE(Is(picture, 2 * (ax - v[0].get<double>()), 2 * (ay - v[1].get<double>()), kAnimat));
}

// The ticks the timeline shows recorded as a WebM video, a tick a frame, ending on the
// window's last tick.
TEST_F(BrowserTest, TheTicksTheTimelineShowsAreRecordedAsAVideo) {
  std::string url = Record();
  auto b = Open(url + "#tick=100&timeline=100-130");
  ASSERT_EQ(b->Eval("zelkReplay.timeline()"), json({100, 130}));
  json saved = Saved(*b, "b-video");
  ASSERT_TRUE(saved.is_array());
  EXPECT_EQ(saved[0], "ticks-100-130.webm");
  EXPECT_EQ(b->Eval("zelkReplay.current()"), 130);
  const std::string data = saved[1];
  ASSERT_EQ(data.rfind("data:video/webm;base64,", 0), 0u) << data.substr(0, 40);
  const std::string bytes = devtools::FromBase64(data.substr(data.find(',') + 1));
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x1a\x45\xdf\xa3")) << "a Matroska (WebM) file";
  EXPECT_EQ(Text(*b, "b-video"), "video");
}

// However dense the run, the timeline's rows keep their names readable: each name on a
// backing, over a band of one colour from end to end and an events row solid with
// collisions merged per pixel.
TEST_F(BrowserTest, TheTimelinesRowNamesStayReadableOnADenseRun) {
  const zelk::sim::World world = simtest::OpenWorld();
  zelk::sim::Recording recording(world.players.size());
  recording.Start({{{"animat", "QuorlBrain", "QuorlBrain", true}}});
  zelk::sim::Frame frame;
  frame.animats.resize(1);
  for (long t = 0; t < 20000; ++t) {
    frame.tick = t;
    frame.animats[0].pose.position = {500, 500};
    frame.animats[0].collided = t % 2 == 1; // a collision begins every other tick
    frame.animats[0].phase = {zelk::sim::Phase::FleeRunning, 20};
    recording.Add(frame);
  }
  const std::string page = (dir.path() / "dense.html").string();
  ASSERT_TRUE(zelk::sim::WriteReplay(page, world, recording));
  auto b = Open("file://" + page + "#tick=10000"); // the cursor away from the names
  Image shot(b->Screenshot());
  const json r = Rect(*b, "timeline");
  const double left = r[0], top = r[1], right = r[2];
  // The backing: white, faintly tinted by what lies under it.
  const Colour red{0xb2, 0x18, 0x2b}, black{0, 0, 0}, backing{240, 240, 240};
  // Far from the names: the band and the collisions, solid.
  EXPECT_TRUE(Is(shot, right - 40, top + 8, red, 8));
  EXPECT_TRUE(Is(shot, right - 40, top + 26, black, 40));
  // Beside each name, in the backing's margin: the backing, not the band or the marks.
  EXPECT_TRUE(Is(shot, left + 1.2, top + 8, backing, 35)) << "phase row";
  EXPECT_TRUE(Is(shot, left + 1.2, top + 26, backing, 35)) << "events row";
}

// The panel's words: one tick or many, and no reading before the first step.
TEST_F(BrowserTest, ThePanelsWordsFitTheirNumbers) {
  std::string url = Record();
  const json& frames = replay["frames"];
  std::size_t one = 0;
  while (one < frames.size() && frames[one]["countdown"] != 1) ++one;
  ASSERT_LT(one, frames.size());
  auto b = Open(url);
  const struct {
    std::size_t tick;
    const char* id;
    std::string text;
  } cases[] = {
      {0, "linear", "0.0 (no step yet)"},
      {one, "countdown", "1 flee tick left"},
      {one - 1, "countdown", "2 flee ticks left"},
  };
  for (const auto& c : cases) {
    b->Eval("location.hash = '#tick=" + std::to_string(c.tick) + "'");
    ASSERT_TRUE(b->WaitFor("zelkReplay.current() === " + std::to_string(c.tick)));
    EXPECT_EQ(Text(*b, c.id), c.text) << "tick " << c.tick;
  }
  // N past the last event says there is none.
  b->Press("End");
  b->Press("n");
  EXPECT_EQ(Text(*b, "notice"), "no later event");
}

} // namespace
