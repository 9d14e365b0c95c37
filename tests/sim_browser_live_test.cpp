// The live view in a real browser: zelk-sim --live started on 127.0.0.1, its printed
// address opened in headless Chromium, and the page used as a person would: the ticks
// advance, pause holds them, a step adds one, the replay view inside shows the run so
// far, and "save replay" writes a replay page that decodes.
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

long Ticks(devtools::Browser& b) { return b.Eval("zelkLive.state().ticks").get<long>(); }

TEST_F(BrowserTest, TheLivePageShowsTheRunAsItGoesAndPausesStepsAndSavesIt) {
  simtest::LiveProgram program(dir.path().string(),
                               {"--quiet", "--ticks", "100000", "--replay", "saved.html"});
  const std::string url = program.Url();
  ASSERT_FALSE(url.empty()) << simtest::ReadFile((dir.path() / "err.txt").string());
  auto b = std::make_unique<devtools::Browser>(chromium, (dir.path() / "profile").string(), 1280,
                                               800, 1);
  b->Open(url, "window.zelkLive && zelkLive.state() !== null");
  // The ticks advance, and the replay view inside shows the run so far.
  const long first = Ticks(*b);
  ASSERT_TRUE(b->WaitFor("zelkLive.state().ticks > " + std::to_string(first + 10)));
  // Looked at in one go: the view inside loads again about once a second, and a second
  // look could find the next load under way.
  ASSERT_TRUE(b->WaitFor("(function (w) { if (!w || !w.zelkReplay || !w.zelkReplay.ready) "
                         "return false; var t = w.document.getElementById('tick'); "
                         "return !!t && t.textContent.indexOf('tick ') >= 0; })"
                         "(document.getElementById('view').contentWindow)"));

  // Pause from the page: the ticks hold.
  b->Eval("document.getElementById('l-pause').click()");
  ASSERT_TRUE(b->WaitFor("zelkLive.state().paused"));
  // The frame that was under way when the pause came is the last one; the view inside
  // is loaded at it.
  ASSERT_TRUE(b->WaitFor("document.body.dataset.shown === '1:' + zelkLive.state().ticks"));
  const long held = Ticks(*b);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Ticks(*b), held);
  EXPECT_EQ(b->Eval("document.getElementById('l-pause').textContent"), "resume");
  // A step adds one tick, and the view inside is loaded at it.
  b->Eval("document.getElementById('l-step').click()");
  ASSERT_TRUE(b->WaitFor("zelkLive.state().ticks === " + std::to_string(held + 1)));
  ASSERT_TRUE(b->WaitFor("document.body.dataset.shown === '1:" + std::to_string(held + 1) + "'"));
  EXPECT_EQ(Ticks(*b), held + 1);

  // Save: the run so far as the usual replay page.
  b->Eval("document.getElementById('l-save').click()");
  ASSERT_TRUE(b->WaitFor("zelkLive.state().notice.indexOf('replay written') === 0"));
  const json saved =
      zelk::sim::DecodeReplay(simtest::ReadFile((dir.path() / "saved.html").string()));
  EXPECT_EQ(saved["frames"].size(), static_cast<std::size_t>(held + 1));
  EXPECT_EQ(saved["end"], nullptr);

  // Restart: a fresh run from tick 0.
  b->Eval("document.getElementById('l-restart').click()");
  ASSERT_TRUE(b->WaitFor("zelkLive.state().generation === 2"));
  EXPECT_EQ(program.Stop(), 130);
}

} // namespace
