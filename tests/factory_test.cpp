// The factory registry and the dynamic-library factory, the latter through real component
// libraries built beside this test.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zelk/component.h>
#include <zelk/exception.h>
#include <zelk/factory.h>

#include "components/probe.h"
#include "framework/extensions/dynamic_library.h"
#include "support/hostile_files.h"
#include "support/mapped_library.h"
#include "support/temp_dir.h"

namespace {

// The probe library counts into these; they outlive every load of it.
const bool countersInstalled = probe::InstallCounters();

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using zelk::Component;
using zelk::DllFactory;
using zelk::Factory;

// Runs `call`, which must throw a zelk::Exception; returns it.
zelk::Exception Thrown(const std::function<void()>& call) {
  try {
    call();
  } catch (const zelk::Exception& e) {
    return e;
  }
  ADD_FAILURE() << "no zelk::Exception was thrown";
  return zelk::Exception("", "", 0);
}

void ExpectFactoryError(const std::function<void()>& call, const std::string& message) {
  const zelk::Exception e = Thrown(call);
  EXPECT_EQ(e.message, message);
  EXPECT_EQ(e.file, "factory");
}

std::string CannotFind(const std::string& fileName) {
  return "Warning: Cannot find CreateComponent() or DeleteComponent() in " + fileName +
         ".  Make sure to compile with the _DLL symbol defined, and use the same "
         "configuration as the ZELK platform. (Debug Mode is recommended.)\n";
}

std::string CannotInitialise(const std::string& fileName) {
  return "Warning: Can't initialise dynamic library " + fileName + "\n";
}

// A factory without a library: makes plain components and counts what comes back.
class CountingFactory : public Factory {
public:
  CountingFactory(const std::string& module, bool makeNothing = false)
      : Factory(module), makeNothing(makeNothing) {}
  Component* CreateComponent() override { return makeNothing ? nullptr : new Component("Counted"); }
  void DeleteComponent(Component* component) override {
    if (refuseDelete) throw zelk::Exception("refused", "counting", 1);
    ++deleted;
    delete component;
  }
  bool makeNothing;
  bool refuseDelete = false;
  int deleted = 0;
};

// Marks its own destruction; registers nothing.
class Tracked : public Factory {
public:
  explicit Tracked(std::vector<std::string>& log, std::string tag)
      : log(log), tag(std::move(tag)) {}
  ~Tracked() override { log.push_back(tag); }
  std::vector<std::string>& log;
  std::string tag;
};

// ---- the registry and the base factory ----

TEST(FactoryRegistry, CreateOfAnUnregisteredModuleNamesItAndInsertsNothing) {
  for (const std::string module : {"QuorlBrain", "no such module", "Probe"}) {
    ExpectFactoryError([&] { Factory::Create(module); }, module + " is an unknown module.");
    EXPECT_EQ(Factory::Registry().modules.count(module), 0u) << module;
  }
}

TEST(FactoryRegistry, PlainFactoryRefusesToCreateAndDelete) {
  Factory plain;
  ExpectFactoryError([&] { plain.CreateComponent(); },
                     "CreateComponent() called for an uninstanciated factory.");
  Component component("Loose");
  ExpectFactoryError([&] { plain.DeleteComponent(&component); },
                     "DeleteComponent() called for an uninstanciated factory.");
  // Registered under a name, the base still makes nothing, and Create passes that on.
  new Factory("uninstanciated");
  ExpectFactoryError([] { Factory::Create("uninstanciated"); },
                     "CreateComponent() called for an uninstanciated factory.");
}

TEST(FactoryRegistry, DeleteOfAPointerItDidNotMakeThrows) {
  Component loose("Loose");
  ExpectFactoryError([&] { Factory::Delete(&loose); }, "Unknown component cannot delete.");
  ExpectFactoryError([] { Factory::Delete(nullptr); }, "Unknown component cannot delete.");
}

TEST(FactoryRegistry, CreateRecordsTheMakerAndDeleteHandsBackToIt) {
  auto* counting = new CountingFactory("counted");
  Component* component = Factory::Create("counted");
  EXPECT_EQ(Factory::Registry().owners.Find(component), counting);

  // A refused delete keeps the component known, so it can be handed back later.
  counting->refuseDelete = true;
  const zelk::Exception refused = Thrown([&] { Factory::Delete(component); });
  EXPECT_EQ(refused.message, "refused");
  EXPECT_EQ(Factory::Registry().owners.Find(component), counting);

  counting->refuseDelete = false;
  Factory::Delete(component);
  EXPECT_EQ(counting->deleted, 1);
  EXPECT_EQ(Factory::Registry().owners.Find(component), nullptr);
}

// Components of two makers, made in growing rounds and handed back in a shuffled order,
// part of them each round (the table grows, and the places of those handed back are
// taken again, often by a component at the same address): each goes back to its own
// maker, and the registry holds exactly those not yet handed back.
TEST(FactoryRegistry, ManyComponentsGoBackToTheirOwnMakersInAnyOrder) {
  auto* odd = new CountingFactory("odd maker");
  auto* even = new CountingFactory("even maker");
  const size_t before = Factory::Registry().owners.Size();
  std::map<Component*, Factory*> live;
  std::mt19937 random(24);
  int made = 0;
  for (int round = 1; round <= 4; ++round) {
    for (int i = 0; i < 1000 * round; ++i, ++made) {
      const bool isOdd = made % 2 == 1;
      live[Factory::Create(isOdd ? "odd maker" : "even maker")] = isOdd ? odd : even;
    }
    std::vector<Component*> order;
    for (const auto& entry : live) order.push_back(entry.first);
    std::shuffle(order.begin(), order.end(), random);
    order.resize(order.size() * 3 / 4);
    for (Component* component : order) {
      ASSERT_EQ(Factory::Registry().owners.Find(component), live[component]);
      Factory::Delete(component);
      live.erase(component);
    }
    ASSERT_EQ(Factory::Registry().owners.Size(), before + live.size());
    for (const auto& entry : live)
      ASSERT_EQ(Factory::Registry().owners.Find(entry.first), entry.second);
  }
  for (const auto& entry : live) Factory::Delete(entry.first);
  EXPECT_EQ(odd->deleted + even->deleted, made);
  EXPECT_EQ(odd->deleted, made / 2);
  EXPECT_EQ(Factory::Registry().owners.Size(), before);
}

// A component whose deletion makes components of its own (enough that the registry grows
// and moves its entries) or hands others back: each deletion is forgotten and the rest
// are kept, whatever the deleted component's destructor did to the registry meanwhile.
class BusyDeleteFactory : public Factory {
public:
  explicit BusyDeleteFactory(const std::string& module) : Factory(module) {}
  Component* CreateComponent() override { return new Component("Busy"); }
  void DeleteComponent(Component* component) override {
    // Taken first: the deletions below come back here.
    const int make = std::exchange(makeOnDelete, 0);
    const std::vector<Component*> others = std::exchange(handBackOnDelete, {});
    const bool lastMade = std::exchange(handBackLastMade, false);
    for (int i = 0; i < make; ++i) made.push_back(Factory::Create("busy"));
    for (Component* other : others) Factory::Delete(other);
    if (lastMade) {
      Component* last = made.back();
      made.pop_back();
      Factory::Delete(last);
    }
    // Last, so that none of those made takes its address.
    delete component;
  }
  int makeOnDelete = 0;
  bool handBackLastMade = false;
  std::vector<Component*> handBackOnDelete;
  std::vector<Component*> made;
};

TEST(FactoryRegistry, ADeletionThatMakesOrHandsBackOthersLeavesTheRegistryExact) {
  auto* busy = new BusyDeleteFactory("busy");
  const size_t before = Factory::Registry().owners.Size();
  std::vector<Component*> kept;
  for (int i = 0; i < 8; ++i) kept.push_back(Factory::Create("busy"));

  // Handing back others only: every other entry stays where it is.
  busy->handBackOnDelete = {kept[1], kept[2]};
  Factory::Delete(kept[0]);
  // Making many, so that the table grows while the first entry is being handed back.
  busy->makeOnDelete = 5000;
  busy->handBackOnDelete = {kept[4]};
  Factory::Delete(kept[3]);
  // Both at once, the maker handing back one it made in the same deletion.
  busy->makeOnDelete = 2;
  busy->handBackLastMade = true;
  Factory::Delete(kept[5]);

  // Those made may have taken the places of those handed back in an earlier deletion.
  const std::set<Component*> made(busy->made.begin(), busy->made.end());
  for (Component* gone : {kept[0], kept[1], kept[2], kept[3], kept[4], kept[5]})
    if (made.count(gone) == 0) {
      EXPECT_EQ(Factory::Registry().owners.Find(gone), nullptr);
    }
  for (Component* component : made) ASSERT_EQ(Factory::Registry().owners.Find(component), busy);
  EXPECT_EQ(Factory::Registry().owners.Size(), before + 2 + busy->made.size());
  for (Component* left : {kept[6], kept[7]}) {
    EXPECT_EQ(Factory::Registry().owners.Find(left), busy);
    Factory::Delete(left);
  }
  for (Component* component : std::exchange(busy->made, {})) Factory::Delete(component);
  EXPECT_EQ(Factory::Registry().owners.Size(), before);
}

// The owner table by itself, which never reads a component: addresses 16 bytes apart
// stand in for components.  An address entered again takes its new maker; addresses
// whose entries all start at one slot are found past those forgotten among them; and a
// window of live entries slid over many addresses (each forgotten place taken again or
// the table rebuilt without them) holds exactly the window throughout.
TEST(OwnerTable, HoldsExactlyItsLiveEntriesThroughCollisionsAndChurn) {
  static std::vector<std::max_align_t> storage(40 * 4096 * 16 / sizeof(std::max_align_t));
  const auto at = [](std::size_t i) {
    return reinterpret_cast<Component*>(reinterpret_cast<char*>(storage.data()) + i * 16);
  };
  Factory first;
  Factory second;
  zelk::OwnerTable table;
  EXPECT_EQ(table.Find(at(0)), nullptr);
  EXPECT_FALSE(table.HandBack(at(0)));
  table.Enter(at(0), &first);
  table.Enter(at(0), &second);
  EXPECT_EQ(table.Find(at(0)), &second);
  EXPECT_EQ(table.Size(), 1u);
  table.Erase(at(0));
  EXPECT_TRUE(table.Empty());

  // 4,096 addresses apart: one home slot in every table of up to 4,096 slots.
  for (std::size_t i = 0; i < 40; ++i) table.Enter(at(i * 4096), &first);
  for (std::size_t i = 0; i < 40; i += 2) table.Erase(at(i * 4096));
  for (std::size_t i = 0; i < 40; ++i)
    ASSERT_EQ(table.Find(at(i * 4096)), i % 2 == 1 ? &first : nullptr) << i;
  for (std::size_t i = 1; i < 40; i += 2) table.Erase(at(i * 4096));
  EXPECT_TRUE(table.Empty());

  constexpr std::size_t kWindow = 64;
  for (std::size_t i = 0; i < 20000; ++i) {
    table.Enter(at(i), i % 3 == 0 ? &first : &second);
    if (i >= kWindow) table.Erase(at(i - kWindow));
    if (i % 997 != 0 || i < kWindow) continue;
    ASSERT_EQ(table.Size(), kWindow);
    for (std::size_t j = i - kWindow - 8; j <= i; ++j)
      ASSERT_EQ(table.Find(at(j)), j + kWindow <= i ? nullptr : j % 3 == 0 ? &first : &second);
  }
  std::vector<Component*> left = table.Components();
  std::sort(left.begin(), left.end());
  std::vector<Component*> window;
  for (std::size_t i = 20000 - kWindow; i < 20000; ++i) window.push_back(at(i));
  EXPECT_EQ(left, window);
}

TEST(FactoryRegistry, NullFromAFactoryIsAFailedCreateAndNotRecorded) {
  new CountingFactory("makes nothing", true);
  const size_t owners = Factory::Registry().owners.Size();
  ExpectFactoryError([] { Factory::Create("makes nothing"); },
                     "Failed to create component makes nothing.");
  EXPECT_EQ(Factory::Registry().owners.Size(), owners);
}

TEST(FactoryRegistry, DestructorDeletesHeldFactoriesInNameOrderSkippingNull) {
  std::vector<std::string> log;
  {
    Factory holder;
    holder.modules["b"] = new Tracked(log, "b");
    holder.modules["a"] = new Tracked(log, "a");
    holder.modules["null"] = nullptr;
  }
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
}

TEST(FactoryRegistry, EmptyModuleNameIsAnOrdinaryName) {
  ExpectFactoryError([] { Factory::Create(""); }, " is an unknown module.");
  auto* factory = new DllFactory(ZELK_PROBE_LIBRARY, "");
  Component* component = Factory::Create("");
  EXPECT_EQ(component->GetName(), "Probe");
  Factory::Delete(component);
  Factory::Registry().modules.erase(""); // leave the name unknown again
  delete factory;
}

// ---- libraries that cannot serve ----

TEST(DllFactory, LibraryMissingAnEntryPointWarnsTwiceAndIsReleased) {
  for (const std::string library : {ZELK_NO_DELETE_LIBRARY, ZELK_NO_CREATE_LIBRARY}) {
    const std::string module = "missing entry " + library;
    auto* factory = new DllFactory(library, module);
    testing::internal::CaptureStderr();
    ExpectFactoryError([&] { Factory::Create(module); },
                       "Failed to create component " + module + ".");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              CannotFind(library) + CannotInitialise(library));
    EXPECT_FALSE(factory->IsLoaded());
    EXPECT_FALSE(IsMapped(library));
    EXPECT_EQ(factory->GetUseCount(), 0);
  }
}

