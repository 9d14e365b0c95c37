// The command line of zelk-sim: options, bad options and bad worlds, and the check mode.
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "options.h"
#include "sim_support.h"
#include "support/environment.h"
#include "support/hostile_files.h"
#include "support/system_messages.h"
#include "support/temp_dir.h"

using namespace zelk::sim;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// One command line mixes the two spellings, the value as the next argument and the value after
// "=", with plain switches in between. An option that took one argument too many or too few would
// shift those behind it and upset the later checks.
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
  // With no arguments the defaults show. The tick count is then -1, which --ticks itself refuses
  // (see '-5' and '0' in the next test), so "not given" cannot be confused with a number that was
  // typed.
  Options d = ParseOptions({});
  EXPECT_EQ(d.ticks, -1);
  EXPECT_EQ(d.replay, "out/replay.html");
  EXPECT_FALSE(d.version);
}

// Each case pairs an argument list with a piece of the message it must raise. Only the piece is
// compared, so the wording around it may change, but a case must fail for its own reason and not
// for another one.
TEST(Options, BadCommandLinesAreRefusedWithOneLineThatSaysWhy) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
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
      // A misspelt option names the closest known one, when one is close.
      {{"--tick", "3"}, "unknown option '--tick' (did you mean --ticks?)"},
      {{"--wrold=w.xml"}, "unknown option '--wrold' (did you mean --world?)"},
      {{"-quiet"}, "unknown option '-quiet' (did you mean --quiet?)"},
      {{"--no-replya"}, "(did you mean --no-replay?)"},
      {{"--bogus"}, "unknown option '--bogus' (see --help)"},
      {{"-x"}, "unknown option '-x' (see --help)"},
      // Contradicting options, in either order.
      {{"--no-replay", "--replay", "a.html"}, "--no-replay and --replay contradict each other"},
      {{"--replay=a.html", "--no-replay"}, "--no-replay and --replay contradict each other"},
      {{"--live", "--port", "65536"}, "--port wants a port number from 0"},
      {{"--live", "--port=-1"}, "not '-1'"},
      {{"--port", "8080"}, "--port is the live view's: give --live too"},
      {{"--live", "--in-process"}, "--live watches one supervised run"},
      {{"--seeds", "1-3", "--live"}, "--live watches one supervised run"},
      {{"--frame-digests"}, "--frame-digests goes into the result line: give --result too"},
  };
  // A list must hold at least one argument, because the failure message below reads args[0].
  for (const auto& [args, piece] : cases) {
    try {
      ParseOptions(args);
      // Reached only when ParseOptions returns instead of throwing. It lets the loop go on to the
      // next case, while an exception of a type other than OptionError leaves the loop and fails
      // the whole test.
      ADD_FAILURE() << args[0] << ": accepted";
    } catch (const OptionError& e) {
      EXPECT_NE(std::string(e.what()).find(piece), std::string::npos) << e.what();
      // The program prints the message as a single line behind its own prefix, which the next test
      // counts, so the text may hold no line break.
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
  }
}

// Status 2 stands for a command line that was not understood. A world, replay or brain that fails
// gives status 1 in the tests below, so a calling script can tell the two apart.
TEST(Program, BadOptionsExitWithStatusTwoAndOneLine) {
  TempDir dir;
  for (const char* args : {"--bogus", "--ticks ten", "--ticks", "extra"}) {
    simtest::Outcome o = simtest::RunSim(dir.path().string(), args);
    EXPECT_EQ(o.status, 2) << args;
    EXPECT_EQ(simtest::CountLines(o.err), 1) << o.err;
    // A search that may match only at position 0 is a "starts with" test: it gives 0 when the line
    // begins with the prefix and npos otherwise.
    EXPECT_EQ(o.err.rfind("zelk-sim: ", 0), 0u) << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
  }
}

