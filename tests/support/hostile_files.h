// Files that a careless reader hangs on, runs out of memory on or reads wrongly: a FIFO,
// a device, a directory, a huge sparse file, a file nobody may read.  Each kind of input
// (data files, the taxonomy, the world file) is tried against the same set.
//
// On Windows the FIFO is a named pipe with a server end that nobody writes to, the
// device is NUL, and the unreadable file is one held open by this process without
// sharing it, which keeps every reader out, an administrator too.
#pragma once

#include <sys/stat.h>
#ifdef _WIN32
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/windows_api.h"

namespace hostile {

struct HostileFile {
  const char* what;  // how the case is named in failures
  std::string path;  // the file to hand to the reader
  bool unreadable;   // a plain file that the reader may not open (tried as nobody)
  const char* words; // how a message that names the file goes on
};

// The three GiB that the sparse file claims: past every limit, yet nothing on disk.
constexpr std::uintmax_t kSparseSize = std::uintmax_t(3) << 30;

// The name of the system's null device, which reads as empty and is no file.
#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

#ifdef _WIN32

// What keeps a hostile file what it is while the set lives: handles.
class Hold {
public:
  Hold() = default;
  ~Hold() {
    for (HANDLE handle : handles) CloseHandle(handle);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  // Keeps `handle`; false when it is none.
  bool Keep(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) return false;
    handles.push_back(handle);
    return true;
  }

private:
  std::vector<HANDLE> handles;
};

// A named pipe (Windows' FIFO), named after `dir` so that no two sets share one; empty
// when the system refuses it.  Nobody ever writes to it.  Each open takes a server end of
// its own for good, so there are enough for every reader that a test sends.
inline std::unique_ptr<Hold> MakeFifo(const TempDir& dir, std::string& path) {
  constexpr int kOpens = 16;
  path = "\\\\.\\pipe\\" + dir.path().filename().string();
  auto hold = std::make_unique<Hold>();
  for (int i = 0; i < kOpens; ++i) {
    if (!hold->Keep(CreateNamedPipeA(path.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     kOpens, 0, 0, 0, nullptr)))
      return nullptr;
  }
  return hold;
}

// `path` opened and shared with nobody.
inline std::unique_ptr<Hold> MakeUnreadable(const std::string& path) {
  auto hold = std::make_unique<Hold>();
  if (!hold->Keep(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)))
    return nullptr;
  return hold;
}

#else

// Nothing to hold: the FIFO and the file's mode stay what they are by themselves.
class Hold {};

inline std::unique_ptr<Hold> MakeFifo(const TempDir& dir, std::string& path) {
  path = dir.path().string() + "/fifo.xml";
  return ::mkfifo(path.c_str(), 0644) == 0 ? std::make_unique<Hold>() : nullptr;
}

inline std::unique_ptr<Hold> MakeUnreadable(const std::string& path) {
  return ::chmod(path.c_str(), 0) == 0 ? std::make_unique<Hold>() : nullptr;
}

#endif

// The set, with whatever keeps its files hostile until it goes.
class HostileFiles {
public:
  std::vector<HostileFile>::const_iterator begin() const { return files.begin(); }
  std::vector<HostileFile>::const_iterator end() const { return files.end(); }

  std::vector<HostileFile> files;
  std::vector<std::unique_ptr<Hold>> holds;
};

// A FIFO that no writer will ever open, kept as long as the object lives.
class Fifo {
public:
  explicit Fifo(const TempDir& dir) : hold(MakeFifo(dir, name)) {}
  bool Made() const { return hold != nullptr; }
  const std::string& path() const { return name; }

private:
  std::string name;
  std::unique_ptr<Hold> hold;
};

// Makes the set in `dir`; `contents` is what the unreadable file would hold.
inline HostileFiles MakeHostileFiles(const TempDir& dir, const std::string& contents) {
  const std::string base = dir.path().string();
#ifndef _WIN32
  // Nobody must reach the unreadable file's folder, to be refused by the file itself.
  ::chmod(base.c_str(), 0755);
#endif
  HostileFiles set;
  std::string fifo;
  if (auto hold = MakeFifo(dir, fifo)) {
    set.files.push_back({"FIFO", fifo, false, "is a FIFO"});
    set.holds.push_back(std::move(hold));
  }
#ifdef _WIN32
  set.files.push_back({"device", kNullDevice, false, "is a device"});
#else
  set.files.push_back({"device", "/dev/zero", false, "is a device"});
#endif
  set.files.push_back({"directory", base, false, "is a directory"});
  const std::string sparse = dir.Write("sparse.xml", "");
  std::error_code error;
  std::filesystem::resize_file(sparse, kSparseSize, error);
  if (!error) set.files.push_back({"huge sparse file", sparse, false, "is too large"});
  const std::string unreadable = dir.Write("unreadable.xml", contents);
  if (auto hold = MakeUnreadable(unreadable)) {
    set.files.push_back({"unreadable file", unreadable, true, "cannot be opened"});
    set.holds.push_back(std::move(hold));
  }
  return set;
}

#ifdef _WIN32

// The file held unshared keeps out every reader, so `step` runs here as it is.
inline std::string AsUnprivileged(const std::function<std::string()>& step) { return step(); }

// A test that might hang on a hostile file ends the program instead of never.
class HangGuard {
public:
  explicit HangGuard(unsigned seconds = 60)
      : watchdog([this, seconds] {
          std::unique_lock<std::mutex> lock(mutex);
          if (!ended.wait_for(lock, std::chrono::seconds(seconds), [this] { return over; })) {
            std::fputs("a hostile file kept the test waiting; giving up\n", stderr);
            std::_Exit(1);
          }
        }) {}
  ~HangGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      over = true;
    }
    ended.notify_one();
    watchdog.join();
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

private:
  std::mutex mutex;
  std::condition_variable ended;
  bool over = false;
  std::thread watchdog;
};

#else

// Runs `step` in a child process and returns what it returned; a text that begins with
// "!" when the child could not run it.
inline std::string InChild(const std::function<std::string()>& step) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return "!no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "!no fork";
  if (child == 0) {
    ::close(pipeEnds[0]);
    const std::string result = step();
    size_t done = 0;
    while (done < result.size()) {
      const ssize_t n = ::write(pipeEnds[1], result.data() + done, result.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  std::string result;
  char chunk[512];
  ssize_t n;
  while ((n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0) result.append(chunk, n);
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return result;
}

// Runs `step` as the user nobody when this process runs as root (who may read every
// file whatever its mode), in a child process so that this one keeps its rights; as
// anybody else, runs it here.
inline std::string AsUnprivileged(const std::function<std::string()>& step) {
  if (::geteuid() != 0) return step();
  return InChild([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return std::string("!cannot become nobody");
    return step();
  });
}

// A test that might hang on a hostile file ends with SIGALRM instead of never.
class HangGuard {
public:
  explicit HangGuard(unsigned seconds = 60) { ::alarm(seconds); }
  ~HangGuard() { ::alarm(0); }
};

#endif

} // namespace hostile
