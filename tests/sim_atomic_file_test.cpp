// Files written whole or not at all: the replay and the helper that writes it.  Every
// failure leaves the old file byte for byte and no temporary file behind.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "atomic_file.h"
#include "sim_support.h"
#include "support/hostile_files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zelk::sim::WriteFileAtomically;

// The names in `dir`, sorted.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// What WriteFileAtomically says in a child process whose files may grow to `limit`
// bytes, with SIGXFSZ ignored, so that a write past the limit fails instead of killing.
std::string WriteUnderFileSizeLimit(const std::string& path, const std::string& bytes,
                                    rlim_t limit) {
  return hostile::InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit files{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &files) != 0) return std::string("!no limit");
    return WriteFileAtomically(path, bytes);
  });
}

TEST(AtomicFile, ReplacesTheOldFileWhole) {
  TempDir dir;
  const std::string path = dir.Write("page.html", "old");
  EXPECT_EQ(WriteFileAtomically(path, "new contents"), "");
  EXPECT_EQ(simtest::ReadFile(path), "new contents");
  EXPECT_EQ(WriteFileAtomically((dir.path() / "fresh.html").string(), ""), "");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"fresh.html", "page.html"}));
  // Made as any new file is: readable by others under the usual umask.
  const mode_t old = ::umask(022);
  EXPECT_EQ(WriteFileAtomically((dir.path() / "mode.html").string(), "x"), "");
  ::umask(old);
  EXPECT_EQ(fs::status(dir.path() / "mode.html").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST(AtomicFile, AFailureLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  const std::string old = "<html>the old replay</html>\n";
  const std::string path = dir.Write("page.html", old);
  fs::create_directory(dir.path() / "folder.html");
  ::chmod(dir.path().c_str(), 0755);
  const std::string big(1 << 20, 'x');
  const struct {
    const char* what;
    std::string reason;
    const char* expected;
  } cases[] = {
      {"file-size limit", WriteUnderFileSizeLimit(path, big, 4096), "File too large"},
      {"missing folder", WriteFileAtomically((dir.path() / "none/page.html").string(), big),
       "No such file or directory"},
      {"a folder in the way", WriteFileAtomically((dir.path() / "folder.html").string(), big),
       "Is a directory"},
      {"folder not writable",
       [&] {
         ::chmod(dir.path().c_str(), 0555);
         const std::string reason =
             hostile::AsUnprivileged([&] { return WriteFileAtomically(path, big); });
         ::chmod(dir.path().c_str(), 0755);
         return reason;
       }(),
       "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.reason, c.expected);
    EXPECT_EQ(simtest::ReadFile(path), old);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"folder.html", "page.html"}));
  }
}

// zelk-sim with its files limited to 40 KiB: the trace fits, the replay page does not.
TEST(AtomicFile, TheReplayUnderAFileSizeLimitKeepsTheOldReplay) {
  TempDir dir;
  const std::string old = simtest::ReadFile(ZELK_SIM_DATA "/worlds/default.xml");
  const std::string replay = dir.Write("zelk-replay.html", old);
  const simtest::Outcome o =
      simtest::RunSim(dir.path().string(), "--ticks 300 --quiet --replay zelk-replay.html", 120,
                      "bash -c 'trap \"\" XFSZ; ulimit -f 40; exec \"$0\" \"$@\"'");
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.err.find("zelk-sim: cannot write the replay to " + replay), std::string::npos)
      << o.err;
  EXPECT_EQ(simtest::ReadFile(replay), old);
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{"stderr.txt", "stdout.txt", "zelk-replay.html"}));
}

} // namespace