// What would fail only at the end of a run is refused before its first tick, with one
// line that names the file and status 1: the world file and the brain's library are
// never replaced by the page, and a folder that cannot be made or written to is said
// before the brain is loaded.
TEST(Program, ARunThatCouldNotEndWellIsRefusedBeforeItsFirstTick) {
  TempDir dir;
  // The text is kept in memory, so that the file on disk can be compared with it after every case.
  const std::string world = simtest::ReadFile(ZELK_SIM_DATA "/worlds/default.xml");
  dir.Write("w.xml", world);
  // The last part, "way", is a regular file. The case that puts its replay at in/the/way/x.html
  // would need a folder of that name, which cannot be made.
  dir.Write("in/the/way", "a file where a folder would be");
  std::filesystem::create_directory(dir.path() / "folder");
  // The case that aims the replay at the brain's library names this copy, so a page written over
  // it would land in the temporary folder and not on the built library.
  std::filesystem::copy(ZELK_HOST_PROBE_LIBRARY, dir.path() / "probe.lib");
  const std::string worldAt = (dir.path() / "w.xml").string();
  const struct {
    const char* args;
    std::vector<std::string> pieces; // of the one line on standard error
  } cases[] = {
      {"--world w.xml --replay w.xml", {"the replay ", "w.xml is the world file ", "w.xml"}},
      {"--world ./w.xml --replay folder/../w.xml", {"is the world file ", "w.xml, which the run"}},
      {"--brain probe.lib --module Probe --replay probe.lib",
       {"probe.lib is the brain's library ", "probe.lib, which the run reads"}},
      {"--data data --replay data/zelk/Entity.xml", {"is the entity taxonomy "}},
      {"--replay folder", {"cannot write the replay to ", "folder: it is a directory"}},
      {"--replay in/the/way/x.html", {"cannot make the replay's folder ", "way"}},
      {"--brain folder", {"--brain folder is a directory, not a brain library"}},
#ifndef _WIN32
      {"--world w.xml --replay link.html", {"link.html is the world file ", "w.xml"}},
      {"--world w.xml --replay hard.html", {"hard.html is the world file ", "w.xml"}},
      {"--replay /proc/replay.html", {"cannot write the replay to /proc/replay.html: "}},
      {"--brain fifo", {"--brain fifo is a FIFO, not a brain library"}},
      {"--brain fifo --check", {"--brain fifo is a FIFO, not a brain library"}},
#endif
  };
  // The case with --data data reads and targets this copy of the shipped data. It has to be in
  // place before the loop, though the table above, which holds only text, may come first.
  std::filesystem::copy(ZELK_SIM_DATA, dir.path() / "data",
                        std::filesystem::copy_options::recursive);
#ifndef _WIN32
  // Both links are other names of w.xml: comparing paths as text would not find them out. The
  // target of the symbolic link is relative to the link's own folder, so it leads to the w.xml
  // beside it.
  std::filesystem::create_symlink("w.xml", dir.path() / "link.html");
  std::filesystem::create_hard_link(dir.path() / "w.xml", dir.path() / "hard.html");
  // Opening a FIFO to read normally waits until something opens it to write. The kind of file
  // therefore has to be found out before an attempt to load it, or the run could hang instead of
  // refusing.
  const hostile::Fifo fifo(dir);
  ASSERT_TRUE(fifo.Made());
  // The helper chooses its own path, while the table names the FIFO simply "fifo", relative to the
  // folder the program runs in.
  std::filesystem::rename(fifo.path(), dir.path() / "fifo");
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const simtest::Outcome o =
        simtest::RunSim(dir.path().string(), std::string(c.args) + " --ticks 30", 60);
    EXPECT_EQ(o.status, 1) << o.err;
    // This holds for the case with --check as well: a brain path of the wrong kind is refused on
    // standard error before any report is begun.
    EXPECT_EQ(simtest::CountLines(o.err), 1) << o.err;
    EXPECT_EQ(o.err.rfind("zelk-sim: ", 0), 0u) << o.err;
    // The pieces are looked for one by one, so the text between them, such as the folder of a
    // path, is left open.
    for (const std::string& piece : c.pieces) EXPECT_THAT(o.err, HasSubstr(piece));
    // No case passes --quiet, so a run that got as far as ticking would have left trace lines
    // here.
    EXPECT_TRUE(o.out.empty()) << "it ticked: " << o.out;
    // Compared inside the loop, so that a world file that was overwritten is blamed on the case
    // that did it, and later cases do not start from a damaged one unnoticed.
    EXPECT_EQ(simtest::ReadFile(worldAt), world);
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "probe.lib"));
  // The cases with a bad --brain give no --replay, so they would use the default out/replay.html.
  // A missing "out" shows that they were refused before its folder was made.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out")); // nothing got as far

  // A regular file that is no library gets the loader's reason, in a run and in a check.
  for (const char* check : {"", " --check"}) {
    const simtest::Outcome o =
        simtest::RunSim(dir.path().string(), std::string("--brain w.xml") + check + " --ticks 30");
    EXPECT_EQ(o.status, 1) << o.err;
    // Both streams are joined because the reason moves with the mode: a run gives it on standard
    // error, a check in its report on standard output.
    EXPECT_THAT(o.err + o.out,
                HasSubstr("w.xml is not a library this system can load: " +
                          system_messages::LoaderNotALibrary(
                              std::filesystem::absolute(dir.path() / "w.xml").string())));
    EXPECT_THAT(o.out, Not(HasSubstr("LoopCounter")));
  }

  // Any replay's folder is made, not only the default one's, and nothing is left beside
  // the page.
  const simtest::Outcome o =
      simtest::RunSim(dir.path().string(), "--ticks 2 --quiet --replay new/deep/r.html");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "new/deep/r.html"));
  // The entries of the folder are counted by walking from the first to the end iterator. Exactly 1
  // means the page alone; a leftover temporary file would make it 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "new/deep"),
                          std::filesystem::directory_iterator()),
            1);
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
  // The version macro is a string literal, joined to its neighbours when the test is compiled. The
  // output is compared whole, so nothing else may be printed with it.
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
  // The default replay would go to out/replay.html, so a missing folder shows that the world was
  // refused before any output was prepared.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));

  o = simtest::RunSim(dir.path().string(), "--world missing.xml");
  EXPECT_EQ(o.status, 1);
  // The reason is the system's own wording, which differs between platforms, so the helper
  // supplies it.
  EXPECT_EQ(o.err, "zelk-sim: missing.xml: the world file cannot be opened: " +
                       system_messages::NoSuchFile() + "\n");
}

