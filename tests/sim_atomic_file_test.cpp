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
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim_support.h"
#include "support/hostile_files.h"
#include "support/system_messages.h"
#include "support/temp_dir.h"
#include "support/windows_api.h"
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

// What `dir` holds, one line an entry, sorted, folders walked: "name -> target" for a
// link, "name/" for a folder, "name fifo", and for a file its mode (on Windows its
// read-only and hidden attributes) and contents: "name 0600 'bytes'".
std::vector<std::string> Snapshot(const fs::path& dir) {
  std::vector<std::string> lines;
  for (auto entry = fs::recursive_directory_iterator(dir); entry != fs::end(entry); ++entry) {
    const std::string name = entry->path().lexically_relative(dir).generic_string();
    if (entry->is_symlink()) {
      lines.push_back(name + " -> " + fs::read_symlink(entry->path()).generic_string());
    } else if (entry->is_directory()) {
      lines.push_back(name + "/");
    } else if (entry->is_fifo()) {
      lines.push_back(name + " fifo");
    } else {
#ifdef _WIN32
      const DWORD attributes = GetFileAttributesA(entry->path().string().c_str());
      std::string flags = attributes & FILE_ATTRIBUTE_READONLY ? " read-only" : "";
      if (attributes & FILE_ATTRIBUTE_HIDDEN) flags += " hidden";
#else
      struct stat status {};
      ::lstat(entry->path().c_str(), &status);
      char mode[8];
      std::snprintf(mode, sizeof mode, " %04o", static_cast<unsigned>(status.st_mode & 07777));
      const std::string flags = mode;
#endif
      lines.push_back(name + flags + " '" + simtest::ReadFile(entry->path().string()) + "'");
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The longest name of a file in `dir` that the system takes: 255 bytes, or on Windows
// as many as its 260-character paths leave.
std::string LongestName(const fs::path& dir, char letter) {
#ifdef _WIN32
  const std::size_t room = MAX_PATH - 1 - dir.string().size() - 1;
  return std::string(std::min<std::size_t>(room, 255), letter);
#else
  (void)dir;
  return std::string(255, letter);
#endif
}

#ifdef _WIN32
const char* const kNewMode = "";
#else
const char* const kNewMode = " 0644"; // 0666 under the umask of 022 that the table sets
#endif

// Every kind of target, written with "new", and what the folder holds afterwards: the
// contents, the mode kept or made, links kept, and nothing else (no temporary file).
TEST(AtomicFile, EachKindOfTargetEndsAsItShould) {
  struct Case {
    const char* what;
    std::function<std::string(const TempDir&)> setUp; // makes the files; gives the target
    std::string reason;                               // "" when the write succeeds
    std::function<std::vector<std::string>(const TempDir&)> after;
    bool unprivileged = false; // written as the user nobody when the test runs as root
  };
  using Lines = std::vector<std::string>;
#ifndef _WIN32
  const auto withMode = [](const TempDir& dir, const char* name, mode_t mode) {
    const std::string path = dir.Write(name, "old");
    ::chmod(path.c_str(), mode);
    return path;
  };
#endif
  const std::vector<Case> cases = {
      {"a new file", [](const TempDir& dir) { return (dir.path() / "page.html").string(); }, "",
       [](const TempDir&) { return Lines{std::string("page.html") + kNewMode + " 'new'"}; }},
      {"a new file with the longest name",
       [](const TempDir& dir) { return (dir.path() / LongestName(dir.path(), 'n')).string(); }, "",
       [](const TempDir& dir) {
         return Lines{LongestName(dir.path(), 'n') + kNewMode + " 'new'"};
       }},
      {"a file with the longest name replaced",
       [](const TempDir& dir) { return dir.Write(LongestName(dir.path(), 'r'), "old"); }, "",
       [](const TempDir& dir) {
         return Lines{LongestName(dir.path(), 'r') + kNewMode + " 'new'"};
       }},
#ifdef _WIN32
      {"a read-only file",
       [](const TempDir& dir) {
         const std::string path = dir.Write("page.html", "old");
         SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
         return path;
       },
       "it is read-only", [](const TempDir&) { return Lines{"page.html read-only 'old'"}; }},
      {"a hidden file",
       [](const TempDir& dir) {
         const std::string path = dir.Write("page.html", "old");
         SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN);
         return path;
       },
       "", [](const TempDir&) { return Lines{"page.html hidden 'new'"}; }},
#else
      {"a file kept private", [&](const TempDir& dir) { return withMode(dir, "page.html", 0600); },
       "", [](const TempDir&) { return Lines{"page.html 0600 'new'"}; }},
      {"a program's set-id bits are dropped",
       [&](const TempDir& dir) { return withMode(dir, "page.html", 06750); }, "",
       [](const TempDir&) { return Lines{"page.html 0750 'new'"}; }},
      {"a file that may not be written",
       [&](const TempDir& dir) {
         ::chmod(dir.path().c_str(), 0777); // the folder would let it be replaced
         return withMode(dir, "page.html", 0444);
       },
       "Permission denied", [](const TempDir&) { return Lines{"page.html 0444 'old'"}; }, true},
      {"a link to a file",
       [&](const TempDir& dir) {
         withMode(dir, "pages/page.html", 0640);
         fs::create_symlink("pages/page.html", dir.path() / "link.html");
         return (dir.path() / "link.html").string();
       },
       "",
       [](const TempDir&) {
         return Lines{"link.html -> pages/page.html", "pages/", "pages/page.html 0640 'new'"};
       }},
      {"a chain of links to nothing yet",
       [](const TempDir& dir) {
         fs::create_directory(dir.path() / "pages");
         fs::create_symlink("../pages/page.html", dir.path() / "pages/last.html");
         fs::create_symlink("pages/last.html", dir.path() / "link.html");
         return (dir.path() / "link.html").string();
       },
       "",
       [](const TempDir&) {
         return Lines{"link.html -> pages/last.html", "pages/",
                      "pages/last.html -> ../pages/page.html",
                      std::string("pages/page.html") + kNewMode + " 'new'"};
       }},
      {"a link into a missing folder",
       [](const TempDir& dir) {
         fs::create_symlink("none/page.html", dir.path() / "link.html");
         return (dir.path() / "link.html").string();
       },
       system_messages::NoSuchFolder(),
       [](const TempDir&) { return Lines{"link.html -> none/page.html"}; }},
      {"a loop of links",
       [](const TempDir& dir) {
         fs::create_symlink("b.html", dir.path() / "a.html");
         fs::create_symlink("a.html", dir.path() / "b.html");
         return (dir.path() / "a.html").string();
       },
       "Too many levels of symbolic links",
       [](const TempDir&) {
         return Lines{"a.html -> b.html", "b.html -> a.html"};
       }},
#endif
  };
#ifndef _WIN32
  const mode_t umask = ::umask(022);
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string target = c.setUp(dir);
    const auto write = [&] { return WriteFileAtomically(target, "new"); };
    EXPECT_EQ(c.unprivileged ? hostile::AsUnprivileged(write) : write(), c.reason);
    EXPECT_EQ(Snapshot(dir.path()), c.after(dir));
  }
#ifndef _WIN32
  ::umask(umask);
#endif
}

#ifndef _WIN32
// Run as root, a replaced file keeps its owner and group; nobody else may give a file
// away.
TEST(AtomicFile, AReplacedFileKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  TempDir dir;
  const std::string path = dir.Write("page.html", "old");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65533), 0);
  EXPECT_EQ(WriteFileAtomically(path, "new"), "");
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_EQ(status.st_gid, 65533u);
  EXPECT_EQ(simtest::ReadFile(path), "new");
}

