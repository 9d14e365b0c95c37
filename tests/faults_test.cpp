// Fault injection: a component, the outermost architecture or a factory fails at one
// step of the life cycle with each kind of exception, and a component library lacks an
// entry point or makes nothing.  Each case checks how far the life cycle got, what was
// reported, what reached the caller, and that every component made was deleted (the
// sanitizer build also checks that nothing leaked).
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zelk/architecture.h>
#include <zelk/factory.h>

#include "support/architecture_fakes.h"
#include "support/case_names.h"
#include "support/fault_components.h"
#include "support/temp_dir.h"

namespace {

using faults::Kind;
using faults::Op;
using ::testing::ElementsAreArray;
using Steps = std::vector<std::string>;

// The whole life cycle without a fault, in three parts.
const Steps kInit = {"host.Load",
                     "Before.Create",
                     "Victim.Create",
                     "Victim.Export(Execute)",
                     "After.Create",
                     "After.Export(Execute)",
                     "Before.Export(tool)",
                     "Victim.Import(tool)",
                     "Victim.Export(signal)",
                     "After.Import(feed)",
                     "Before.Load",
                     "host.Load(knowledge)",
                     "Victim.Load",
                     "After.Load",
                     "Before.Init",
                     "Victim.Init",
                     "After.Init",
                     "host.Init"};
const Steps kPoll = {"Victim.Execute", "After.Execute"};
const Steps kDone = {"Before.Done", "host.Done",     "Victim.Done",   "After.Done",
                     "host.Save",   "Before.Delete", "Victim.Delete", "After.Delete"};

Steps Join(std::initializer_list<Steps> parts) {
  Steps all;
  for (const Steps& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
Steps UpTo(const Steps& steps, const std::string& last) {
  Steps out;
  for (const std::string& s : steps) {
    out.push_back(s);
    if (s == last) break;
  }
  return out;
}

// Where the injected exception surfaces.
enum class Out { kNowhere, kInit, kPoll, kDone };

struct Case {
  const char* label;
  const char* who;
  Op op;
  Steps steps;         // the whole log up to the release of what was left
  std::string warning; // all of standard error; {thrown}: what was thrown, in one line
  Out out;             // where the injected exception comes out
  std::string other;   // or the framework's own exception that comes out instead
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

const Steps kNoLoad = {"Before.Done", "host.Done",     "Victim.Done",
                       "host.Save",   "Before.Delete", "Victim.Delete"};

const std::vector<Case> kCases = {
    {"ComponentLoad", "Victim", Op::kLoad, Join({kInit, kPoll, kDone}),
     "Warning: worker::Load() raised an exception.\nWarning: worker::Load() raised: {thrown}\n",
     Out::kNowhere, ""},
    {"ComponentInit", "Victim", Op::kInit, Join({kInit, kPoll, kDone}),
     "Warning: worker::Init() raised an exception.\n", Out::kNowhere, ""},
    {"ComponentDone", "Victim", Op::kDone, Join({kInit, kPoll, kDone}),
     "Warning: worker::Done() raised an exception.\n", Out::kNowhere, ""},
    // An Export for polling ends the walk: zafter is never made, nothing is wired,
    // loaded or started; Done(data) still stops and deletes what was made.
    {"ExportWhilePolling", "Victim", Op::kExportExecute,
     Join({UpTo(kInit, "Victim.Export(Execute)"), kNoLoad}), "", Out::kInit, ""},
    {"ExportWhileWiring", "Victim", Op::kExportSignal,
     Join({UpTo(kInit, "Victim.Export(signal)"), kDone}), "", Out::kInit, ""},
    {"ImportWhileWiring", "Victim", Op::kImport, Join({UpTo(kInit, "Victim.Import(tool)"), kDone}),
     "", Out::kInit, ""},
    // A polled Execute leaves Poll at once: zafter is not called on that tick.
    {"Execute", "Victim", Op::kExecute, Join({kInit, {"Victim.Execute"}, kDone}), "", Out::kPoll,
     ""},
    // The outermost architecture's own steps: its Load(data), Init() and Save reach the
    // caller; its Done() and the Load of its knowledge node are guarded.
    {"OwnLoad", "host", Op::kLoad, {"host.Load", "host.Save"}, "", Out::kInit, ""},
    // Its own node of the knowledge file is dispatched like any other.
    {"OwnKnowledgeLoad", "host", Op::kLoadKnowledge, Join({kInit, kPoll, kDone}),
     "Warning: host::Load() raised an exception.\nWarning: host::Load() raised: {thrown}\n",
     Out::kNowhere, ""},
    {"OwnInit", "host", Op::kInit, Join({kInit, kDone}), "", Out::kInit, ""},
    {"OwnDone", "host", Op::kDone, Join({kInit, kPoll, kDone}),
     "Warning: host::Done() raised an exception.\n", Out::kNowhere, ""},
    // Save fails before the removal: the host has to hand the components back itself.
    {"OwnSave", "host", Op::kSave, Join({kInit, kPoll, UpTo(kDone, "host.Save"), {"Released"}}), "",
     Out::kDone, ""},
    // The factory fails for the inner architecture and again for its parent; the
    // outermost one reports.
    {"FactoryCreate",
     "Victim",
     Op::kCreate,
     {"host.Load", "Before.Create", "Victim.Create", "Victim.Create", "Before.Done", "host.Done",
      "host.Save", "Before.Delete"},
     "",
     Out::kNowhere,
     "Cannot retrieve component faults-victim"},
    // Removal stops at the component that cannot be deleted; the records after it keep
    // theirs.
    {"FactoryDelete", "Victim", Op::kDelete,
     Join({kInit, kPoll, UpTo(kDone, "Victim.Delete"), {"Victim.Delete", "Released"}}), "",
     Out::kNowhere, "Cannot remove component Victim"},
};

// `warning` with what a guarded operation that threw `kind` is reported to have thrown.
std::string WithThrown(std::string warning, Kind kind) {
  const std::size_t at = warning.find("{thrown}");
  if (at == std::string::npos) return warning;
  const char* thrown = "";
  switch (kind) {
    case Kind::kZelk: thrown = "faults(1): injected"; break;
    case Kind::kStandard: thrown = "injected"; break;
    case Kind::kBadAlloc: thrown = "std::bad_alloc"; break;
    case Kind::kInt: thrown = "an exception of unknown type"; break;
  }
  return warning.replace(at, 8, thrown);
}

class LifeCycleFault : public ::testing::TestWithParam<std::tuple<Case, Kind>> {
protected:
  void SetUp() override {
    faults::RegisterFactories();
    faults::Log().clear();
  }
  void TearDown() override { faults::Current() = faults::Fault(); }
};

TEST_P(LifeCycleFault, ReachesTheOutcomeOfTheRulesAndLeavesNothing) {
  const Case& c = std::get<0>(GetParam());
  const Kind kind = std::get<1>(GetParam());
  faults::Current() = faults::Fault{c.who, c.op, kind};
  const std::string injected = faults::Expected(kind);

  faults::Host outer;
  faults::Host inner;
  DataNode saved;
  std::string atInit, atPoll, atDone;
  {
    fakes::CerrCapture err;
    const DataNode config = fakes::Config(std::string(ZELK_TEST_FIXTURES) + "/faults/lifecycle/");
    atInit = faults::Outcome([&] { inner.Init(config, &outer); });
    if (atInit.empty()) {
      const int32_t tick = inner.GetPollTick();
      atPoll = faults::Outcome([&] { inner.Poll(); });
      // A tick that failed is not counted.
      EXPECT_EQ(inner.GetPollTick(), atPoll.empty() ? tick + 1 : tick);
    }
    atDone = faults::Outcome([&] { inner.Done(saved); });
    EXPECT_EQ(err.Text(), WithThrown(c.warning, kind));
  }
  // What is left is handed back here; the order of those deletions is the registry's.
  if (!zelk::Factory::Registry().owners.Empty()) {
    faults::Log().push_back("Released");
    const size_t kept = faults::Log().size();
    faults::ReleaseEverything();
    faults::Log().resize(kept);
  }

  const std::string other = c.other.empty() ? "" : "zelk: " + c.other + " (architecture)";
  EXPECT_EQ(atInit, c.out == Out::kInit ? injected : (c.op == Op::kCreate ? other : ""));
  EXPECT_EQ(atPoll, c.out == Out::kPoll ? injected : "");
  EXPECT_EQ(atDone, c.out == Out::kDone ? injected : (c.op == Op::kDelete ? other : ""));
  EXPECT_THAT(faults::Log(), ElementsAreArray(c.steps));
  EXPECT_TRUE(zelk::Factory::Registry().owners.Empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, LifeCycleFault,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Kind::kZelk, Kind::kStandard,
                                                              Kind::kBadAlloc, Kind::kInt)),
                         [](const ::testing::TestParamInfo<std::tuple<Case, Kind>>& info) {
                           return std::string(std::get<0>(info.param).label) + "_" +
                                  faults::KindName(std::get<1>(info.param));
                         });

// A component library that cannot serve: its factory's failure becomes the outermost
// architecture's "Cannot retrieve component", after the factory's own warnings.
struct LibraryCase {
  const char* module;
  const char* library;
  bool warns; // the library lacks an entry point
};

void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.module; }

class LibraryFault : public ::testing::TestWithParam<LibraryCase> {
protected:
  void SetUp() override {
    faults::RegisterFactories();
    static const bool registered = [] {
      for (const LibraryCase& c : Cases()) new zelk::DllFactory(c.library, c.module);
      return true;
    }();
    (void)registered;
    faults::Log().clear();
  }

public:
  static std::vector<LibraryCase> Cases() {
    return {{"lib-no-delete", ZELK_NO_DELETE_LIBRARY, true},
            {"lib-no-create", ZELK_NO_CREATE_LIBRARY, true},
            {"lib-null-create", ZELK_NULL_CREATE_LIBRARY, false},
            {"lib-throwing-create", ZELK_THROWING_CREATE_LIBRARY, false}};
  }
};

TEST_P(LibraryFault, EndsInitFromTheOutermostArchitecture) {
  const LibraryCase& c = GetParam();
  TempDir dir;
  dir.Write("Architecture.xml", std::string("<architecture name=\"host\">"
                                            "<component name=\"before\" type=\"faults-before\"/>"
                                            "<component name=\"lib\" type=\"") +
                                    c.module +
                                    "\"/><component name=\"zafter\" type=\"faults-after\"/>"
                                    "</architecture>");
  faults::Host outer;
  faults::Host inner;
  DataNode saved;
  fakes::CerrCapture err;
  const std::string atInit =
      faults::Outcome([&] { inner.Init(fakes::Config(dir.path().string() + "/"), &outer); });
  const std::string warnings = err.Text();
  inner.Done(saved);

  EXPECT_EQ(atInit, "zelk: Cannot retrieve component " + std::string(c.module) + " (architecture)");
  // Both the inner architecture and its parent asked the factory.
  const std::string once =
      c.warns ? "Warning: Cannot find CreateComponent() or DeleteComponent() in " +
                    std::string(c.library) +
                    ".  Make sure to compile with the _DLL symbol defined, and use the same "
                    "configuration as the ZELK platform. (Debug Mode is recommended.)\n"
                    "Warning: Can't initialise dynamic library " +
                    c.library + "\n"
              : "";
  EXPECT_EQ(warnings, once + once);
  EXPECT_THAT(faults::Log(), ElementsAreArray(Steps{"host.Load", "Before.Create", "Before.Done",
                                                    "host.Done", "host.Save", "Before.Delete"}));
  EXPECT_TRUE(zelk::Factory::Registry().owners.Empty());
}

INSTANTIATE_TEST_SUITE_P(Libraries, LibraryFault, ::testing::ValuesIn(LibraryFault::Cases()),
                         casenames::Named([](const LibraryCase& c) { return c.module; }));

} // namespace
