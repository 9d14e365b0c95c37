// zelk-sim against hostile input files: the world file, the brain's description and
// knowledge, and the entity taxonomy, each replaced by a FIFO, a device, a directory, a
// huge sparse file or a file nobody may read.  Each is refused at once with a message
// that says what is wrong, and none makes the program hang.
//
// Windows has no FIFO or device that can stand at a file's path (its pipes and devices
// have names of their own), so there only the directory, the sparse file and the file
// held unshared by this test stand in for the input.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include <zelk/data.h>
#include <zelk/exception.h>
#include <zelk/taxonomy.h>

#include "sim_support.h"
#include "support/hostile_files.h"
#include "support/system_messages.h"
#include "support/temp_dir.h"
#include "world/world_file.h"

namespace {

namespace fs = std::filesystem;

// Long enough for any sound run of these cases, short enough to catch a hang soon.
constexpr int kBound = 60;

enum class Hostile { kFifo, kDevice, kDirectory, kSparse, kUnreadable };

const std::string kCannotOpen = "cannot be opened: " + system_messages::MayNotOpen();

const struct {
  Hostile kind;
  const char* name;
  std::string words; // how a message goes on after the file's name
} kHostile[] = {
#ifndef _WIN32
    {Hostile::kFifo, "FIFO", "is a FIFO, not a regular file"},
    {Hostile::kDevice, "device", "is a device, not a regular file"},
#endif
    {Hostile::kDirectory, "directory", "is a directory, not a regular file"},
    {Hostile::kSparse, "huge sparse file", "is too large"},
    {Hostile::kUnreadable, "unreadable file", kCannotOpen},
};

// Puts a hostile file of `kind` at `path`, in place of what is there; `hold` keeps it
// hostile until it goes.
void MakeHostile(const fs::path& path, Hostile kind, std::unique_ptr<hostile::Hold>& hold) {
  fs::remove_all(path);
  switch (kind) {
#ifndef _WIN32
    case Hostile::kFifo: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); break;
    case Hostile::kDevice: fs::create_symlink("/dev/zero", path); break;
#else
    case Hostile::kFifo:
    case Hostile::kDevice: FAIL() << "no such file on Windows"; break;
#endif
    case Hostile::kDirectory: fs::create_directory(path); break;
    case Hostile::kSparse: {
      std::ofstream(path, std::ios::binary).close();
      std::error_code error;
      fs::resize_file(path, hostile::kSparseSize, error);
      ASSERT_FALSE(error) << "the file system refuses sparse files: " << error.message();
      break;
    }
    case Hostile::kUnreadable: {
      std::ofstream(path) << "<world/>";
      hold = hostile::MakeUnreadable(path.string());
      ASSERT_NE(hold, nullptr);
      break;
    }
  }
}

// zelk-sim in `dir`; as the user nobody when `unprivileged` and this process is root
// (root may read every file, whatever its mode).
simtest::Outcome RunIn(const TempDir& dir, const std::string& args, bool unprivileged) {
#ifdef _WIN32
  const bool drop = false; // the file held unshared keeps out every user
  (void)unprivileged;
#else
  const bool drop = unprivileged && ::geteuid() == 0;
#endif
  if (!drop) return simtest::RunSim(dir.path().string(), args, kBound);
  // setpriv runs zelk-sim itself, still within the bound.
  return simtest::RunSim(dir.path().string(), args, kBound,
                         "setpriv --reuid=65534 --regid=65534 --clear-groups");
}

// A copy of the shipped data in `dir`, readable by everybody.
std::string CopyOfData(const TempDir& dir) {
#ifndef _WIN32
  ::chmod(dir.path().c_str(), 0755);
#endif
  const fs::path data = dir.path() / "data";
  fs::copy(ZELK_SIM_DATA, data, fs::copy_options::recursive);
  return data.string();
}

// Whether the program runs as the user nobody here (it needs to reach the build).
bool RunsUnprivileged() {
  TempDir dir;
  CopyOfData(dir);
  return RunIn(dir, "--data data --help", true).status == 0;
}

