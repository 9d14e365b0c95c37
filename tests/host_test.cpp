// The host's side of a component's life, through a real component library (the host
// probe): the whole life in its order, what each kind of exception out of each
// operation becomes, refused imports, the one shut-down order, and the library's
// unloading once the last component is gone.
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zelk/architecture.h>
#include <zelk/factory.h>
#include <zelk/host.h>
#include <zelk/taxonomy.h>

#include "host_probe.h"
#include "support/environment.h"
#include "support/mapped_library.h"
#include "support/system_messages.h"
#include "support/temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using zelk::HostError;
using Steps = std::vector<std::string>;
using Cause = HostError::Cause;

const char* const kLibrary = ZELK_HOST_PROBE_LIBRARY;
const char* const kModule = "HostProbe";

// The probe's parent: it keeps the steps that the probe tells it.
class Recorder : public zelk::Architecture {
public:
  Recorder() : Architecture("Recorder") {}
  void Broadcast(zelk::Message message) override {
    steps.emplace_back(static_cast<const char*>(message));
  }
  Steps steps;
};

// The probe library reads the fault to raise from the environment.
void FailAt(const std::string& fault) { environment::Set(host_probe::kFault, fault); }

void NoFault() { environment::Clear(host_probe::kFault); }

class HostTest : public ::testing::Test {
protected:
  void SetUp() override { NoFault(); }
  void TearDown() override {
    NoFault();
    DropProbeFactory();
  }

  // A failed create or delete leaves the probe's factory counting a component, which
  // keeps the library loaded; the next case starts without it, as in a process of its
  // own.
  static void DropProbeFactory() {
    zelk::Factory& registry = zelk::Factory::Registry();
    auto found = registry.modules.find(kModule);
    if (found == registry.modules.end()) return;
    zelk::Factory* factory = found->second;
    registry.modules.erase(found);
    for (zelk::Component* owned : registry.owners.Components())
      if (registry.owners.Find(owned) == factory) registry.owners.Erase(owned);
    delete factory;
  }

  // Every step of a life with two ticks, then Shutdown; the first failure, if any.  The
  // component is gone, and its library unloaded, by the time this returns.
  std::optional<HostError> Live() {
    try {
      zelk::HostedComponent probe(kLibrary, kModule);
      probe.Init("probe/data", &parent);
      probe.Import({{"wanted", &wanted}});
      probe.ExportExecute();
      probe.Tick();
      probe.Tick();
      probe.Shutdown();
      saved = probe.Saved().Lookup("ticks");
    } catch (const HostError& e) {
      return e;
    }
    return std::nullopt;
  }

  Recorder parent;
  zelk::Interface wanted{"wanted", 1};
  std::string saved;
};

