// The command line of zelk-sim: options, bad options and bad worlds, and the check mode.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "options.h"
#include "sim_support.h"
#include "support/environment.h"
#include "support/system_messages.h"
#include "support/temp_dir.h"

using namespace zelk::sim;

namespace {

TEST(Options, ValuesAreTakenInBothSpellings) {
  Options o = ParseOptions({"--world", "w.xml", "--ticks=40", "--replay", "r.html", "--quiet",
                            "--brain=b.so", "--check", "--data", "d", "--module", "Mine",
                            "--brain-dir=bd", "--version"});
  EXPECT_EQ(o.world, "w.xml");
  EXPECT_EQ(o.ticks, 40);
  EXPECT_EQ(o.replay, "r.html");
  EXPECT_EQ(o.brain, "b.so");
  EXPECT_EQ(o.data, "d");
  EXPECT_EQ(o.module, "Mine");
  EXPECT_EQ(o.brainDir, "bd");
  EXPECT_TRUE(o.version);
  EXPECT_TRUE(o.quiet);
  EXPECT_TRUE(o.check);
  EXPECT_FALSE(o.help);
  Options d = ParseOptions({});
  EXPECT_EQ(d.ticks, -1);
  EXPECT_EQ(d.replay, "out/replay.html");
  EXPECT_FALSE(d.version);
}

TEST(Options, BadCommandLinesAreRefusedWithOneLineThatSaysWhy) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"stray"}, "unexpected argument 'stray'"},
      {{"--ticks"}, "--ticks wants"},
      {{"--ticks", "ten"}, "not 'ten'"},
      {{"--ticks", "0"}, "not '0'"},
      {{"--ticks", "-5"}, "not '-5'"},
      {{"--ticks", "12x"}, "not '12x'"},
      {{"--ticks=99999999999999999999"}, "from 1 to"},
      {{"--world"}, "--world wants a world file"},
      {{"--world="}, "--world wants a world file"},
      {{"--replay"}, "--replay wants"},
      {{"--quiet=yes"}, "--quiet takes no value"},
      {{"--version=2"}, "--version takes no value"},
      {{"--module"}, "--module wants the brain's module name"},
  };
  for (const auto& [args, piece] : cases) {
    try {
      ParseOptions(args);
      ADD_FAILURE() << args[0] << ": accepted";
    } catch (const OptionError& e) {
      EXPECT_NE(std::string(e.what()).find(piece), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
  }
}

TEST(Program, BadOptionsExitWithStatusTwoAndOneLine) {
  TempDir dir;
  for (const char* args : {"--bogus", "--ticks ten", "--ticks", "extra"}) {
    simtest::Outcome o = simtest::RunSim(dir.path().string(), args);
    EXPECT_EQ(o.status, 2) << args;
    EXPECT_EQ(simtest::CountLines(o.err), 1) << o.err;
    EXPECT_EQ(o.err.rfind("zelk-sim: ", 0), 0u) << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
  }
}

TEST(Program, HelpListsTheOptions) {
  TempDir dir;
  simtest::Outcome o = simtest::RunSim(dir.path().string(), "--help");
  EXPECT_EQ(o.status, 0);
  for (const char* option : {"--world", "--ticks", "--replay", "--brain", "--module", "--brain-dir",
                             "--quiet", "--check", "--version", "out/replay.html"})
    EXPECT_NE(o.out.find(option), std::string::npos) << option;
  o = simtest::RunSim(dir.path().string(), "--version");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "zelk-sim " ZELK_PROJECT_VERSION "\n");
}

TEST(Program, ABadWorldFileIsNamedWithItsLineAndNothingRuns) {
  TempDir dir;
  dir.Write("worlds/bad.xml",
            "<world>\n<arena width=\"800\" depth=\"600\"/>\n<animat x=\"100\" y=\"100\"/>\n"
            "<player speed=\"fast\"><waypoint x=\"1\" y=\"1\"/></player>\n</world>\n");
  // The relative name is taken from where the program starts, not its data directory.
  simtest::Outcome o = simtest::RunSim(dir.path().string(), "--world worlds/bad.xml");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "zelk-sim: worlds/bad.xml:4: <player> speed=\"fast\" is not a number\n");
  EXPECT_TRUE(o.out.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));

  o = simtest::RunSim(dir.path().string(), "--world missing.xml");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "zelk-sim: missing.xml: the world file cannot be opened: " +
                       system_messages::NoSuchFile() + "\n");
}

TEST(Program, CheckReportsOnStandardOutputAndRunsNoTick) {
  TempDir dir;
  simtest::Outcome o = simtest::RunSim(dir.path().string(), "--check");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("world default"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("brain: module QuorlBrain from "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  profiler (module profiler): TickProfiler, served through the parent "
                       "chain by the host from "),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("polled:\n  profiler every 1 tick (period 0.1)\n"), std::string::npos)
      << o.out;
  // Nothing ran: no trace lines, no replay.
  EXPECT_EQ(o.out.find("LoopCounter"), std::string::npos) << o.out;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
}

