// zelk-sim --live started in the background for a test, and the address it prints.
// (POSIX only: the live view's tests that start the program run on Linux.)
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim_support.h"

extern char** environ;

namespace simtest {

// zelk-sim --live in the background, its standard error in a file (and its standard
// output in `out`, when given); interrupted and waited for at the end.
class LiveProgram {
public:
  LiveProgram(const std::string& dir, const std::vector<std::string>& args,
              const std::string& out = "/dev/null")
      : err(dir + "/err.txt") {
    std::vector<std::string> argv{ZELK_SIM_EXE, "--live"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
  // What it has said on standard error so far.
  std::string Said() const { return simtest::ReadFile(err); }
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

} // namespace simtest
