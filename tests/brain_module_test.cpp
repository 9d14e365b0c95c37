// The brain module as a host meets it: entry points, imports, the "Execute" export, and
// the library's unloading with its last brain.
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/extensions/dynamic_library.h"
#include "support/brain_host.h"

namespace {

using brain_host::BrainFactory;
using brain_host::BrainMapped;
using brain_host::Host;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The lines written to standard error, with the line number of a located warning from
// "module" replaced by N (it is the raising statement's own).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t digits = line.find_first_not_of("0123456789", 7);
    if (line.compare(0, 7, "module(") == 0 && digits > 7 && digits != std::string::npos &&
        line.compare(digits, 3, "): ") == 0)
      line = "module(N)" + line.substr(digits + 1);
    lines.push_back(line);
  }
  return lines;
}

std::string CannotImport(const std::string& name) {
  return "module(N): Component QuorlBrain cannot import interface '" + name + "'.";
}

// The zelk::Exception out of one tick, as the host reports it, or "" when there is none.
std::string TickFailure(Host& host) {
  try {
    host.Tick();
  } catch (const zelk::HostError& e) {
    EXPECT_EQ(e.cause, zelk::HostError::Cause::kFramework);
    EXPECT_EQ(e.operation, "Execute()");
    return e.file + ": " + e.message;
  }
  return "";
}

TEST(BrainModuleTest, EntryPointsMakeTheBrainAndDeleteNothingForNull) {
  zelk::Architecture outer("Host");
  {
    Host host(outer);
    EXPECT_EQ(host.brain->GetName(), "QuorlBrain");
    EXPECT_EQ(host.brain->GetParent(), &outer);
    auto* brain = dynamic_cast<zelk::Architecture*>(host.brain);
    ASSERT_NE(brain, nullptr);
    ASSERT_EQ(brain->GetComponents().count("QuorlBrain"), 1u);
    EXPECT_EQ(brain->GetComponents().at("QuorlBrain").component, host.brain);
  }
  void* library = zelk::LoadDynamicLibrary(ZELK_QUORLBRAIN_LIBRARY);
  ASSERT_NE(library, nullptr);
  auto remove = reinterpret_cast<zelk::DllFactory::DeleteEntry>(
      zelk::FindSymbol(library, "DeleteComponent_Debug"));
  ASSERT_NE(remove, nullptr);
  remove(nullptr);
  zelk::FreeDynamicLibrary(library);
}

TEST(BrainModuleTest, VisualVersionsAreTestedAgainstFour) {
  zelk::Architecture outer("Host");
  Host host(outer);
  host.ImportAll();
  brain_host::FakeVision five(5), major1(0x10004), minorWithHighBits(772);
  five.See("player", PolarPosition(0, 0, 100)); // the one that the brain then looks with

  testing::internal::CaptureStderr();
  const bool acceptedFive = host.brain->Import("visual", &five);
  const bool acceptedMajor1 = host.brain->Import("visual", &major1);
  EXPECT_THAT(Lines(testing::internal::GetCapturedStderr()), ElementsAre(CannotImport("visual")));
  EXPECT_TRUE(acceptedFive);
  EXPECT_FALSE(acceptedMajor1);
  EXPECT_EQ(five.GetClient(), host.brain);
  EXPECT_EQ(major1.GetClient(), nullptr); // refused before anything else was done

  // The refused vision did not replace the accepted one.
  testing::internal::CaptureStdout();
  EXPECT_THAT(host.Tick(), ::testing::Contains("GetPosition(#0)"));
  EXPECT_THAT(testing::internal::GetCapturedStdout(), ::testing::HasSubstr("Player Found"));

  testing::internal::CaptureStderr();
  EXPECT_TRUE(host.brain->Import("visual", &minorWithHighBits));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), IsEmpty());
  EXPECT_EQ(minorWithHighBits.GetClient(), host.brain);
}

