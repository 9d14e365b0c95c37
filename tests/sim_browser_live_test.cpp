// The live view in a real browser: zelk-sim --live started on 127.0.0.1, its printed
// address opened in headless Chromium, and the page used as a person would.  The page is
// the replay page itself, and its timeline grows with the run while the page stays
// loaded; pause holds the run, a step adds one tick, resume goes on, a second tab sees
// the same run, "save replay" writes a replay page that decodes, and a restart starts
// the page again on the fresh run.
#include <chrono>
#include <memory>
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
  EXPECT_GT(b->Eval("zelkReplay.ticks").get<long>(), first + 10);
  EXPECT_EQ(b->Eval("document.getElementById('timeline').getAttribute('aria-valuemax')"),
            std::to_string(Ticks(*b) - 1));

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

} // namespace
