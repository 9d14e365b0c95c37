// The live view in a real browser: zelk-sim --live started on 127.0.0.1, its printed
// address opened in headless Chromium, and the page used as a person would.  The page is
// the replay page itself, and its timeline grows with the run while the page stays
// loaded; pause holds the run, a step adds one tick, resume goes on, a second tab sees
// the same run, "save replay" writes a replay page that decodes, and a restart starts
// the page again on the fresh run.
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/live_program.h"
#include "support/replay_browser.h"

namespace {

using namespace replaytest;

long Ticks(devtools::Browser& b) { return b.Eval("zelkReplay.ticks").get<long>(); }

// The page holds every tick that the run has made: none is still on its way to it.
const char kCaughtUp[] = "zelkLive.state().ticks === zelkReplay.ticks";
// A person's view of the tick shown: the panel's tick line and the animat's position.
const char kShown[] = "document.getElementById('tick').textContent + ' at ' + "
                      "document.getElementById('pos').textContent";

TEST_F(BrowserTest, TheLivePageGrowsWithTheRunWhileItStaysLoadedAndTwoTabsSeeOneRun) {
  simtest::LiveProgram program(dir.path().string(),
                               {"--quiet", "--ticks", "100000", "--replay", "saved.html"});
  const std::string url = program.Url();
  ASSERT_FALSE(url.empty()) << simtest::ReadFile((dir.path() / "err.txt").string());
  auto b = std::make_unique<devtools::Browser>(chromium, (dir.path() / "profile").string(), 1280,
                                               800, 1);
  b->Open(url, "window.zelkLive && zelkLive.state() !== null && zelkReplay.ready");
  // A mark in the page's own scope, which a load of the page would wipe.
  b->Eval("window.stayed = 'yes'");

  // The ticks arrive and the timeline grows, its window reaching the newest tick, the
  // view following it.
  const long first = Ticks(*b);
  ASSERT_TRUE(b->WaitFor("zelkReplay.ticks > " + std::to_string(first + 10)));
  ASSERT_TRUE(b->WaitFor("zelkReplay.timeline()[1] === zelkReplay.ticks - 1 && "
                         "zelkReplay.current() === zelkReplay.ticks - 1"));
  // The run grows between two reads, so the ticks and the timeline's last are read at once.
  const json grown = b->Eval("[zelkReplay.ticks, "
                             "document.getElementById('timeline').getAttribute('aria-valuemax')]");
  EXPECT_GT(grown.at(0).get<long>(), first + 10);
  EXPECT_EQ(grown.at(1), std::to_string(grown.at(0).get<long>() - 1));

  // Pause from the page: the run holds, and the page has every tick it made.
  b->Eval("document.getElementById('l-pause').click()");
  ASSERT_TRUE(b->WaitFor("zelkLive.state().paused"));
  ASSERT_TRUE(b->WaitFor(kCaughtUp));
  const long held = Ticks(*b);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Ticks(*b), held);
  EXPECT_EQ(b->Eval("document.getElementById('l-pause').textContent"), "resume");
  // A step adds one tick, and the panel shows it as the run's last.
  b->Eval("document.getElementById('l-step').click()");
  ASSERT_TRUE(b->WaitFor("zelkReplay.ticks === " + std::to_string(held + 1)));
  const std::string last = "tick " + std::to_string(held) + " of " + std::to_string(held);
  ASSERT_TRUE(b->WaitFor("document.getElementById('tick').textContent === '" + last + "'"));

  // A second tab sees the same run, tick for tick.
  auto other = std::make_unique<devtools::Browser>(chromium, (dir.path() / "profile-2").string(),
                                                   1280, 800, 1);
  other->Open(url, "window.zelkLive && zelkLive.state() !== null && zelkReplay.ready");
  ASSERT_TRUE(other->WaitFor("zelkReplay.ticks === " + std::to_string(held + 1)));
  ASSERT_TRUE(other->WaitFor("document.getElementById('tick').textContent === '" + last + "'"));
  EXPECT_EQ(other->Eval(kShown), b->Eval(kShown));
  for (long t : {0L, held / 2, held}) {
    const std::string at = "(zelkReplay.frame(" + std::to_string(t) + "), " + kShown + ")";
    EXPECT_EQ(other->Eval(at), b->Eval(at)) << t;
  }
  b->Eval("zelkReplay.frame(zelkReplay.ticks - 1)");

  // Resume from the second tab: both grow again, and the first was never loaded again.
  other->Eval("document.getElementById('l-pause').click()");
  ASSERT_TRUE(
      b->WaitFor("!zelkLive.state().paused && zelkReplay.ticks > " + std::to_string(held + 10)));
  ASSERT_TRUE(other->WaitFor("zelkReplay.ticks > " + std::to_string(held + 10)));
  EXPECT_EQ(b->Eval("window.stayed"), "yes");
  other.reset();