TEST(BrainModuleTest, WantedVersionsOfTheOtherInterfaces) {
  zelk::Architecture outer("Host");
  Host host(outer);
  brain_host::FakeMotion motion3(3), motion5(5);
  brain_host::FakePhysics physics2(2), physics3(3);
  brain_host::FakeSpace space0(0), space1(1);
  brain_host::FakeDebug debug0(0), debug2(2);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(host.brain->Import("motion", &motion3));
  EXPECT_TRUE(host.brain->Import("motion", &motion5));
  EXPECT_FALSE(host.brain->Import("physics", &physics2));
  EXPECT_TRUE(host.brain->Import("physics", &physics3));
  EXPECT_FALSE(host.brain->Import("space", &space0));
  EXPECT_TRUE(host.brain->Import("space", &space1));
  EXPECT_FALSE(host.brain->Import("debug", &debug0));
  EXPECT_TRUE(host.brain->Import("debug", &debug2));
  EXPECT_THAT(Lines(testing::internal::GetCapturedStderr()),
              ElementsAre(CannotImport("motion"), CannotImport("physics"), CannotImport("space"),
                          CannotImport("debug")));
}

TEST(BrainModuleTest, AFailedCastClearsTheField) {
  zelk::Architecture outer("Host");
  Host host(outer);
  host.ImportAll();
  brain_host::FakePhysics notMotion(4); // passes the version test for "motion"
  brain_host::FakeDebug notVision(4);   // and for "visual"

  testing::internal::CaptureStderr();
  EXPECT_FALSE(host.brain->Import("motion", &notMotion));
  EXPECT_FALSE(host.brain->Import("visual", &notVision));
  EXPECT_THAT(Lines(testing::internal::GetCapturedStderr()),
              ElementsAre(CannotImport("motion"), CannotImport("visual")));
  // The vision's client is set whatever the cast gave.
  EXPECT_EQ(notVision.GetClient(), host.brain);
  EXPECT_EQ(notMotion.GetClient(), nullptr);

  EXPECT_EQ(TickFailure(host), "module: Component QuorlBrain has no interface 'visual'.");
  ASSERT_TRUE(host.brain->Import("visual", &host.vision));
  EXPECT_EQ(TickFailure(host), "module: Component QuorlBrain has no interface 'motion'.");
  ASSERT_TRUE(host.brain->Import("motion", &host.motion));
  EXPECT_EQ(TickFailure(host), "");
}

TEST(BrainModuleTest, UnknownImportNamesAreRefused) {
  zelk::Architecture outer("Host");
  Host host(outer);
  brain_host::FakeMotion motion;
  brain_host::FakeVision vision;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(host.brain->Import("Motion", &motion));
  EXPECT_FALSE(host.brain->Import("vision", &vision));
  EXPECT_FALSE(host.brain->Import("", &motion));
  EXPECT_FALSE(host.brain->Import("motion ", &motion));
  EXPECT_THAT(Lines(testing::internal::GetCapturedStderr()),
              ElementsAre(CannotImport("Motion"), CannotImport("vision"), CannotImport(""),
                          CannotImport("motion ")));
  EXPECT_EQ(vision.GetClient(), nullptr);
  // Nothing was stored under the near-miss names.
  EXPECT_EQ(TickFailure(host), "module: Component QuorlBrain has no interface 'visual'.");
}

TEST(BrainModuleTest, ANullInterfaceIsRefusedAndKeepsTheOldOne) {
  zelk::Architecture outer("Host");
  Host host(outer);
  host.ImportAll();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(host.brain->Import("motion", nullptr));
  EXPECT_THAT(Lines(testing::internal::GetCapturedStderr()), ElementsAre(CannotImport("motion")));
  EXPECT_EQ(TickFailure(host), "");
}

