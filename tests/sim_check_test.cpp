// zelk-sim --check loads the brain for real: its report names what a real start of the
// same brain on the same description registers (and from where), wires and polls, with
// the same intervals, and its exit status says whether the run would start.
#include <filesystem>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zelk/architecture.h>
#include <zelk/host.h>

#include "check.h"
#include "run/host.h"
#include "sim_support.h"
#include "support/temp_dir.h"
#include "world/body.h"
#include "world/world_file.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The shipped data with a brain description of the test's own.
void WriteData(const TempDir& dir, const std::string& description) {
  std::filesystem::copy(ZELK_SIM_DATA, dir.path() / "data",
                        std::filesystem::copy_options::recursive);
  dir.Write("data/brain/Architecture.xml", description);
}

// A child served by the parent chain and polled every 1e10 * 10 ticks, one the host
// serves twice under two names, a name declared twice, an import replaced by a later
// one, and one from a component that does not exist.
const char kDescription[] = R"(<architecture name="animat">
  <component name="profiler" type="profiler"><update period="1e10"/></component>
  <component name="second" type="profiler"><update period="0.5"/></component>
  <component name="profiler" type="ignored"/>
  <interface name="tick" type="Execute" source="profiler"/>
  <interface name="tick" type="Execute" source="second"/>
  <interface name="gone" type="x" source="nobody"/>
</architecture>)";

// What a real start of the brain registered, wired and polled, each in the words that
// begin its line of the report.
// The working directory is given back at the end (Windows removes no directory that is
// a process's working directory).
std::vector<std::string> RealStart(const std::string& data) {
  const std::filesystem::path before = std::filesystem::current_path();
  zelk::EnterDataDirectory(data);
  zelk::sim::World world =
      zelk::sim::LoadWorldText(zelk::sim::DefaultWorldText(), "w", zelk::sim::TaxonomyKinds());
  zelk::sim::Body body(world);
  zelk::sim::HostArchitecture parent;
  // As the program sets it up: the profiler is the host's own copy.
  zelk::sim::BrainSetup setup{ZELK_SIM_BRAIN, zelk::sim::kBrainModule, "", data + "/brain/"};
  std::unique_ptr<zelk::HostedComponent> brain = zelk::sim::CreateBrain(setup);
  zelk::sim::StartBrain(*brain, setup, parent, body);
  const auto& architecture = dynamic_cast<const zelk::Architecture&>(*brain->Get());

  std::vector<std::string> lines;
  std::map<const zelk::Component*, std::string> names;
  for (const auto& [name, record] : architecture.GetComponents()) {
    names[record.component] = name;
    for (const auto& served : parent.served)
      if (served.component == record.component)
        lines.push_back("  " + name + " (module " + served.type +
                        "): " + record.component->GetName() +
                        ", served through the parent chain by the host from its own copy\n");
    for (const auto& [as, connection] : record.imports)
      lines.push_back("  " + name + " imports '" + as + "' = '" + connection.type +
                      "' exported by " + connection.source +
                      (architecture.GetComponents().count(connection.source) == 0
                           ? ": no such component, not wired\n"
                           : "\n"));
  }
  for (const zelk::PollEntry& entry : architecture.GetPollList())
    lines.push_back("  " + names.at(entry.component) + " every " + std::to_string(entry.period) +
                    " ticks (period ");
  brain->Shutdown();
  std::filesystem::current_path(before);
  return lines;
}

TEST(Check, ReportsWhatARealStartOfTheSameDescriptionDoes) {
  TempDir dir;
  WriteData(dir, kDescription);
  simtest::Outcome o = simtest::RunSim(dir.path().string(), "--check --data data");
  ASSERT_EQ(o.status, 0) << o.out << o.err;

  const std::vector<std::string> real = RealStart((dir.path() / "data").string());
  ASSERT_EQ(real.size(), 6u); // two served, two imports kept, two polls
  for (const std::string& line : real) EXPECT_THAT(o.out, HasSubstr(line));
  // What only the description shows, and the intervals spelled out.
  EXPECT_THAT(o.out, HasSubstr("the brain registers itself as animat\n"));
  EXPECT_THAT(o.out, HasSubstr("  profiler (module ignored): already registered, nothing "
                               "created\n"));
  EXPECT_THAT(o.out, HasSubstr("  animat imports 'tick' = 'Execute' exported by profiler: "
                               "replaced by a later element\n"));
  EXPECT_THAT(o.out, HasSubstr("polled:\n  profiler every 2147483647 ticks (period 1e10)\n"
                               "  second every 5 ticks (period 0.5)\n"));
  EXPECT_THAT(o.out, HasSubstr("body interfaces accepted: motion v4, physics v3, space v1, "
                               "visual v4, debug v1\nbody interfaces refused: none\n"));
  EXPECT_THAT(o.out, HasSubstr("\nthe run would start\n"));
  // The warnings of the real wiring go where warnings go.
  EXPECT_THAT(o.err, HasSubstr("Warning: Source component nobody not found.\n"));
  EXPECT_THAT(o.err, Not(HasSubstr("zelk-sim:")));

  // The intervals are those that a run keeps to: in 12 ticks the profiler polled every
  // 2147483647 ticks is polled once (on tick 0), the one every 5 ticks on ticks 0, 5 and
  // 10.  Each reports under its label from the shipped knowledge ("tick" when it has none).
  simtest::Outcome run = simtest::RunSim(dir.path().string(), "--data data --ticks 12 --no-replay");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("profiler: QuorlBrain tick: 1 polls\n"));
  EXPECT_THAT(run.err, HasSubstr("profiler: tick: 3 polls, "));
}