TEST(Program, ABrainThatCannotStartIsReportedAndNothingCrashes) {
  TempDir dir;
  const std::string description = (dir.path() / "data/brain/Architecture.xml").string();
  const std::pair<const char*, std::string> cases[] = {
      // The description's own failures come with its name, and the line where there is one.
      {"<architecture><update/>",
       "Init(data, parent) failed: " + description + ":1: Parsing error: "},
      {"<architecture><component name=\"x\" type=\"nothing\"/></architecture>",
       "Init(data, parent) failed: " + description + ": architecture("},
      {"<architecture><component name=\"profiler\" type=\"profiler\"><update period=\"zz\"/>"
       "</component></architecture>",
       "Init(data, parent) failed: " + description +
           ": component 'profiler' has the poll period 'zz', which is no number (bad lexical "
           "cast"},
      {nullptr, "Init(data, parent) failed: data("},
  };
  for (const auto& [text, piece] : cases) {
    std::filesystem::remove_all(dir.path() / "data");
    std::filesystem::copy(ZELK_SIM_DATA, dir.path() / "data",
                          std::filesystem::copy_options::recursive);
    if (text)
      dir.Write("data/brain/Architecture.xml", text);
    else
      std::filesystem::remove(dir.path() / "data/brain/Architecture.xml");
    simtest::Outcome o = simtest::RunSim(dir.path().string(), "--data data --ticks 5");
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find(piece), std::string::npos) << o.err;
    // The error alone: a profiler that never started reports nothing.
    EXPECT_EQ(simtest::CountLines(o.err), 1) << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
  }
}

TEST(Program, AMissingBrainLibraryIsReportedInTheLoadersWords) {
  TempDir dir;
  simtest::Outcome o = simtest::RunSim(dir.path().string(), "--brain ./nothing.so --ticks 5");
  EXPECT_EQ(o.status, 1);
  // The line number in "factory(N)" is the raising statement's own.
  const std::string before = "Warning: Can't initialise dynamic library ./nothing.so\n"
                             "zelk-sim: QuorlBrain from ./nothing.so: Factory::Create failed: "
                             "factory(";
  const std::string after = "): Failed to create component QuorlBrain. The loader says: " +
                            system_messages::LoaderCannotFind("./nothing.so") +
                            ". Check the library's path.\n";
  ASSERT_GT(o.err.size(), before.size() + after.size()) << o.err;
  EXPECT_EQ(o.err.substr(0, before.size()), before) << o.err;
  EXPECT_EQ(o.err.substr(o.err.size() - after.size()), after) << o.err;
  const std::string line = o.err.substr(before.size(), o.err.size() - before.size() - after.size());
  EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << line;
  EXPECT_TRUE(o.out.empty()) << o.out;
}

// Any component module is a brain: it is offered the body's five interfaces, a refused
// one is a warning and the run goes on; only "Execute" is required.
TEST(Program, AnyComponentModuleRunsAsTheBrain) {
  TempDir dir;
  const std::string brain = std::string("--brain " ZELK_HOST_PROBE_LIBRARY " --module Probe ");
  simtest::Outcome o = simtest::RunSim(dir.path().string(), brain + "--ticks 7 --quiet");
  EXPECT_EQ(o.status, 0) << o.err;
  std::string warnings;
  for (const char* name : {"motion", "physics", "space", "visual", "debug"})
    warnings +=
        "Warning: Probe refused the '" + std::string(name) + "' interface and runs without it.\n";
  EXPECT_EQ(o.err, warnings);
  const std::string page = simtest::ReadFile((dir.path() / "out/replay.html").string());
  EXPECT_NE(page.find("<html"), std::string::npos) << "no replay written";

  environment::Set("ZELK_HOST_PROBE_FAULT", "export null");
  o = simtest::RunSim(dir.path().string(), brain + "--ticks 7 --no-replay");
  environment::Clear("ZELK_HOST_PROBE_FAULT");
  EXPECT_EQ(o.status, 1);
  // The program names the library it was given in the absolute form of the path.
  const std::string library = std::filesystem::absolute(ZELK_HOST_PROBE_LIBRARY).string();
  EXPECT_NE(o.err.find("zelk-sim: Probe from " + library +
                       ": Export(\"Execute\") failed: the component exports no 'Execute'\n"),
            std::string::npos)
      << o.err;
}

// Whatever a brain's module throws, a standard exception or something that is none, ends
// the run with one line that names the module and the operation, and status 1: never
// std::terminate.
TEST(Program, WhatTheBrainsModuleThrowsEndsInOneLine) {
  TempDir dir;
  const std::string library = std::filesystem::absolute(ZELK_HOST_PROBE_LIBRARY).string();
  const struct {
    const char* fault;
    const char* says; // after "zelk-sim: Probe from <library>: "
  } cases[] = {
      {"create standard", "Factory::Create failed: injected"},
      {"create other", "Factory::Create failed: an exception of type int"},
      {"init other", "Init(data, parent) failed: an exception of type int"},
      {"execute standard", "Execute() failed: injected"},
      {"execute other", "Execute() failed: an exception of type int"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    environment::Set("ZELK_HOST_PROBE_FAULT", c.fault);
    const simtest::Outcome o = simtest::RunSim(
        dir.path().string(),
        std::string("--brain " ZELK_HOST_PROBE_LIBRARY " --module Probe --ticks 3 --quiet"), 120);
    environment::Clear("ZELK_HOST_PROBE_FAULT");
    EXPECT_EQ(o.status, 1) << o.err;
    const std::string line = "zelk-sim: Probe from " + library + ": " + c.says + "\n";
    ASSERT_GE(o.err.size(), line.size()) << o.err;
    EXPECT_EQ(o.err.substr(o.err.size() - line.size()), line) << o.err;
    EXPECT_EQ(o.err.find("zelk-sim: "), o.err.size() - line.size()) << "more than one: " << o.err;
  }
}

} // namespace