  // Save: the run so far as the usual replay page.
  b->Eval("document.getElementById('l-pause').click()");
  ASSERT_TRUE(b->WaitFor("zelkLive.state().paused"));
  ASSERT_TRUE(b->WaitFor(kCaughtUp));
  const long saved = Ticks(*b);
  b->Eval("document.getElementById('l-save').click()");
  ASSERT_TRUE(b->WaitFor("zelkLive.state().notice.indexOf('replay written') === 0"));
  const json replay =
      zelk::sim::DecodeReplay(simtest::ReadFile((dir.path() / "saved.html").string()));
  EXPECT_EQ(replay["frames"].size(), static_cast<std::size_t>(saved));
  EXPECT_EQ(replay["end"], nullptr);

  // Restart: a fresh run from tick 0, which the page loads again to show.
  b->Eval("document.getElementById('l-restart').click()");
  ASSERT_TRUE(b->WaitFor("window.zelkLive && zelkLive.generation() === 2 && "
                         "zelkLive.state() !== null"));
  EXPECT_EQ(b->Eval("window.stayed === undefined"), true);
  EXPECT_EQ(program.Stop(), 130);
}

// What a person reads of tick t with animat a selected (the arena is compared apart, see
// Differing): the panel's words, the timeline and the trace log's count.
std::string Seen(devtools::Browser& b, long t, int a) {
  return b.Eval("(function () { var list = document.getElementById('animat-list'); "
                "list.value = '" +
                std::to_string(a) +
                "'; list.dispatchEvent(new Event('change')); "
                "zelkReplay.frame(" +
                std::to_string(t) +
                "); var d = function (id) { return document.getElementById(id).textContent; };"
                "return [d('tick'), d('phase'), d('pos'), d('heading'), d('cmd'), d('seen'), "
                "d('nearest'), d('trace'), zelkReplay.log(), "
                "document.getElementById('timeline').toDataURL()].join('\\n'); })()");
}

// How many pixels of the arena differ from the picture `png` (a data: address) by more
// than a quarter of a channel's range.
long Differing(devtools::Browser& b, const std::string& png) {
  return b
      .Eval("new Promise(function (done) { var img = new Image(); img.onload = function () { "
            "var v = document.getElementById('view'), c = document.createElement('canvas'); "
            "c.width = v.width; c.height = v.height; var g = c.getContext('2d'); g.drawImage(img, "
            "0, 0); "
            "var p = g.getImageData(0, 0, c.width, c.height).data, "
            "q = v.getContext('2d').getImageData(0, 0, v.width, v.height).data, n = 0; "
            "for (var i = 0; i < p.length; i += 4) if (Math.abs(p[i] - q[i]) > 64 || "
            "Math.abs(p[i + 1] - q[i + 1]) > 64 || Math.abs(p[i + 2] - q[i + 2]) > 64) ++n; "
            "done(n); }; img.src = '" +
            png + "'; })")
      .get<long>();
}

// A page that grew tick by tick from the run's socket shows the run as the replay page
// written at its end does, for a world of several animats: every cache of the page (the
// paths' pictures, the timeline's series, the log's lines, the events) follows the run.
TEST_F(BrowserTest, AGrownPageShowsWhatTheReplayOfTheWholeRunShows) {
  simtest::LiveProgram program(dir.path().string(),
                               {"--quiet", "--world", ZELK_SIM_DATA "/worlds/herd.xml", "--ticks",
                                "150", "--replay", "saved.html"});
  const std::string url = program.Url();
  ASSERT_FALSE(url.empty()) << simtest::ReadFile((dir.path() / "err.txt").string());
  auto live = std::make_unique<devtools::Browser>(chromium, (dir.path() / "profile").string(), 1800,
                                                  900, 1);
  live->Open(url, "window.zelkLive && zelkLive.state() !== null && zelkReplay.ready");
  live->Eval("window.stayed = 'yes'");
  live->Eval("zelkLive.send({kind: 'speed', rate: 120})");
  live->Press("a"); // every animat's path, drawn while the run grows
  ASSERT_TRUE(live->WaitFor("zelkLive.state().ended && zelkReplay.ticks === 150", 60));
  EXPECT_EQ(live->Eval("window.stayed"), "yes");
  live->Eval("document.getElementById('l-save').click()");
  ASSERT_TRUE(live->WaitFor("zelkLive.state().notice.indexOf('replay written') === 0"));

  auto whole = Open("file://" + (dir.path() / "saved.html").string() + "#allpaths=1", 1800, 900);
  ASSERT_EQ(whole->Eval("zelkReplay.ticks"), 150);
  ASSERT_EQ(whole->Eval("zelkReplay.animats"), live->Eval("zelkReplay.animats"));
  // The run's controls out of the bar, so that both arenas have one size.
  live->Eval("document.querySelectorAll('#bar [id^=\"l-\"]').forEach(function (e) { "
             "e.style.display = 'none'; })");
  const std::string size = "document.getElementById('view').width + 'x' + "
                           "document.getElementById('view').height";
  ASSERT_TRUE(live->WaitFor(size + " === '" + whole->Eval(size).get<std::string>() + "'"))
      << live->Eval(size) << " against " << whole->Eval(size);
  // The animat selected while the page grew first, before another's selection makes the
  // page draw afresh.
  for (int a : {0, 3})
    for (long t : {149L, 63L, 0L}) {
      EXPECT_EQ(Seen(*live, t, a), Seen(*whole, t, a)) << "tick " << t << " animat " << a;
      // The paths' picture of a page that grew is drawn in more strokes than one drawn at
      // once, which may shade a pixel where two meet; a path missing, or drawn from the
      // run as it was, differs by thousands.
      const std::string drawn = whole->Eval("document.getElementById('view').toDataURL()");
      EXPECT_LE(Differing(*live, drawn), 16) << "tick " << t << " animat " << a;
    }
  EXPECT_EQ(program.Stop(), 0); // the run completed before the interruption
}