// A signal that would end the program comes while the temporary file exists, to the
// default action or to a handler that sets a flag: it is delivered only once the
// temporary file is renamed (the new file whole) or removed (the old file whole), and
// the writer leaves the signal mask as it found it.
TEST(AtomicFile, ASignalWhileWritingLeavesNoTemporaryFile) {
  const struct {
    int signal;
    bool handled;   // a handler that sets a flag, or the default action
    bool committed; // the write goes on to its end, or is abandoned half way
  } cases[] = {
      {SIGTERM, false, true},
      {SIGINT, false, false},
      {SIGHUP, true, true},
      {SIGTERM, true, false},
  };
  static volatile sig_atomic_t caught = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.handled ? ", handled" : ", default") +
                 (c.committed ? ", committed" : ", abandoned"));
    TempDir dir;
    const std::string path = dir.Write("page.html", "old");
    ::chmod(path.c_str(), 0640);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ends[0]);
      ::signal(c.signal, c.handled ? +[](int) { caught = 1; } : SIG_DFL);
      {
        zelk::sim::AtomicFile file(path);
        if (!file.Open() || !file.Write("new, ")) ::_exit(2);
        ::raise(c.signal);
        if (!file.Write("whole") || (c.committed && !file.Commit())) ::_exit(3);
      }
      sigset_t mask;
      ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
      const char report[] = {caught ? 'c' : '-', sigismember(&mask, c.signal) ? 'b' : '-'};
      if (::write(ends[1], report, sizeof report) != sizeof report) ::_exit(4);
      ::_exit(0);
    }
    ::close(ends[1]);
    char report[3] = {};
    const ssize_t got = ::read(ends[0], report, 2);
    ::close(ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.handled) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(got, 2);
      EXPECT_STREQ(report, "c-"); // caught once the file was done, the mask as it was
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
      EXPECT_EQ(got, 0) << "the child went on past the write: " << report;
    }
    EXPECT_EQ(Snapshot(dir.path()),
              std::vector<std::string>{c.committed ? "page.html 0640 'new, whole'"
                                                   : "page.html 0640 'old'"});
  }
}
#endif

#ifdef _WIN32
// A program killed half way through its write (it ends itself with TerminateProcess,
// which runs nothing more of it) leaves the old file and no temporary file: the system
// deletes the temporary file with the program's last handle.
TEST(AtomicFile, AProgramKilledWhileWritingLeavesNoTemporaryFile) {
  TempDir dir;
  dir.Write("page.html", "old");
  const simtest::Outcome o =
      simtest::RunProgram(ZELK_KILLED_WRITE, dir.path().string(), "page.html", 60);
  EXPECT_EQ(o.status, 9) << o.err;
  EXPECT_EQ(Snapshot(dir.path()),
            (std::vector<std::string>{"page.html 'old'", "stderr.txt ''", "stdout.txt ''"}));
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
      {"a write abandoned half way",
       [&] {
         zelk::sim::AtomicFile file(path);
         if (file.Open()) file.Write(big);
         return file.Error();
       }(),
       ""},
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
    if (o.status == 1 && o.err.find("Can't initialise dynamic library") != std::string::npos)
      continue; // too little for it to load the brain's libraries: their own warning first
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