TEST(SimFiles, HostileInputFilesAreRefusedAtOnceAndSayWhy) {
  const struct Input {
    const char* what;
    const char* file;       // below the data directory, or "" for the world file
    int status;             // the exit status
    const char* message;    // in front of the words; null: the run goes on
    std::string unreadable; // what a file nobody may read gives instead of the words
  } inputs[] = {
      {"world file", "", 1, "zelk-sim: world.xml: the world file ", ""},
      // Unreadable: the data loader's "There is no such file", with the system's reason.
      {"description", "brain/Architecture.xml", 1, "data/brain/Architecture.xml ",
       "data/brain/Architecture.xml (" + system_messages::MayNotOpen() + ")"},
      {"entity taxonomy", "zelk/Entity.xml", 1, "Warning: The entity taxonomy zelk/Entity.xml ",
       "zelk/Entity.xml: cannot read the entity taxonomy: " + system_messages::MayNotOpen()},
      // The architecture skips a knowledge file that cannot be read, and the run goes on.
      {"knowledge", "brain/Knowledge.xml", 0, nullptr, ""},
  };
  const bool unprivileged = RunsUnprivileged();
  for (const Input& input : inputs) {
    for (const auto& hostile : kHostile) {
      const bool unreadable = hostile.kind == Hostile::kUnreadable;
      if (unreadable && !unprivileged) {
        std::cout << "not tried: " << input.what << " as an unreadable file: the program does "
                  << "not run as the user nobody here\n";
        continue;
      }
      SCOPED_TRACE(std::string(input.what) + " as a " + hostile.name);
      TempDir dir;
      const std::string data = CopyOfData(dir);
      const bool world = *input.file == '\0';
      const fs::path target = world ? dir.path() / "world.xml" : fs::path(data) / input.file;
      std::unique_ptr<hostile::Hold> hold;
      MakeHostile(target, hostile.kind, hold);
      const std::string args = "--data data --ticks 3 --no-replay --quiet" +
                               std::string(world ? " --world world.xml" : "");
      const simtest::Outcome o = RunIn(dir, args, unreadable);
      EXPECT_EQ(o.status, input.status) << o.err;
      EXPECT_TRUE(o.out.empty() || input.status == 0) << o.out;
      if (input.message == nullptr) continue;
      const std::string expected = unreadable && !input.unreadable.empty()
                                       ? input.unreadable
                                       : std::string(input.message) + hostile.words;
      EXPECT_NE(o.err.find(expected), std::string::npos) << o.err;
      if (world) {
        EXPECT_EQ(o.err.rfind(expected, 0), 0u) << o.err;
      }
    }
  }
}

// A value of ten megabytes in the description is quoted shortened, with its length.
TEST(SimFiles, LongValuesAreShortenedInMessages) {
  TempDir dir;
  CopyOfData(dir);
  const std::string type(10000000, 'q');
  dir.Write("data/brain/Architecture.xml",
            "<architecture><component name='x' type='" + type + "'/></architecture>");
  const simtest::Outcome o = simtest::RunSim(dir.path().string(), "--data data --ticks 3", kBound);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Cannot retrieve component qqqq"), std::string::npos)
      << o.err.substr(0, 500);
  EXPECT_NE(o.err.find("qqq... (100000"), std::string::npos) << o.err.substr(0, 500);
  EXPECT_LT(o.err.size(), 2000u);
}

#ifndef _WIN32
// Lost output is a failure, as the standard tools have it: a standard output that is
// full or closed gives one line on standard error, after everything else, and status 1.
// (Windows has no device that is always full, and no shell here to close one.)
TEST(SimFiles, StandardOutputThatCannotBeWrittenIsAFailure) {
  TempDir dir;
  const struct {
    const char* stdoutGoesTo;
    const char* reason; // the line's end
  } outputs[] = {
      {">/dev/full", ""}, // the reason depends on when the buffer filled
      {">&-", "Bad file descriptor"},
  };
  for (const char* args :
       {"--help", "--check", "--ticks 300 --quiet", "--ticks 300 --quiet --no-replay"}) {
    for (const auto& output : outputs) {
      SCOPED_TRACE(std::string(args) + " " + output.stdoutGoesTo);
      const std::string wrapper =
          std::string("bash -c 'exec \"$0\" \"$@\" ") + output.stdoutGoesTo + "'";
      const simtest::Outcome o = simtest::RunSim(dir.path().string(), args, kBound, wrapper);
      EXPECT_EQ(o.status, 1) << o.err;
      const std::string line = "zelk-sim: cannot write standard output: ";
      const std::size_t at = o.err.rfind(line);
      ASSERT_NE(at, std::string::npos) << o.err;
      EXPECT_EQ(o.err.find('\n', at), o.err.size() - 1) << "not the last line: " << o.err;
      EXPECT_NE(o.err.find(std::string(output.reason) + "\n", at), std::string::npos) << o.err;
    }
  }
  // A run that prints nothing loses nothing.
  const simtest::Outcome o = simtest::RunSim(dir.path().string(), "--ticks 3 --quiet", kBound,
                                             "bash -c 'exec \"$0\" \"$@\" >&-'");
  EXPECT_EQ(o.status, 0) << o.err;
}