#ifdef ZELK_RELOAD_BRAIN_LEFT
// The tick shown's commands as the panel lists them, at tick `t`.
std::string CommandsAt(devtools::Browser& b, long t) {
  return b
      .Eval("(zelkReplay.frame(" + std::to_string(t) +
            "), document.getElementById('cmd').textContent)")
      .get<std::string>();
}

// While the page watches, the brain's library is rebuilt into a version that turns the
// other way: the page says so, marks the tick where it took over, and from that tick the
// commands are the new version's.  Then a version that crashes at its first tick: the
// page says why it was rolled back, and the run goes on with the version before it.
TEST_F(BrowserTest, ARebuiltBrainTakesOverOnThePageAndABrokenOneIsRolledBack) {
  const std::string library = (dir.path() / "libreload.so").string();
  simtest::PutInPlace(ZELK_RELOAD_BRAIN_LEFT, library);
  simtest::LiveProgram program(dir.path().string(),
                               {"--brain", library, "--module", "Reloadable", "--ticks", "100000",
                                "--replay", "saved.html", "--data", ZELK_SIM_DATA});
  const std::string url = program.Url();
  ASSERT_FALSE(url.empty()) << simtest::ReadFile((dir.path() / "err.txt").string());
  auto b = std::make_unique<devtools::Browser>(chromium, (dir.path() / "profile").string(), 1280,
                                               800, 1);
  b->Open(url, "window.zelkLive && zelkLive.state() !== null && zelkReplay.ready");
  ASSERT_TRUE(b->WaitFor("zelkReplay.ticks > 10"));

  simtest::PutInPlace(ZELK_RELOAD_BRAIN_RIGHT, library);
  ASSERT_TRUE(b->WaitFor("zelkLive.state().notice.indexOf('reloaded ') === 0", 60))
      << b->Eval("zelkLive.state().notice");
  const std::string reloaded = b->Eval("zelkLive.state().notice").get<std::string>();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(reloaded, m, std::regex("at tick ([0-9]+) \\("))) << reloaded;
  const long tick = std::stol(m[1]);
  ASSERT_TRUE(b->WaitFor("zelkReplay.ticks > " + std::to_string(tick + 3)));
  b->Eval("document.getElementById('l-pause').click()");
  ASSERT_TRUE(b->WaitFor("zelkLive.state().paused"));
  EXPECT_NE(CommandsAt(*b, tick - 1).find("turn 10.00"), std::string::npos);
  EXPECT_NE(CommandsAt(*b, tick + 1).find("turn -10.00"), std::string::npos);
  b->Eval("zelkReplay.frame(" + std::to_string(tick) + ")");
  EXPECT_EQ(b->Eval("document.getElementById('reload').hidden"), false);
  EXPECT_NE(b->Eval("document.getElementById('reload').textContent")
                .get<std::string>()
                .find("a new version took over here (build "),
            std::string::npos);

  b->Eval("document.getElementById('l-pause').click()");
  ASSERT_TRUE(b->WaitFor("!zelkLive.state().paused"));
  simtest::PutInPlace(ZELK_RELOAD_BRAIN_CRASHES, library);
  ASSERT_TRUE(b->WaitFor("zelkLive.state().notice.indexOf('rolled back') === 0", 60))
      << b->Eval("zelkLive.state().notice");
  const std::string rolled = b->Eval("zelkLive.state().notice").get<std::string>();
  EXPECT_NE(rolled.find("segmentation fault"), std::string::npos) << rolled;
  // The version before the broken one goes on, in the page too.
  const long now = b->Eval("zelkReplay.ticks").get<long>();
  ASSERT_TRUE(b->WaitFor("zelkReplay.ticks > " + std::to_string(now + 5)));
  EXPECT_NE(CommandsAt(*b, now + 3).find("turn -10.00"), std::string::npos);
  EXPECT_EQ(program.Stop(), 130);
}
#endif

} // namespace
