// Files written whole or not at all: the replay and the helper that writes it.  Every
// failure leaves the old file byte for byte and no temporary file behind.
//
// Windows has no file-size limit for a process and no folder that its owner may not
// write to short of access control lists, so there only the missing folder and the
// folder in the way are tried.
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim_support.h"
#include "support/hostile_files.h"
#include "support/system_messages.h"
#include "support/temp_dir.h"
#include "system/atomic_file.h"

namespace {

namespace fs = std::filesystem;
using zelk::sim::WriteFileAtomically;

// The names in `dir`, sorted.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

#ifndef _WIN32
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
#endif

TEST(AtomicFile, ReplacesTheOldFileWhole) {
  TempDir dir;
  const std::string path = dir.Write("page.html", "old");
  EXPECT_EQ(WriteFileAtomically(path, "new contents"), "");
  EXPECT_EQ(simtest::ReadFile(path), "new contents");
  EXPECT_EQ(WriteFileAtomically((dir.path() / "fresh.html").string(), ""), "");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"fresh.html", "page.html"}));
#ifndef _WIN32
  // Made as any new file is: readable by others under the usual umask.
  const mode_t old = ::umask(022);
  EXPECT_EQ(WriteFileAtomically((dir.path() / "mode.html").string(), "x"), "");
  ::umask(old);
  EXPECT_EQ(fs::status(dir.path() / "mode.html").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
#endif
}

#ifndef _WIN32 // links there need rights that a test does not have
// A link to the replay stays a link: the file it points to gets the new contents, and
// the temporary file was made beside that file.
TEST(AtomicFile, ALinkIsFollowedAndStays) {
  TempDir dir;
  fs::create_directory(dir.path() / "pages");
  const std::string target = dir.Write("pages/page.html", "old");
  fs::create_symlink("pages/page.html", dir.path() / "link.html");
  EXPECT_EQ(WriteFileAtomically((dir.path() / "link.html").string(), "new contents"), "");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.html"));
  EXPECT_EQ(simtest::ReadFile(target), "new contents");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"link.html", "pages"}));
  EXPECT_EQ(Names(dir.path() / "pages"), (std::vector<std::string>{"page.html"}));
}
#endif

TEST(AtomicFile, AFailureLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  const std::string old = "<html>the old replay</html>\n";
  const std::string path = dir.Write("page.html", old);
  fs::create_directory(dir.path() / "folder.html");
#ifndef _WIN32
  ::chmod(dir.path().c_str(), 0755);
#endif
  const std::string big(1 << 20, 'x');
  const struct {
    const char* what;
    std::string reason;
    std::string expected;
  } cases[] = {
      {"missing folder", WriteFileAtomically((dir.path() / "none/page.html").string(), big),
       system_messages::NoSuchFolder()},
      {"a folder in the way", WriteFileAtomically((dir.path() / "folder.html").string(), big),
       system_messages::FolderInTheWay()},
#ifndef _WIN32
      {"file-size limit", WriteUnderFileSizeLimit(path, big, 4096), "File too large"},
      {"folder not writable",
       [&] {
         ::chmod(dir.path().c_str(), 0555);
         const std::string reason =
             hostile::AsUnprivileged([&] { return WriteFileAtomically(path, big); });
         ::chmod(dir.path().c_str(), 0755);
         return reason;
       }(),
       "Permission denied"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.reason, c.expected);
    EXPECT_EQ(simtest::ReadFile(path), old);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"folder.html", "page.html"}));
  }
}

#ifndef _WIN32 // no FIFO or device can stand at a file's path there
// A FIFO or a device at the target's place is refused and stays what it was: renamed
// over, /dev/null itself would become a plain file when the program runs as root.
TEST(AtomicFile, AFifoOrADeviceInTheTargetsPlaceIsLeftAlone) {
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo.html", device = dir.path() / "null.html";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink("/dev/null", device);
  EXPECT_EQ(WriteFileAtomically(fifo.string(), "page"), "it is a FIFO, not a regular file");
  EXPECT_EQ(WriteFileAtomically(device.string(), "page"), "it is a device, not a regular file");
  const simtest::Outcome o =
      simtest::RunSim(dir.path().string(), "--ticks 3 --quiet --replay null.html", 120);
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.err.find("zelk-sim: cannot write the replay to " + device.string() +
                       ": it is a device, not a regular file\n"),
            std::string::npos)
      << o.err;
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(device));
  EXPECT_EQ(fs::read_symlink(device), "/dev/null");
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{"fifo.html", "null.html", "stderr.txt", "stdout.txt"}));
}
#endif

#ifndef _WIN32 // no limits on a process's file sizes or address space there
// zelk-sim with its files limited to 40 KiB: the trace fits, the replay page does not.
TEST(AtomicFile, TheReplayUnderAFileSizeLimitKeepsTheOldReplay) {
  TempDir dir;
  const std::string old = simtest::ReadFile(ZELK_SIM_DATA "/worlds/default.xml");
  const std::string replay = dir.Write("zelk-replay.html", old);
  const simtest::Outcome o =
      simtest::RunSim(dir.path().string(), "--ticks 300 --quiet --replay zelk-replay.html", 120,
                      "bash -c 'trap \"\" XFSZ; ulimit -f 40; exec \"$0\" \"$@\"'");
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.err.find("zelk-sim: cannot write the replay to " + replay + ": File too large\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(simtest::ReadFile(replay), old);
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{"stderr.txt", "stdout.txt", "zelk-replay.html"}));
}

// zelk-sim with its address space limited, from too little to run at all to plenty: a
// run either writes the whole replay and exits 0, or exits 1 with one line that says why
// and leaves the old replay byte for byte.  It never aborts.  (The sanitizers' shadow
// memory needs more address space than any of these limits allows.)
#if !defined(__SANITIZE_ADDRESS__)
TEST(AtomicFile, TheReplayUnderAMemoryLimitIsWholeOrTheOldOne) {
  TempDir dir;
  const std::string old = simtest::ReadFile(ZELK_SIM_DATA "/worlds/default.xml");
  int failed = 0, written = 0;
  for (const int megabytes : {10, 13, 16, 20, 28, 512}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MiB");
    const std::string replay = dir.Write("zelk-replay.html", old);
    const simtest::Outcome o = simtest::RunSim(
        dir.path().string(), "--ticks 200000 --quiet --replay zelk-replay.html", 120,
        "bash -c 'ulimit -v " + std::to_string(megabytes * 1024) + "; exec \"$0\" \"$@\"'");
    const std::string page = simtest::ReadFile(replay);
    EXPECT_TRUE(page == old || o.status == 0) << "a failed run changed the old replay";
    if (o.status == 127 && o.err.find("error while loading shared libraries") != std::string::npos)
      continue; // too little for the system's loader to start the program at all
    if (o.status == 0) {
      ++written;
      EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
      EXPECT_NE(page.find("</html>"), std::string::npos);
    } else {
      ++failed;
      EXPECT_EQ(o.status, 1) << o.err; // not a signal
      EXPECT_EQ(page, old);
      EXPECT_EQ(o.err.rfind("zelk-sim: ", 0), 0u) << o.err;
      EXPECT_EQ(simtest::CountLines(o.err), 1) << o.err;
    }
    EXPECT_EQ(Names(dir.path()),
              (std::vector<std::string>{"stderr.txt", "stdout.txt", "zelk-replay.html"}));
  }
  EXPECT_GT(failed, 0) << "no limit was tight enough to fail the run";
  EXPECT_GT(written, 0) << "no limit was wide enough for the run";
}
#endif
#endif

} // namespace