#ifdef _WIN32
// The same DLL under the other names that Windows gives it: backslashes, any case, and
// no extension (the loader adds ".dll").
TEST(DllFactory, WindowsSpellingsOfTheNameLoadTheSameLibrary) {
  std::string backslashes = ZELK_PROBE_LIBRARY;
  std::replace(backslashes.begin(), backslashes.end(), '/', '\\');
  std::string upper = backslashes;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const std::string bare = backslashes.substr(0, backslashes.size() - std::string(".dll").size());
  for (const std::string& name : {backslashes, upper, bare}) {
    SCOPED_TRACE(name);
    const std::string module = "probe as " + name;
    auto* factory = new DllFactory(name, module);
    Component* component = Factory::Create(module);
    EXPECT_EQ(component->GetName(), "Probe");
    EXPECT_TRUE(IsMapped(ZELK_PROBE_LIBRARY));
    Factory::Delete(component);
    EXPECT_FALSE(IsMapped(ZELK_PROBE_LIBRARY));
    Factory::Registry().modules.erase(module);
    delete factory;
  }
}
#endif

TEST(DllFactory, FileThatCannotBeLoadedWarnsOnce) {
  TempDir dir;
  // A file that starts like a library and breaks off.
  std::ifstream probe(ZELK_PROBE_LIBRARY, std::ios::binary);
  std::string head(256, '\0');
  probe.read(head.data(), static_cast<std::streamsize>(head.size()));
  const std::string truncated = dir.Write("libtruncated.so", head);

  const std::vector<std::string> files = {
      (dir.path() / "libmissing.so").string(),
      ZELK_TEST_FIXTURES "/factory/not_a_library.so",
      ZELK_TEST_FIXTURES "/factory",
      truncated,
      "", // the loader's name for the running program, which is no component library
  };
  for (const std::string& file : files) {
    const std::string module = "unloadable " + file;
    auto* factory = new DllFactory(file, module);
    testing::internal::CaptureStderr();
    ExpectFactoryError([&] { Factory::Create(module); },
                       "Failed to create component " + module + ".");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), CannotInitialise(file));
    EXPECT_FALSE(factory->IsLoaded()) << file;
    EXPECT_EQ(factory->GetUseCount(), 0) << file;
  }
}