// The profiler has two homes: the host's own copy, which the program serves, and its
// module, which a setup that names the library loads instead.  One process goes from one
// to the other and back, and each check names the one that served it.
TEST(Check, NamesWhetherTheHostsCopyOrTheProfilersLibraryServedIt) {
  const std::filesystem::path before = std::filesystem::current_path();
  zelk::EnterDataDirectory(ZELK_SIM_DATA);
  zelk::sim::World world =
      zelk::sim::LoadWorldText(zelk::sim::DefaultWorldText(), "w", zelk::sim::TaxonomyKinds());
  const std::string library = std::filesystem::canonical(ZELK_SIM_PROFILER).string();
  const std::string served = "  profiler (module profiler): TickProfiler, served through the "
                             "parent chain by the host from ";
  for (const std::string& profiler : {std::string(), library, std::string()}) {
    const zelk::sim::BrainSetup setup{ZELK_SIM_BRAIN, zelk::sim::kBrainModule, profiler,
                                      ZELK_SIM_DATA "/brain/"};
    std::ostringstream out;
    EXPECT_TRUE(zelk::sim::Check(out, world, "w", setup)) << out.str();
    EXPECT_THAT(out.str(),
                HasSubstr(served + (profiler.empty() ? "its own copy" : library) + "\n"));
  }
  std::filesystem::current_path(before);
}

// What a real start passes over in silence, the check names as warnings: elements of
// the description that no rule reads and knowledge that reached no component.  The run
// itself says nothing of them.
TEST(Check, WarnsOfWhatTheDescriptionAndTheKnowledgeSayInVain) {
  TempDir dir;
  WriteData(dir, R"(<architecture name="animat">
  <updte period="1"/>
  <componet name="lost" type="profiler"><update period="1"/></componet>
  <component name="profiler" type="profiler"><update period="0.1"><note/></update></component>
</architecture>)");
  dir.Write("data/brain/Knowledge.xml",
            "<knowledge><profiler label=\"t\"/><profilr label=\"typo\"/></knowledge>");
  const std::string knowledge = (dir.path() / "data/brain/Knowledge.xml").string();
  simtest::Outcome o = simtest::RunSim(dir.path().string(), "--check --data data");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_THAT(o.out, HasSubstr("polled:\n  profiler every 1 tick (period 0.1)\n"
                               "warning: the description's <updte> in animat is read by no rule "
                               "and was skipped, with everything inside it\n"
                               "warning: the description's <componet> in animat is read by no "
                               "rule and was skipped, with everything inside it\n"
                               "warning: the description's <note> in profiler is read by no "
                               "rule and was skipped, with everything inside it\n"
                               "warning: the knowledge for 'profilr' in "));
  EXPECT_THAT(o.out, HasSubstr("Knowledge.xml reached no component: none is registered under "
                               "that name\nbody interfaces accepted: "));
  EXPECT_THAT(o.out, Not(HasSubstr("knowledge for 'profiler'")));
  EXPECT_EQ(o.err, "");

  const simtest::Outcome run =
      simtest::RunSim(dir.path().string(), "--data data --ticks 3 --no-replay --quiet");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  // A knowledge file that cannot be read gives nobody anything, and says so.
  dir.Write("data/brain/Knowledge.xml", "<knowledge><profiler label=\"t\"></knowledge>");
  o = simtest::RunSim(dir.path().string(), "--check --data data");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_THAT(o.out, HasSubstr("warning: no component got any knowledge: " + knowledge +
                               " cannot be read: <string>(1): Parsing error: "));
}

TEST(Check, ABrainThatWouldNotStartExitsWithOneAndTheReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"<architecture><component name=\"x\" type=\"nothing\"/></architecture>",
       "the run would not start: QuorlBrain from "},
      {"<architecture><update period=\"soon\"/></architecture>",
       "data/brain/Architecture.xml: component 'QuorlBrain' has the poll period 'soon', which "
       "is no number (bad lexical cast"},
  };
  for (const auto& [description, reason] : cases) {
    TempDir dir;
    WriteData(dir, description);
    simtest::Outcome o = simtest::RunSim(dir.path().string(), "--check --data data");
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_THAT(o.out, HasSubstr(reason));
    EXPECT_THAT(o.out, Not(HasSubstr("the run would start")));
  }
  TempDir dir;
  simtest::Outcome o = simtest::RunSim(dir.path().string(), "--check --brain ./nothing.so");
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.out, HasSubstr("the run would not start: QuorlBrain from ./nothing.so: "
                               "Factory::Create failed: "));
}

} // namespace
