// zelk-sim: gives a brain (the QuorlBrain, or any component module) a body in a
// simulated arena, runs it tick by tick and writes a replay page.  Everything the program itself
// says goes to standard error; standard output carries the brain's trace lines only, or in check
// mode the report.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <zelk/host.h>

#include "check.h"
#include "options.h"
#include "preflight.h"
#include "replay/replay.h"
#include "run/host.h"
#include "run/simulation.h"
#include "run/tally.h"
#include "system/standard_output.h"
#include "system/terminal.h"
#include "world/world_file.h"

using namespace zelk::sim;

namespace {

const char kProgram[] = "zelk-sim: ";

int Fail(const std::string& message) {
  std::cerr << kProgram << message << std::endl;
  return 1;
}

bool IsDirectory(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

bool IsFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

void Progress(long tick, long ticks) {
  std::fprintf(stderr, "\r%stick %ld of %ld", kProgram, tick, ticks);
  std::fflush(stderr);
}

// Where everything is, every path the user gave taken relative to where the program
// was started, before the program moves into the data directory.  Empty text on
// success, else what is missing.
struct Places {
  std::string world, replay, data;
  BrainSetup brain;
};

std::string Resolve(const Options& options, Places& places) {
  places.world = Absolute(options.world);
  places.replay = Absolute(options.replay);
  places.data = options.data.empty() ? FindBeside({"data", "../share/zelk-sim/data"})
                                     : Absolute(options.data);
  if (places.data.empty() || !IsDirectory(places.data))
    return "cannot find the data directory" +
           (options.data.empty() ? std::string(" beside the program; name it with --data")
                                 : ": " + options.data);
  if (!options.brain.empty()) {
    const std::string wrong = NotABrainLibrary(options.brain);
    if (!wrong.empty()) return wrong;
  }
  BrainSetup& brain = places.brain;
  brain.library = options.brain.empty()
                      ? FindBeside({kBrainFile, std::string("../brain/") + kBrainFile,
                                    std::string("../lib/") + kBrainFile})
                      : (IsFile(options.brain) ? Absolute(options.brain) : options.brain);
  if (brain.library.empty())
    return std::string("cannot find ") + kBrainFile +
           " beside the program; name a brain with --brain";
  if (!options.module.empty()) {
    brain.module = options.module;
    brain.moduleNamed = true;
  }
  brain.profiler = FindBeside({kProfilerFile, std::string("profiler/") + kProfilerFile,
                               std::string("../lib/") + kProfilerFile});
  brain.directory = options.brainDir.empty() ? places.data + "/brain/" : Absolute(options.brainDir);
  return "";
}

// Creates the brain, starts it, runs the ticks and shuts it down, the run's stream
// opened once the brain exists and ended with how the run went; the exit status.
int RunBrain(Simulation& sim, const BrainSetup& setup, long ticks, bool quiet, bool progress) {
  // The brain's parent outlives the brain: the brain's Done hands its children back to it.
  HostArchitecture parent(quiet);
  std::unique_ptr<zelk::HostedComponent> brain;
  try {
    brain = CreateBrain(setup);
  } catch (const zelk::HostError& e) {
    return Fail(e.what());
  }
  sim.Begin(DescribeBrain(*brain));
  RunEnd end; // completed, unless the brain fails
  int status = 0;
  bool started = false;
  const long every = std::max(25L, ticks / 200);
  try {
    StartBrain(*brain, setup, parent, sim.body);
    started = true;
    for (long t = 0; t < ticks; ++t) {
      sim.Tick(*brain);
      if (progress && (t % every == 0 || t + 1 == ticks)) Progress(t + 1, ticks);
    }
    if (progress) std::fputs("\n", stderr);
  } catch (const zelk::HostError& e) {
    if (progress) std::fputs("\n", stderr);
    end = FailedEnd(e, started ? sim.Ticks() : -1);
    status = Fail(e.what());
  }
  try {
    brain->Shutdown();
  } catch (const zelk::HostError& e) {
    if (end.how == Ending::Completed) end = FailedEnd(e, -1);
    status = Fail(e.what());
  }
  sim.End(end);
  return status;
}

// Writes the replay, whose folder was made before the first tick; the exit status.
int Record(World& world, const Recording& recording, const Options& options,
           const std::string& path) {
  // The built-in world names the QuorlBrain's debug styles; the legend shows another
  // brain's styles by their numbers.
  if (options.world.empty() && !recording.Phased()) world.styles.clear();
  std::string reason;
  if (!WriteReplay(path, world, recording, &reason))
    return Fail("cannot write the replay to " + path + ": " + reason);
  if (!options.quiet) {
    const auto& cut = recording.Cut();
    std::cerr << kProgram << "replay written to " << path
              << (cut ? " (the first " + std::to_string(cut->tick) + " ticks: " + cut->reason + ")"
                      : std::string())
              << std::endl;
  }
  return 0;
}

void Summarise(const Summary& s) {
  double per = s.ticks ? s.microseconds / s.ticks : 0;
  double brainPer = s.ticks ? s.brainMicroseconds / s.ticks : 0;
  std::fprintf(stderr,
               "%s%ld ticks, detections %ld, flees %ld, travelled %.1f units, "
               "collisions %ld, %.1f microseconds per tick (brain %.1f)\n",
               kProgram, s.ticks, s.detections, s.flees, s.travelled, s.collisions, per, brainPer);
}

// The whole run; its exit status.  `outputError`: what passing the brain's trace on to
// standard output met (errno), 0 for nothing.
int Run(int argc, char** argv, int& outputError) {
  Options options;
  try {
    options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const OptionError& e) {
    std::cerr << kProgram << e.what() << std::endl;
    return 2;
  }
  if (options.help || options.version) {
    std::fputs(options.help ? Usage() : VersionLine(), stdout);
    return 0;
  }

  Places places;
  const std::string missing = Resolve(options, places);
  if (!missing.empty()) return Fail(missing);

  // The brain's taxonomy loads "zelk/Entity.xml" from the working directory when the
  // library loads, so the program works inside the data directory from here on, and
  // its own taxonomy is read again from there to give the same kind numbers.
  try {
    zelk::EnterDataDirectory(places.data);
  } catch (const zelk::HostError& e) {
    return Fail(e.what());
  }

  World world;
  std::string worldName = options.world.empty() ? "the built-in default world" : options.world;
  try {
    world = options.world.empty()
                ? LoadWorldText(DefaultWorldText(), "default world", TaxonomyKinds())
                : LoadWorldFile(places.world, options.world, TaxonomyKinds());
  } catch (const WorldError& e) {
    std::cerr << kProgram << e.what() << std::endl;
    return 1;
  }
  long ticks = options.ticks > 0 ? options.ticks : world.ticks;
  world.ticks = static_cast<int>(ticks);

  if (options.check) {
    // The brain does not tick, so standard output is free for the report.
    const bool starts = Check(std::cout, world, worldName, places.brain);
    std::cout.flush();
    return starts ? 0 : 1;
  }

  // The run's consumers: the summary, and the replay unless it is off (its trace lines
  // are caught only for it).
  bool record = !options.noReplay;
  // A replay that could not be written at the end is refused before the first tick.
  if (record) {
    const std::string refused =
        PrepareReplay(places.replay, RunInputs(places.world, places.data, places.brain));
    if (!refused.empty()) return Fail(refused);
  }
  Tally tally;
  Recording recording(world.players.size());
  std::vector<FrameSink*> sinks{&tally};
  if (record) sinks.push_back(&recording);
  Simulation sim(std::move(world), sinks, record, true);
  // A progress line on a terminal, unless the trace lines scroll over the same one.
  bool progress = !options.quiet && ErrorIsTerminal() && !SameTerminal();
  int status = RunBrain(sim, places.brain, ticks, options.quiet, progress);
  std::fflush(stdout);

  if (record && !recording.empty() && Record(sim.world, recording, options, places.replay) != 0)
    status = 1;
  if (!options.quiet && tally.Get().ticks > 0) Summarise(tally.Get());
  outputError = sim.OutputError();
  return status;
}

} // namespace

int main(int argc, char** argv) {
  StandardOutput output;
  int outputError = 0;
  int status = 1;
  // Nothing ends the program unreported: the brain's own failures come as HostErrors,
  // and whatever else escapes (memory running out in the simulator itself) is one line.
  try {
    status = Run(argc, argv, outputError);
  } catch (const std::bad_alloc&) {
    std::fputs("zelk-sim: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s%s\n", kProgram, e.what());
  } catch (...) {
    std::fputs("zelk-sim: an exception of unknown type ended the run\n", stderr);
  }
  const std::string lost = output.Finish(outputError);
  if (!lost.empty()) {
    std::fprintf(stderr, "%scannot write standard output: %s\n", kProgram, lost.c_str());
    status = 1;
  }
  return status;
}