// The loader looks at what a path names before it opens it: a FIFO with no writer would
// keep it waiting for ever, and a directory is no library either.  Whatever a regular
// file is not a library for, the loader's own words say.
TEST(DynamicLibrary, WhatIsNoRegularFileIsRefusedByItsKindWithoutWaiting) {
  const hostile::HangGuard guard(20);
  TempDir dir;
  int refused = 0;
  for (const hostile::HostileFile& f : hostile::MakeHostileFiles(dir, "no library")) {
    if (f.unreadable || std::string(f.words) == "is too large" || zelk::LoaderSearches(f.path))
      continue; // the loader's own business: a plain file, a name on its search path
    SCOPED_TRACE(f.what);
    EXPECT_EQ(zelk::LoadDynamicLibrary(f.path), nullptr);
    EXPECT_EQ(zelk::LastLoaderFailure().reason, f.path + " " + f.words + ", not a regular file");
    ++refused;
  }
  EXPECT_GE(refused, 2); // the FIFO and the directory at least
  const std::string text = dir.Write("notes.txt", "a text, not a library\n");
  EXPECT_EQ(zelk::LoadDynamicLibrary(text), nullptr);
  EXPECT_THAT(zelk::LastLoaderFailure().reason, Not(HasSubstr("regular file")));
  EXPECT_FALSE(zelk::LastLoaderFailure().reason.empty());
}

