// The live view in a real browser: zelk-sim --live started on 127.0.0.1, its printed
// address opened in headless Chromium, and the page used as a person would: the ticks
// advance, pause holds them, a step adds one, the replay view inside shows the run so
// far, and "save replay" writes a replay page that decodes.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/replay_browser.h"

extern char** environ;

namespace {

using namespace replaytest;

// zelk-sim --live in the background, its standard error in a file; interrupted and
// waited for at the end.
class LiveProgram {
public:
  LiveProgram(const std::string& dir, const std::vector<std::string>& args)
      : err(dir + "/err.txt") {
    std::vector<std::string> argv{ZELK_SIM_EXE, "--live"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    const std::string saved = std::filesystem::current_path().string();
    std::filesystem::current_path(dir);
    if (posix_spawn(&pid, raw[0], &files, nullptr, raw.data(), environ) != 0) pid = -1;
    std::filesystem::current_path(saved);
    posix_spawn_file_actions_destroy(&files);
  }
  ~LiveProgram() { Stop(); }

  // The address it printed, or empty text when it printed none in time.
  std::string Url() const {
    const std::regex url("live view at (http://127\\.0\\.0\\.1:[0-9]+/\\?token=[0-9a-f]{32})");
    for (int i = 0; i < 2000; ++i) {
      std::smatch m;
      const std::string text = simtest::ReadFile(err);
      if (std::regex_search(text, m, url)) return m[1];
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }
  // Interrupts it; its exit status (-1: it had to be killed).
  int Stop() {
    if (pid <= 0) return -1;
    kill(pid, SIGINT);
    int status = 0;
    for (int i = 0; i < 2000; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
    return -1;
  }

private:
  std::string err;
  pid_t pid = -1;
};

long Ticks(devtools::Browser& b) { return b.Eval("zelkLive.state().ticks").get<long>(); }

TEST_F(BrowserTest, TheLivePageShowsTheRunAsItGoesAndPausesStepsAndSavesIt) {
  LiveProgram program(dir.path().string(),
                      {"--quiet", "--ticks", "100000", "--replay", "saved.html"});
  const std::string url = program.Url();
  ASSERT_FALSE(url.empty()) << simtest::ReadFile((dir.path() / "err.txt").string());
  auto b = std::make_unique<devtools::Browser>(chromium, (dir.path() / "profile").string(), 1280,
                                               800, 1);
  b->Open(url, "window.zelkLive && zelkLive.state() !== null");
  // The ticks advance, and the replay view inside shows the run so far.
  const long first = Ticks(*b);
  ASSERT_TRUE(b->WaitFor("zelkLive.state().ticks > " + std::to_string(first + 10)));
  ASSERT_TRUE(b->WaitFor("(function (w) { return !!(w && w.zelkReplay && w.zelkReplay.ready); })"
                         "(document.getElementById('view').contentWindow)"));
  EXPECT_NE(b->Eval("document.getElementById('view').contentDocument.getElementById('tick')"
                    ".textContent")
                .get<std::string>()
                .find("tick "),
            std::string::npos);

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