TEST_F(HostTest, DrivesTheWholeLifeInOrderAndUnloadsTheLibrary) {
  zelk::Interface other("other", 1);
  zelk::HostedComponent probe(kLibrary, kModule);
  EXPECT_TRUE(IsMapped(kLibrary));
  EXPECT_EQ(probe.Get()->GetName(), kModule);
  probe.Init("probe/data", &parent);

  testing::internal::CaptureStderr();
  const Steps refused = probe.Import({{"wanted", &wanted}, {"other", &other}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: HostProbe refused the 'other' interface and runs without it.\n");
  EXPECT_EQ(refused, Steps{"other"});

  zelk::services::iExecute& execute = probe.ExportExecute();
  EXPECT_EQ(&probe.ExportExecute(), &execute); // exported once, held by the host
  probe.Tick();
  probe.Tick();
  probe.Shutdown();
  EXPECT_EQ(probe.Get(), nullptr);
  EXPECT_EQ(probe.Saved().Lookup("ticks"), "2");
  EXPECT_FALSE(IsMapped(kLibrary));
  EXPECT_THAT(parent.steps,
              ElementsAre("Init(probe/data/)", "Import(wanted)", "Import(other)", "Export(Execute)",
                          "Execute", "Execute", "Done", "Release", "delete"));
  probe.Shutdown(); // the second time does nothing
  EXPECT_EQ(parent.steps.size(), 9u);
}

TEST_F(HostTest, TheDestructorShutsDownAndReportsWhatFailed) {
  FailAt("done standard");
  testing::internal::CaptureStderr();
  {
    zelk::HostedComponent probe(kLibrary, kModule);
    probe.Init("", &parent);
    probe.ExportExecute();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("Warning: HostProbe from ") + kLibrary + ": Done(data) failed: injected\n");
  EXPECT_THAT(parent.steps, ElementsAre("Init()", "Export(Execute)", "Done", "Release", "delete"));
  EXPECT_FALSE(IsMapped(kLibrary));
}

// Each kind of exception out of each operation: one HostError naming library, module and
// operation with a copy of what was thrown, raised after the library's code was left;
// the shut-down steps still run, in their order.
struct FaultCase {
  const char* step;
  const char* operation;
  Steps tail;    // the last steps the probe told
  bool unloaded; // whether the library is gone afterwards
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.step; }

const FaultCase kFaults[] = {
    {"create", "Factory::Create", {}, false}, // the raised use count keeps it loaded
    {"init", "Init(data, parent)", {"Init(probe/data/)", "Done", "delete"}, true},
    {"import", "Import(\"wanted\")", {"Import(wanted)", "Done", "delete"}, true},
    {"export", "Export(\"Execute\")", {"Export(Execute)", "Done", "delete"}, true},
    {"execute", "Execute()", {"Execute", "Done", "Release", "delete"}, true},
    {"done", "Done(data)", {"Execute", "Done", "Release", "delete"}, true},
    {"release", "Release()", {"Done", "Release", "delete"}, true},
    {"delete", "Factory::Delete", {"Done", "Release", "delete"}, false}, // its count stays
};

struct KindCase {
  const char* kind;
  Cause cause;
  const char* detail; // the text after "<operation> failed: "
  const char* type;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.kind; }

const KindCase kKinds[] = {
    {"zelk", Cause::kFramework, "host_probe(7): injected", ""},
    {"standard", Cause::kStandard, "injected", "std::runtime_error"},
    {"other", Cause::kOther, "an exception of type int", "int"},
};

class HostFaultTest : public HostTest,
                      public ::testing::WithParamInterface<std::tuple<FaultCase, KindCase>> {};

TEST_P(HostFaultTest, BecomesOneHostErrorAndStillShutsDown) {
  const auto& [fault, kind] = GetParam();
  FailAt(std::string(fault.step) + " " + kind.kind);
  const std::optional<HostError> error = Live();
  ASSERT_TRUE(error.has_value()) << "nothing failed";
  EXPECT_EQ(error->library, kLibrary);
  EXPECT_EQ(error->module, kModule);
  EXPECT_EQ(error->operation, fault.operation);
  EXPECT_EQ(error->cause, kind.cause);
  EXPECT_EQ(error->type, kind.type);
  EXPECT_EQ(std::string(error->what()), std::string("HostProbe from ") + kLibrary + ": " +
                                            fault.operation + " failed: " + kind.detail);
  if (kind.cause == Cause::kFramework) {
    EXPECT_EQ(error->file, "host_probe");
    EXPECT_EQ(error->line, std::to_string(host_probe::kLine));
    EXPECT_EQ(error->message, "injected");
  }
  ASSERT_GE(parent.steps.size(), fault.tail.size());
  EXPECT_THAT(Steps(parent.steps.end() - fault.tail.size(), parent.steps.end()),
              ElementsAreArray(fault.tail));
  EXPECT_EQ(IsMapped(kLibrary), !fault.unloaded);
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, HostFaultTest,
                         ::testing::Combine(::testing::ValuesIn(kFaults),
                                            ::testing::ValuesIn(kKinds)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).step) + "_" +
                                  std::get<1>(info.param).kind;
                         });

