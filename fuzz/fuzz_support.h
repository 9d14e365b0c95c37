// What every fuzz target shares: a scratch directory of the process's own in memory
// (/dev/shm when there is one), files written whole, and a silent std::cerr so that the
// loaders' warning lines do not drown libFuzzer's own output.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace fuzz {

class ScratchDir {
public:
  static ScratchDir& Get() {
    static ScratchDir dir;
    return dir;
  }
  const std::string& Path() const { return path; }

  // Writes exactly `size` bytes to the file `name` in the scratch directory, replacing
  // what it held, and returns its full path.
  std::string Write(const std::string& name, const void* data, size_t size) const {
    const std::string file = path + "/" + name;
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
      const ssize_t n = write(fd, bytes + done, size - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    close(fd);
    return file;
  }
  std::string Write(const std::string& name, const std::string& text) const {
    return Write(name, text.data(), text.size());
  }

  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

private:
  ScratchDir() {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/zelk-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
    owner = getpid();
  }
  ~ScratchDir() {
    // libFuzzer's -fork and -jobs modes run children that must not remove our files.
    if (getpid() != owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }

  std::string path;
  pid_t owner;
};

// Discards everything written to it.
class NullBuffer : public std::streambuf {
protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

inline void SilenceStandardError() {
  static NullBuffer sink;
  std::cerr.rdbuf(&sink);
}

// A check that holds for every input; a failure is a finding.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

} // namespace fuzz