TEST(Program, CheckReportsOnStandardOutputAndRunsNoTick) {
  TempDir dir;
  simtest::Outcome o = simtest::RunSim(dir.path().string(), "--check");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("world default"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("brain: module QuorlBrain from "), std::string::npos) << o.out;
  EXPECT_THAT(o.out, HasSubstr("\nthe run calls the brain QuorlBrain and reads its phases\n"));
  // The program serves the profiler from its own copy: it loads no library for it.
  EXPECT_THAT(o.out, HasSubstr("  profiler (module profiler): TickProfiler, served through the "
                               "parent chain by the host from its own copy\n"));
  // A period of 0.1 at ten ticks to the unit makes 1 tick, and the report writes "tick" in the
  // singular for it.
  EXPECT_NE(o.out.find("polled:\n  profiler every 1 tick (period 0.1)\n"), std::string::npos)
      << o.out;
  // Nothing ran: no trace lines, no replay.
  EXPECT_EQ(o.out.find("LoopCounter"), std::string::npos) << o.out;
  // No --no-replay was given, so it is the check mode alone that keeps the default replay from
  // being written.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
}

TEST(Program, ABrainThatCannotStartIsReportedAndNothingCrashes) {
  TempDir dir;
  // The program is given the relative "data" but names the description by its full path in its
  // messages, so the expected text is built from the full path.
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
    // Each case starts from fresh data, so a broken or deleted description does not carry over.
    // The removal also matters for the copy, which fails on files that already exist; on the first
    // pass there is nothing to remove, and that is no error.
    std::filesystem::remove_all(dir.path() / "data");
    std::filesystem::copy(ZELK_SIM_DATA, dir.path() / "data",
                          std::filesystem::copy_options::recursive);
    // A null text stands for a description that is missing: the file is deleted instead of
    // replaced.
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
  // The message must be longer than its two fixed parts together. This keeps the unsigned
  // subtractions below from wrapping round and leaves at least one character for the number
  // between them; the test stops here otherwise.
  ASSERT_GT(o.err.size(), before.size() + after.size()) << o.err;
  EXPECT_EQ(o.err.substr(0, before.size()), before) << o.err;
  EXPECT_EQ(o.err.substr(o.err.size() - after.size()), after) << o.err;
  // What remains between the fixed parts is the number alone: for "factory(12)" it is "12".
  // Finding no character other than a digit then proves that nothing else slipped in.
  const std::string line = o.err.substr(before.size(), o.err.size() - before.size() - after.size());
  EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << line;
  EXPECT_TRUE(o.out.empty()) << o.out;
}

// Any component module is a brain: it is offered the body's five interfaces, a refused
// one is a warning and the run goes on; only "Execute" is required.
TEST(Program, AnyComponentModuleRunsAsTheBrain) {
  TempDir dir;
  // The trailing space lets each run below append its own options directly.
  const std::string brain = std::string("--brain " ZELK_HOST_PROBE_LIBRARY " --module Probe ");
  simtest::Outcome o = simtest::RunSim(dir.path().string(), brain + "--ticks 7 --quiet");
  EXPECT_EQ(o.status, 0) << o.err;
  std::string warnings =
      "Warning: --module Probe differs from the brain's own name, HostProbe, which the run calls "
      "it by\n";
  for (const char* name : {"motion", "physics", "space", "visual", "debug"})
    warnings +=
        "Warning: Probe refused the '" + std::string(name) + "' interface and runs without it.\n";
  // Standard error is compared whole, so the warnings must come in the order in which the
  // interfaces are offered, with no others among them. They appear although --quiet was given.
  EXPECT_EQ(o.err, warnings);
  const std::string page = simtest::ReadFile((dir.path() / "out/replay.html").string());
  EXPECT_NE(page.find("<html"), std::string::npos) << "no replay written";

  // The probe reads its fault from the environment, which the program inherits from this test. The
  // variable is cleared right after the run, so that later runs in this process start without a
  // fault.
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
    // Cleared before the checks, because the ASSERT below leaves the test at once when it fails
    // and would otherwise leave the fault set for the tests that follow.
    environment::Clear("ZELK_HOST_PROBE_FAULT");
    EXPECT_EQ(o.status, 1) << o.err;
    const std::string line = "zelk-sim: Probe from " + library + ": " + c.says + "\n";
    // Guards the subtractions below, which are unsigned and would wrap round if the output were
    // shorter than the expected line.
    ASSERT_GE(o.err.size(), line.size()) << o.err;
    // Only the end is compared: warnings, such as the one about the module's name, may come before
    // the error, but nothing may follow it.
    EXPECT_EQ(o.err.substr(o.err.size() - line.size()), line) << o.err;
    // The first "zelk-sim: " in the output must be the one that opens this last line, which shows
    // that the failure was reported once.
    EXPECT_EQ(o.err.find("zelk-sim: "), o.err.size() - line.size()) << "more than one: " << o.err;
  }
}

} // namespace