TEST_F(HostTest, ARequiredInterfaceRefusedIsAnErrorAfterEveryOfferWasMade) {
  zelk::Interface motion("motion", 1), debug("debug", 1);
  zelk::HostedComponent probe(kLibrary, kModule);
  probe.Init("", &parent);
  testing::internal::CaptureStderr();
  try {
    probe.Import({{"motion", &motion, true}, {"wanted", &wanted}, {"debug", &debug}});
    ADD_FAILURE() << "the refusal of a required interface was accepted";
  } catch (const HostError& e) {
    EXPECT_EQ(e.cause, Cause::kHost);
    EXPECT_EQ(e.operation, "Import");
    EXPECT_EQ(e.message, "refused 'motion', which the host cannot do without");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: HostProbe refused the 'debug' interface and runs without it.\n");
  EXPECT_THAT(parent.steps,
              ElementsAre("Init()", "Import(motion)", "Import(wanted)", "Import(debug)"));
}

TEST_F(HostTest, AnExecuteThatIsMissingOrOfAnotherKindIsAnError) {
  const std::pair<const char*, const char*> cases[] = {
      {"export null", "the component exports no 'Execute'"},
      {"export foreign", "its 'Execute' is no zelk::services::iExecute"},
  };
  for (const auto& [fault, message] : cases) {
    FailAt(fault);
    parent.steps.clear();
    const std::optional<HostError> error = Live();
    ASSERT_TRUE(error.has_value()) << fault;
    EXPECT_EQ(error->cause, Cause::kHost);
    EXPECT_EQ(error->operation, "Export(\"Execute\")");
    EXPECT_EQ(error->message, message);
    // What was handed out is released all the same, before the library goes.
    const Steps tail = std::string(fault) == "export foreign" ? Steps{"Done", "Release", "delete"}
                                                              : Steps{"Done", "delete"};
    EXPECT_THAT(Steps(parent.steps.end() - tail.size(), parent.steps.end()),
                ElementsAreArray(tail));
    EXPECT_FALSE(IsMapped(kLibrary));
  }
}

// A library that does not serve: the factory's warnings as they are, then one error that
// adds the loader's own words and what to do.
TEST_F(HostTest, ALibraryThatDoesNotServeIsExplainedInTheLoadersWords) {
  TempDir dir;
  const std::string text = dir.Write("notes.so", std::string(4096, '#')); // no ELF file
  const std::string cannotInit = "Warning: Can't initialise dynamic library ";
  const std::string noEntry = "Warning: Cannot find CreateComponent() or DeleteComponent() in ";
  const std::string noDelete = ZELK_NO_DELETE_LIBRARY;
  const struct {
    std::string library, warnings, advice;
  } cases[] = {
      {"./no-such-library.so", cannotInit + "./no-such-library.so\n",
       "The loader says: " + system_messages::LoaderCannotFind("./no-such-library.so") +
           ". Check the library's path."},
      {"no-such-library.so", cannotInit + "no-such-library.so\n",
       "The loader says: " + system_messages::LoaderCannotFind("no-such-library.so") +
           ". A name without a directory is looked for on the loader's search path only; "
           "give the library's path (./no-such-library.so in the working directory)."},
      {text, cannotInit + text + "\n",
       text +
           " is not a library this system can load: " + system_messages::LoaderNotALibrary(text) +
           ". Build it as a component module for this system, with the ZELK "
           "SDK's zelk_add_component_module."},
      {noDelete,
       noEntry + noDelete +
           ".  Make sure to compile with the _DLL symbol defined, and use the same configuration "
           "as the ZELK platform. (Debug Mode is recommended.)\n" +
           cannotInit + noDelete + "\n",
       "The library lacks DeleteComponent_Debug (the loader says: " +
           system_messages::LoaderLacks(noDelete, "DeleteComponent_Debug") +
           "): a component module defines both entry "
           "points with ZELK_COMPONENT_MODULE(YourClass) and is linked with "
           "zelk_add_component_module."},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    try {
      zelk::HostedComponent probe(c.library, "Nothing");
      ADD_FAILURE() << "created from " << c.library;
    } catch (const HostError& e) {
      EXPECT_EQ(e.operation, "Factory::Create");
      EXPECT_EQ(e.file, "factory");
      EXPECT_EQ(e.message, "Failed to create component Nothing.");
      EXPECT_EQ(e.advice, c.advice);
      EXPECT_EQ(std::string(e.what()), "Nothing from " + c.library +
                                           ": Factory::Create failed: factory(" + e.line +
                                           "): Failed to create component Nothing. " + c.advice);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings);
  }
}

TEST_F(HostTest, ServeLibraryKeepsOneFactoryPerModule) {
  zelk::DllFactory& first = zelk::ServeLibrary(kLibrary, kModule);
  EXPECT_EQ(&zelk::ServeLibrary(kLibrary, kModule), &first);
  {
    zelk::HostedComponent probe(kLibrary, kModule);
    EXPECT_EQ(&probe.GetFactory(), &first);
    // Another file while a component of the module lives: refused, naming the one in use.
    try {
      zelk::ServeLibrary("other.so", kModule);
      ADD_FAILURE() << "another file served while a component lives";
    } catch (const HostError& e) {
      EXPECT_EQ(e.operation, "ServeLibrary");
      EXPECT_EQ(e.message, std::string("the module is already served from ") + kLibrary +
                               ", whose components are alive");
    }
  }
  // Idle now: replaced, and the registry serves the new file.
  zelk::DllFactory& second = zelk::ServeLibrary("other.so", kModule);
  EXPECT_EQ(second.GetFileName(), "other.so");
  EXPECT_EQ(zelk::Factory::Registry().modules.at(kModule), &second);

  // A factory of the host's own is never replaced: nobody can tell what it still owns.
  auto* own = new zelk::Factory("HostOwnModule"); // the registry owns it
  try {
    zelk::ServeLibrary(kLibrary, "HostOwnModule");
    ADD_FAILURE() << "a factory of the host's own was replaced";
  } catch (const HostError& e) {
    EXPECT_EQ(e.message, "the module is already served by a factory of another kind");
  }
  EXPECT_EQ(zelk::Factory::Registry().modules.at("HostOwnModule"), own);
}

TEST(HostDataDirectory, EntersTheDirectoryAndReloadsTheTaxonomy) {
  TempDir dir;
  dir.Write("zelk/Entity.xml", "<entity><kind name=\"gadget\"/></entity>");
  const std::filesystem::path before = std::filesystem::current_path();
  zelk::EnterDataDirectory(dir.path().string());
  EXPECT_EQ(std::filesystem::current_path(), dir.path());
  ASSERT_EQ(entityTaxonomy.entries.size(), 2u);
  EXPECT_EQ(entityTaxonomy.entries[1].name, "gadget");

  const std::string missing = (dir.path() / "missing").string();
  const std::string empty = (dir.path() / "empty").string();
  std::filesystem::create_directories(empty);
  const std::string noSuchDirectory = system_messages::NoSuchFile();
  const std::pair<std::string, std::string> failures[] = {
      {missing, "cannot change into " + missing + ": " + noSuchDirectory},
      // No zelk folder there: the path's folder is missing.
      {empty, empty + "/zelk/Entity.xml: cannot read the entity taxonomy: " +
                  system_messages::NoSuchFolder()},
  };
  for (const auto& [directory, message] : failures) {
    try {
      zelk::EnterDataDirectory(directory);
      ADD_FAILURE() << directory << " was entered";
    } catch (const HostError& e) {
      EXPECT_EQ(e.cause, Cause::kHost);
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  std::filesystem::current_path(before);
}

TEST(HostProgramDirectory, IsWhereTheRunningProgramLies) {
  const std::string directory = zelk::ProgramDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.back(), '/');
#ifdef _WIN32
  EXPECT_TRUE(std::filesystem::exists(directory + "test_host.exe")) << directory;
#else
  EXPECT_TRUE(std::filesystem::exists(directory + "test_host")) << directory;
#endif
}

} // namespace