TEST(BrainModuleTest, ExportMakesANewExecuteEveryTime) {
  zelk::Architecture outer("Host");
  Host host(outer);
  host.ImportAll();
  zelk::Interface* first = host.brain->Export("Execute");
  zelk::Interface* second = host.brain->Export("Execute");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  for (zelk::Interface* made : {first, second}) {
    EXPECT_EQ(made->GetName(), "Execute");
    EXPECT_EQ(made->GetVersion(), 1);
    auto* execute = dynamic_cast<zelk::services::iExecute*>(made);
    ASSERT_NE(execute, nullptr);
    execute->Execute();
  }
  // Both ticked the one brain: its polling went on twice.
  EXPECT_EQ(dynamic_cast<zelk::Architecture&>(*host.brain).GetPollTick(), 2);
  first->Release();
  second->Release();

  testing::internal::CaptureStderr();
  EXPECT_EQ(host.brain->Export("execute"), nullptr);
  EXPECT_EQ(host.brain->Export(""), nullptr);
  EXPECT_THAT(Lines(testing::internal::GetCapturedStderr()),
              ElementsAre("module(N): Component QuorlBrain does not export interface 'execute'.",
                          "module(N): Component QuorlBrain does not export interface ''."));
}

// An Execute given back is handed out again by the next Export, and ticks the brain as
// before; one never given back goes with the brain.
TEST(BrainModuleTest, AnExecuteGivenBackIsHandedOutAgain) {
  zelk::Architecture outer("Host");
  Host host(outer);
  host.ImportAll();
  auto& brain = dynamic_cast<zelk::Architecture&>(*host.brain);
  zelk::Interface* first = host.brain->Export("Execute");
  ASSERT_NE(first, nullptr);
  first->Release();
  zelk::Interface* again = host.brain->Export("Execute");
  zelk::Interface* other = host.brain->Export("Execute"); // while `again` is out
  EXPECT_EQ(again, first);
  EXPECT_NE(other, again);
  for (zelk::Interface* made : {again, other}) {
    auto* execute = dynamic_cast<zelk::services::iExecute*>(made);
    ASSERT_NE(execute, nullptr);
    execute->Execute();
  }
  EXPECT_EQ(brain.GetPollTick(), 2);
  other->Release(); // `again` stays out: the brain's deletion takes it
}

// After the last brain is deleted the library is gone, and a new one starts its wander
// cycle from the beginning: twelve turns one way, then the trace on the 24th tick.
TEST(BrainModuleTest, TheWanderCycleStartsOverAfterReload) {
  zelk::Architecture outer("Host");
  {
    Host host(outer);
    host.ImportAll();
    for (int i = 0; i < 5; ++i) host.Tick();
    EXPECT_TRUE(BrainMapped());
  }
  EXPECT_FALSE(BrainMapped());
  EXPECT_EQ(BrainFactory().GetUseCount(), 0);

  Host host(outer);
  host.ImportAll();
  for (int i = 1; i <= 24; ++i) {
    testing::internal::CaptureStdout();
    const std::vector<std::string> calls = host.Tick();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[2], i <= 12 ? "Turn(30,0)" : "Turn(-30,0)") << "tick " << i;
    EXPECT_EQ(out, i == 24 ? "LoopCounter = 24 p = 0\n" : "") << "tick " << i;
  }
}

// A flee in progress ends with the library: the first tick of a reloaded one wanders.
TEST(BrainModuleTest, AFleeDoesNotOutliveTheLibrary) {
  zelk::Architecture outer("Host");
  {
    Host host(outer);
    host.ImportAll();
    host.vision.See("player", PolarPosition(0, 0, 100));
    testing::internal::CaptureStdout();
    host.Tick();
    EXPECT_THAT(testing::internal::GetCapturedStdout(), ::testing::HasSubstr("Player Found"));
    EXPECT_THAT(host.Tick(), ::testing::Contains("Turn(-15,0)")); // fleeing
  }
  EXPECT_FALSE(BrainMapped());

  Host host(outer);
  host.ImportAll();
  EXPECT_EQ(host.Tick(), brain_host::Then({"GetVisible", "Move(1,0,0)", "Turn(30,0)"}));
}

} // namespace
