// The trace capture in both its forms: each tick's bytes exactly as printed (through the
// C library's stream, std::cout and long or odd output), the same bytes passed on to
// standard output in order, and a scratch file that cannot be written: nothing caught,
// one warning naming the file, and every line still reaching standard output.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#endif
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/cerr_capture.h"
#include "support/temp_dir.h"
#include "system/trace_capture.h"

namespace {

using zelk::sim::TraceCapture;

// Standard output sent to a file of the test's while it lives; Text() is what reached it.
class StdoutToFile {
public:
  explicit StdoutToFile(const std::string& path) : path(path) {
    std::cout.flush();
    std::fflush(stdout);
    saved = dup(STDOUT_FILENO);
#ifdef _WIN32
    // Bytes as they are printed, without the line ends made CR LF.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0600);
    dup2(fd, STDOUT_FILENO);
    _setmode(STDOUT_FILENO, O_BINARY);
#else
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
#endif
    close(fd);
  }
  ~StdoutToFile() { Restore(); }
  StdoutToFile(const StdoutToFile&) = delete;
  StdoutToFile& operator=(const StdoutToFile&) = delete;

  std::string Text() {
    Restore();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

private:
  void Restore() {
    if (saved < 0) return;
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    saved = -1;
    std::clearerr(stdout); // what failed behind it is no error of the real one
  }
  std::string path;
  int saved = -1;
};

// What a tick prints, and the bytes that are its trace.
struct Tick {
  std::function<void()> print;
  std::string bytes;
};

std::vector<Tick> Ticks() {
  const std::string longLine(300000, 'x'); // longer than any buffer and the file's room
  std::vector<Tick> ticks = {
      {[] { std::printf("LoopCounter = %d p = %d\n", 24, 0); }, "LoopCounter = 24 p = 0\n"},
      {[] {}, ""},
      {[] {
         std::puts("one");
         std::cout << "two\n";
         std::fputs("three", stdout);
       },
       "one\ntwo\nthree"},
      {[] { std::fwrite("a\0b\n", 1, 4, stdout); }, std::string("a\0b\n", 4)},
      {[longLine] { std::fputs(longLine.c_str(), stdout); }, longLine},
      {[] { std::printf("after\n"); }, "after\n"},
  };
  // Enough small ticks to take the file form past the point where it starts over.
  for (int t = 0; t < 4000; ++t) {
    const std::string line = "tick " + std::to_string(t) + " of many lines\n";
    ticks.push_back({[line] { std::fputs(line.c_str(), stdout); }, line});
  }
  return ticks;
}

struct Form {
  const char* name;
  std::function<std::unique_ptr<TraceCapture>()> make;
};

TEST(TraceCapture, EachTickGetsExactlyItsBytesAndStandardOutputGetsThemAllInOrder) {
  const Form forms[] = {
      {"the cheapest form", [] { return std::make_unique<TraceCapture>(true); }},
      {"the file form",
       [] { return std::make_unique<TraceCapture>(true, nullptr, std::string()); }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    TempDir dir;
    StdoutToFile out((dir.path() / "stdout").string());
    std::string all;
    {
      std::unique_ptr<TraceCapture> capture = form.make();
      ASSERT_TRUE(capture->Ready());
      std::string bytes;
      int t = 0;
      for (const Tick& tick : Ticks()) {
        capture->Begin();
        tick.print();
        capture->End(bytes);
        ASSERT_EQ(bytes, tick.bytes) << "tick " << t++;
        all += tick.bytes;
      }
      // Printed after the last End: not lost, passed on when the capture goes.
      std::printf("last words\n");
      all += "last words\n";
      EXPECT_EQ(capture->ForwardError(), 0);
    }
    EXPECT_EQ(out.Text(), all);
  }
}

#ifndef _WIN32
// A full disk behind standard output: the replay still gets every tick's bytes, and the
// error is kept for the run's last word on standard output.
TEST(TraceCapture, StandardOutputThatCannotBeWrittenKeepsItsErrorAndTheBytesCaught) {
  const Form forms[] = {
      {"the cheapest form", [] { return std::make_unique<TraceCapture>(true); }},
      {"the file form",
       [] { return std::make_unique<TraceCapture>(true, nullptr, std::string()); }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    StdoutToFile out("/dev/full");
    std::unique_ptr<TraceCapture> capture = form.make();
    ASSERT_TRUE(capture->Ready());
    std::string bytes;
    for (int t = 0; t < 3; ++t) {
      capture->Begin();
      std::printf("LoopCounter = 24 p = %d\n", t);
      capture->End(bytes);
      EXPECT_EQ(bytes, "LoopCounter = 24 p = " + std::to_string(t) + "\n");
    }
    EXPECT_EQ(capture->ForwardError(), ENOSPC);
  }
}
#endif

TEST(TraceCapture, ScratchFileThatCannotBeWrittenPassesTheLinesThroughWithOneWarning) {
  TempDir dir;
#ifdef _WIN32
  // A file opened for reading only: every write to it fails.
  const std::string scratch = dir.Write("scratch", "");
  std::FILE* file = std::fopen(scratch.c_str(), "rb");
#else
  // A full disk.
  const std::string scratch = "/dev/full";
  std::FILE* file = std::fopen(scratch.c_str(), "r+b");
#endif
  ASSERT_NE(file, nullptr);
  StdoutToFile out((dir.path() / "stdout").string());
  CerrCapture cerr;
  {
    TraceCapture capture(true, file, scratch);
    EXPECT_FALSE(capture.Ready());
    std::string bytes = "stale";
    capture.Begin();
    std::printf("Player Found  p=1\n");
    capture.End(bytes);
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(capture.ForwardError(), 0);
  }
  EXPECT_EQ(out.Text(), "Player Found  p=1\n");
  const std::string warning = cerr.Text();
  EXPECT_EQ(warning.rfind("Warning: cannot write " + scratch + " (", 0), 0u) << warning;
  EXPECT_NE(warning.find("which catches the brain's trace lines"), std::string::npos) << warning;
  EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;
}

} // namespace