TEST(DllFactory, NullFromTheCreateEntryKeepsTheLibraryUntilTheFactoryGoes) {
  const std::string library = ZELK_NULL_CREATE_LIBRARY;
  auto* factory = new DllFactory(library, "null entry");
  testing::internal::CaptureStderr();
  ExpectFactoryError([] { Factory::Create("null entry"); },
                     "Failed to create component null entry.");
  ExpectFactoryError([] { Factory::Create("null entry"); },
                     "Failed to create component null entry.");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(factory->GetUseCount(), 2);
  EXPECT_TRUE(factory->IsLoaded());
  EXPECT_TRUE(IsMapped(library));
  EXPECT_EQ(Factory::Registry().owners.Find(nullptr), nullptr);

  Factory::Registry().modules.erase("null entry");
  delete factory;
  EXPECT_FALSE(IsMapped(library));
}

TEST(DllFactory, ExceptionFromTheCreateEntryCrossesAndTheLibraryStays) {
  auto* factory = new DllFactory(ZELK_THROWING_CREATE_LIBRARY, "throwing entry");
  const size_t owners = Factory::Registry().owners.Size();
  const zelk::Exception e = Thrown([] { Factory::Create("throwing entry"); });
  EXPECT_EQ(e.message, "The create entry failed.");
  EXPECT_EQ(e.file, "failing");
  EXPECT_EQ(e.line, "7");
  // The thrown object's type lives in the library, which may not go while it travels.
  EXPECT_EQ(factory->GetUseCount(), 1);
  EXPECT_TRUE(IsMapped(ZELK_THROWING_CREATE_LIBRARY));
  EXPECT_EQ(Factory::Registry().owners.Size(), owners);
}