// Each kind of input, replaced again and again by another version of itself while it is
// loaded: every load gives one of the two versions whole, never a mix of both, since each
// file is read once, from what was opened.  (Windows refuses to rename over a file that
// is open, so there the file could not be replaced while it is read.)
TEST(SimFiles, AFileReplacedWhileItIsReadGivesOneVersionWhole) {
  const std::string world = "<world name='%'><arena/><animat x='100' y='100'/>";
  const struct Input {
    const char* what;
    std::string first, second;
    std::function<std::string(const std::string&)> load; // what a load gives
  } inputs[] = {
      {"world file", world + "<item kind='a' x='1' y='1'/></world>",
       world + "<player><waypoint x='1' y='1'/></player><style code='1'/></world>",
       [](const std::string& path) {
         const zelk::sim::World w = zelk::sim::LoadWorldFile(path, "w.xml", {});
         return std::to_string(w.items.size()) + " items, " + std::to_string(w.players.size()) +
                " players, " + std::to_string(w.styles.size()) + " styles";
       }},
      {"description", "<architecture name='a'><component name='x' type='y'/></architecture>",
       "<architecture><update period='1'/><interface name='i'/></architecture>",
       [](const std::string& path) {
         const DataNode root(path);
         std::string shape = root.FirstValue();
         for (const DataNode& child : root.children) shape += " " + child.FirstValue();
         return shape;
       }},
      {"entity taxonomy", "<t><k name='a'><k name='b'/></k></t>", "<t><k name='c'/><k/><k/></t>",
       [](const std::string& path) {
         EntityTaxonomy taxonomy;
         std::string shape = taxonomy.Load(path) ? "loaded" : "refused";
         for (const TaxonomyEntry& e : taxonomy.entries)
           shape += " " + e.name + "/" + std::to_string(e.parent);
         return shape;
       }},
  };
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.what);
    TempDir dir;
    const std::string path = dir.Write("input.xml", input.first);
    const std::string first = input.load(path);
    const std::string second = input.load(dir.Write("second.xml", input.second));
    ASSERT_NE(first, second);
    std::atomic<bool> done{false};
    std::atomic<bool> stopped{false}; // by a refused rename, or once done
    std::atomic<int> replaced{0};
    std::error_code refused;
    std::thread replacer([&] {
      for (int n = 0; !done && !refused; ++n) {
        const std::string next = dir.Write("next.xml", n % 2 ? input.first : input.second);
        std::filesystem::rename(next, path, refused);
        ++replaced;
      }
      stopped = true;
    });
    // Loads go on until the file has been replaced a thousand times.
    bool mixed = false;
    for (int loads = 0; (replaced < 1000 || loads < 300) && !stopped && !mixed; ++loads) {
      std::string got;
      try {
        got = input.load(path);
      } catch (const std::exception& e) {
        got = e.what();
      } catch (const zelk::Exception& e) {
        got = e.file + ": " + e.message;
      }
      mixed = got != first && got != second;
      EXPECT_FALSE(mixed) << "neither version: " << got;
    }
    done = true;
    replacer.join();
    EXPECT_FALSE(refused) << refused.message();
  }
}

TEST(SimFiles, AFifoAsTheTaxonomyInTheWorkingDirectoryDoesNotHangHelp) {
  TempDir dir;
  fs::create_directories(dir.path() / "zelk");
  std::unique_ptr<hostile::Hold> hold;
  MakeHostile(dir.path() / "zelk/Entity.xml", Hostile::kFifo, hold);
  const simtest::Outcome o = simtest::RunSim(dir.path().string(), "--help", kBound);
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("--world"), std::string::npos) << o.out;
  EXPECT_EQ(o.err, "Warning: The entity taxonomy zelk/Entity.xml is a FIFO, not a regular file.\n");
}
#endif

} // namespace
