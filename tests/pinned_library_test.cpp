// A library that the loader keeps after its last component is deleted: the factory says
// so, names what holds it (a symbol, a thread's objects) and what to change; and what a
// library's file tells about it is read without trusting the file.
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zelk/component.h>
#include <zelk/factory.h>

#include "framework/extensions/pinned_library.h"
#include "support/cerr_capture.h"
#include "support/mapped_library.h"
#include "support/temp_dir.h"

namespace {

using zelk::DllFactory;
using zelk::Factory;
using zelk::PinReasons;
using zelk::ReadPinReasons;

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

#ifdef ZELK_PINNED_LIBRARY

const std::string kPinned = ZELK_PINNED_LIBRARY;
const std::string kUnique = "_ZZ11PinnedCallsvE5calls";

TEST(PinnedLibrary, StaysLoadedAfterTheLastDeleteAndTheWarningSaysWhyAndWhatToChange) {
  ASSERT_FALSE(IsMapped(kPinned));
  new DllFactory(kPinned, "Pinned"); // the registry owns it
  zelk::Component* component = Factory::Create("Pinned");
  ASSERT_NE(component, nullptr);
  ASSERT_TRUE(IsMapped(kPinned));
  std::string warning;
  {
    CerrCapture cerr;
    Factory::Delete(component);
    warning = cerr.Text();
  }
  EXPECT_TRUE(IsMapped(kPinned)); // the loader keeps it for good
  EXPECT_EQ(warning.rfind("Warning: " + kPinned + " is still loaded after its last component", 0),
            0u)
      << warning;
  EXPECT_NE(warning.find("GNU \"unique\" binding"), std::string::npos) << warning;
  EXPECT_NE(warning.find("PinnedCalls()::calls (" + kUnique + ")"), std::string::npos) << warning;
  EXPECT_NE(warning.find("-fno-gnu-unique"), std::string::npos) << warning;
  EXPECT_EQ(warning.find("thread_local"), std::string::npos) << warning;
  EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;
}

TEST(PinnedLibrary, TheFileTellsItsUniqueSymbolsAndAModuleBuiltToUnloadHasNone) {
  const PinReasons pinned = ReadPinReasons(kPinned);
  EXPECT_EQ(pinned.uniqueSymbols, std::vector<std::string>{kUnique});
  EXPECT_FALSE(pinned.noDelete);
  const PinReasons probe = ReadPinReasons(ZELK_PROBE_LIBRARY);
  EXPECT_TRUE(probe.uniqueSymbols.empty());
  EXPECT_FALSE(probe.threadLocalDestructors);
  EXPECT_FALSE(probe.noDelete);
}

// Every cut of the file, and a file of another kind, reads as far as it holds and no
// further (the sanitizers and valgrind watch the reads); none names a symbol that the
// whole file does not have.
TEST(PinnedLibrary, ADamagedOrForeignFileTellsNothingItDoesNotHold) {
  TempDir dir;
  const std::string whole = Contents(kPinned), copy = (dir.path() / "cut.so").string();
  ASSERT_GT(whole.size(), 4096u);
  for (std::size_t size :
       {std::size_t(0), std::size_t(3), std::size_t(4), std::size_t(63), std::size_t(64),
        std::size_t(1000), whole.size() / 3, whole.size() / 2, whole.size() - 1}) {
    Write(copy, whole.substr(0, size));
    const PinReasons cut = ReadPinReasons(copy);
    EXPECT_TRUE(cut.uniqueSymbols.empty() || cut.uniqueSymbols == std::vector<std::string>{kUnique})
        << size;
    if (size < 64) {
      EXPECT_TRUE(cut.uniqueSymbols.empty()) << size;
    }
  }
  Write(copy, "\x7f"
              "ELF but not really, only text that starts like one");
  EXPECT_TRUE(ReadPinReasons(copy).uniqueSymbols.empty());
  EXPECT_TRUE(ReadPinReasons((dir.path() / "missing.so").string()).uniqueSymbols.empty());
  EXPECT_TRUE(ReadPinReasons(dir.path().string()).uniqueSymbols.empty()); // a directory
}

#endif

#ifdef ZELK_THREAD_HELD_LIBRARY

// A thread that made a thread_local object of the library holds it: deleted while that
// thread lives, its last component leaves it loaded, and the warning says why.
TEST(PinnedLibrary, AThreadsThreadLocalObjectHoldsTheLibraryAndTheWarningSaysSo) {
  const std::string library = ZELK_THREAD_HELD_LIBRARY;
  ASSERT_FALSE(IsMapped(library));
  new DllFactory(library, "ThreadHeld"); // the registry owns it
  std::mutex mutex;
  std::condition_variable changed;
  zelk::Component* component = nullptr;
  bool made = false, done = false;
  std::thread maker([&] {
    zelk::Component* created = Factory::Create("ThreadHeld");
    std::unique_lock<std::mutex> lock(mutex);
    component = created;
    made = true;
    changed.notify_all();
    changed.wait(lock, [&] { return done; }); // lives on until the library was released
  });
  std::string warning;
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return made; });
  }
  ASSERT_NE(component, nullptr);
  {
    CerrCapture cerr;
    Factory::Delete(component);
    warning = cerr.Text();
  }
  const bool mapped = IsMapped(library);
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  changed.notify_all();
  maker.join();
  EXPECT_TRUE(mapped);
  EXPECT_TRUE(ReadPinReasons(library).threadLocalDestructors);
  EXPECT_TRUE(ReadPinReasons(library).uniqueSymbols.empty());
  EXPECT_EQ(warning.rfind("Warning: " + library + " is still loaded", 0), 0u) << warning;
  EXPECT_NE(warning.find("destructors of thread_local objects"), std::string::npos) << warning;
  EXPECT_NE(warning.find("End those threads"), std::string::npos) << warning;
  EXPECT_EQ(warning.find("unique"), std::string::npos) << warning;
}

#endif

TEST(PinnedLibrary, TheWarningNamesEachReasonWithItsCure) {
  struct Case {
    PinReasons reasons;
    std::vector<std::string> said;
  } cases[] = {
      {{{"_ZZ1fvE1x"}, false, false}, {"f()::x (_ZZ1fvE1x)", "-fno-gnu-unique"}},
      {{{}, true, false}, {"thread_local objects", "End those threads"}},
      {{{}, false, true}, {"-z nodelete"}},
      {{{}, false, false}, {"something else in the process holds it"}},
  };
  for (const Case& c : cases) {
    const std::string warning = zelk::StaysLoadedWarning("lib/x.so", c.reasons);
    EXPECT_EQ(warning.rfind("lib/x.so is still loaded after its last component was deleted; ", 0),
              0u);
    for (const std::string& said : c.said)
      EXPECT_NE(warning.find(said), std::string::npos) << said << " in " << warning;
  }
}

} // namespace
