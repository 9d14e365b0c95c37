// zelk-sim --live started in the background for a test, and the address it prints: a
// child process on Linux, interrupted with SIGINT at the end; on Windows a process with
// a console of its own, interrupted with Ctrl+C in it.  Its standard error goes to a file
// that the test reads as it grows.
#pragma once

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sim_support.h"

#ifndef _WIN32
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace simtest {

// The system's file that takes what is written to it and keeps nothing.
#ifdef _WIN32
constexpr const char* kNoFile = "NUL";
#else
constexpr const char* kNoFile = "/dev/null";
#endif

// zelk-sim --live in the background in `dir`, its standard error in err.txt there (and
// its standard output in `out`, when given); interrupted and waited for at the end.
class LiveProgram {
public:
  LiveProgram(const std::string& dir, const std::vector<std::string>& args,
              const std::string& out = kNoFile)
      : err(dir + "/err.txt") {
    std::vector<std::string> argv{ZELK_SIM_EXE, "--live"};
    argv.insert(argv.end(), args.begin(), args.end());
    Begin(dir, argv, out);
  }
  ~LiveProgram() { Stop(); }
  LiveProgram(const LiveProgram&) = delete;
  LiveProgram& operator=(const LiveProgram&) = delete;

  // The address it printed, or empty text when it printed none in time.
  std::string Url() const {
    const std::regex url("live view at (http://127\\.0\\.0\\.1:[0-9]+/\\?token=[0-9a-f]{32})");
    for (int i = 0; i < 3000; ++i) {
      std::smatch m;
      const std::string text = Said();
      if (std::regex_search(text, m, url)) return m[1];
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }
  // What it has said on standard error so far.
  std::string Said() const { return simtest::ReadText(err); }
  // Interrupts it; its exit status (-1: it had to be killed).
  int Stop() {
    if (!Running()) return -1;
    Interrupt();
    for (int i = 0; i < 3000; ++i) {
      int status = 0;
      if (Exited(status)) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
    return -1;
  }

private:
#ifdef _WIN32
  void Begin(const std::string& dir, const std::vector<std::string>& argv, const std::string& out) {
    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    if (!StartProgram(argv[0], dir, CommandLine(args), CREATE_NO_WINDOW, process, out, err).empty())
      process = PROCESS_INFORMATION{};
  }
  bool Running() const { return process.hProcess != nullptr; }
  // Ctrl+C in its console; when that cannot be sent, Stop ends it after its wait.
  void Interrupt() { PressCtrlC(process); }
  bool Exited(int& status) {
    if (WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0) return false;
    status = Ended(process, 0);
    return true;
  }
  void Kill() { Ended(process, 0); }

  PROCESS_INFORMATION process{};
#else
  void Begin(const std::string& dir, std::vector<std::string> argv, const std::string& out) {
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
  bool Running() const { return pid > 0; }
  void Interrupt() { kill(pid, SIGINT); }
  bool Exited(int& status) {
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) != pid) return false;
    pid = -1;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return true;
  }
  void Kill() {
    kill(pid, SIGKILL);
    int raw = 0;
    waitpid(pid, &raw, 0);
    pid = -1;
  }

  pid_t pid = -1;
#endif

  std::string err;
};

} // namespace simtest