TEST(DllFactory, DeleteWithoutALoadedLibraryThrowsInsteadOfCallingNowhere) {
  DllFactory factory(ZELK_PROBE_LIBRARY, "delete before create");
  Factory::Registry().modules.erase("delete before create");
  Component loose("Loose");
  const zelk::Exception e = Thrown([&] { factory.DeleteComponent(&loose); });
  EXPECT_THAT(e.message, HasSubstr(ZELK_PROBE_LIBRARY));
  EXPECT_EQ(e.file, "factory");
  EXPECT_EQ(factory.GetUseCount(), 0);
}

// ---- a working library ----

TEST(DllFactory, ReplacedFactoryIsNoLongerUsed) {
  // Were the first still asked, the missing file would show as a warning and a failure.
  auto* first = new DllFactory("/nonexistent/libfirst.so", "replaced");
  auto* second = new DllFactory(ZELK_PROBE_LIBRARY, "replaced");
  EXPECT_EQ(Factory::Registry().modules.at("replaced"), second);

  testing::internal::CaptureStderr();
  Component* component = Factory::Create("replaced");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(component->GetName(), "Probe");
  EXPECT_EQ(second->GetUseCount(), 1);
  EXPECT_EQ(first->GetUseCount(), 0);
  EXPECT_FALSE(first->IsLoaded());
  Factory::Delete(component);
  // The registry forgot it, so it is ours to delete.
  delete first;
}

TEST(DllFactory, ComponentIsDestroyedByItsLibraryAndOnlyOnce) {
  ASSERT_TRUE(countersInstalled);
  new DllFactory(ZELK_PROBE_LIBRARY, "probe once");
  const int deletes = probe::Count(probe::kDeletes);
  Component* component = Factory::Create("probe once");
  Factory::Delete(component);
  EXPECT_EQ(probe::Count(probe::kDeletes), deletes + 1);
  ExpectFactoryError([&] { Factory::Delete(component); }, "Unknown component cannot delete.");
  EXPECT_EQ(probe::Count(probe::kDeletes), deletes + 1);
}

TEST(DllFactory, InterfacesAndExceptionsCrossTheLibraryBoundary) {
  new DllFactory(ZELK_PROBE_LIBRARY, "probe crossing");
  Component* component = Factory::Create("probe crossing");

  zelk::Interface* exported = component->Export("probe");
  ASSERT_NE(exported, nullptr);
  EXPECT_EQ(exported->GetName(), "probe");
  EXPECT_TRUE(zelk::IsCompatible(exported->GetVersion(), 0x10000));
  auto* probe = dynamic_cast<probe::iProbe*>(exported);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->LoadNumber(), probe::Count(probe::kLoads));

  const zelk::Exception failed = Thrown([&] { probe->Fail(); });
  EXPECT_EQ(failed.message, "The probe failed.");
  EXPECT_EQ(failed.file, "probe");
  EXPECT_EQ(failed.line, "42");
  // The library's own copy of the framework raises for a name it does not export.
  const zelk::Exception unknown = Thrown([&] { component->Export("nothing"); });
  EXPECT_THAT(unknown.message, StartsWith("Abstract component Probe does not implement"));

  exported->Release();
  Factory::Delete(component);
}

} // namespace
