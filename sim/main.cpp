// zelk-sim: gives the QuorlBrain a body in a simulated arena, runs it tick by tick and
// writes a replay page.  Everything the program itself says goes to standard error;
// standard output carries the brain's trace lines only, or in check mode the report.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <zelk/host.h>
#include <zelk/taxonomy.h>

#include "check.h"
#include "host.h"
#include "options.h"
#include "replay.h"
#include "simulation.h"
#include "world_file.h"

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

std::vector<std::string> KnownKinds() {
  std::vector<std::string> kinds;
  for (const TaxonomyEntry& e : entityTaxonomy.entries) kinds.push_back(e.name);
  return kinds;
}

bool SameTerminal() {
  struct stat out, err;
  return isatty(STDOUT_FILENO) && fstat(STDOUT_FILENO, &out) == 0 &&
         fstat(STDERR_FILENO, &err) == 0 && out.st_dev == err.st_dev && out.st_ino == err.st_ino &&
         out.st_rdev == err.st_rdev;
}

void Progress(long tick, long ticks) {
  std::fprintf(stderr, "\r%stick %ld of %ld", kProgram, tick, ticks);
  std::fflush(stderr);
}

// Creates the brain, starts it, runs the ticks and shuts it down; the exit status.
int RunBrain(Simulation& sim, const BrainSetup& setup, long ticks, bool progress) {
  // The brain's parent outlives the brain: the brain's Done hands its children back to it.
  HostArchitecture parent;
  std::unique_ptr<zelk::HostedComponent> brain;
  try {
    brain = CreateBrain(setup);
  } catch (const zelk::HostError& e) {
    return Fail(e.what());
  }
  int status = 0;
  const long every = std::max(25L, ticks / 200);
  try {
    StartBrain(*brain, setup, parent, sim.body);
    for (long t = 0; t < ticks; ++t) {
      sim.Tick(*brain);
      if (progress && (t % every == 0 || t + 1 == ticks)) Progress(t + 1, ticks);
    }
    if (progress) std::fputs("\n", stderr);
  } catch (const zelk::HostError& e) {
    if (progress) std::fputs("\n", stderr);
    status = Fail(e.what());
  }
  try {
    brain->Shutdown();
  } catch (const zelk::HostError& e) {
    status = Fail(e.what());
  }
  return status;
}

} // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const OptionError& e) {
    std::cerr << kProgram << e.what() << std::endl;
    return 2;
  }
  if (options.help) {
    std::fputs(Usage(), stdout);
    return 0;
  }

  // Every path the user gave is taken relative to where the program was started,
  // before the program moves into the data directory.
  std::string worldPath = Absolute(options.world);
  std::string replayPath = Absolute(options.replay);
  std::string brainLibrary =
      options.brain.empty()
          ? FindBeside({"libquorlbrain.so", "../brain/libquorlbrain.so", "../lib/libquorlbrain.so"})
          : (IsFile(options.brain) ? Absolute(options.brain) : options.brain);
  std::string profilerLibrary = FindBeside(
      {"libzelk_profiler.so", "profiler/libzelk_profiler.so", "../lib/libzelk_profiler.so"});
  std::string dataDir = options.data.empty() ? FindBeside({"data", "../share/zelk-sim/data"})
                                             : Absolute(options.data);
  if (dataDir.empty() || !IsDirectory(dataDir))
    return Fail("cannot find the data directory" +
                (options.data.empty() ? std::string(" beside the program; name it with --data")
                                      : ": " + options.data));

  // The brain's taxonomy loads "zelk/Entity.xml" from the working directory when the
  // library loads, so the program works inside the data directory from here on, and
  // its own taxonomy is read again from there to give the same kind numbers.
  try {
    zelk::EnterDataDirectory(dataDir);
  } catch (const zelk::HostError& e) {
    return Fail(e.what());
  }

  World world;
  std::string worldName = options.world.empty() ? "the built-in default world" : options.world;
  try {
    world = options.world.empty() ? LoadWorldText(DefaultWorldText(), "default world", KnownKinds())
                                  : LoadWorldFile(worldPath, options.world, KnownKinds());
  } catch (const WorldError& e) {
    std::cerr << kProgram << e.what() << std::endl;
    return 1;
  }
  long ticks = options.ticks > 0 ? options.ticks : world.ticks;
  world.ticks = static_cast<int>(ticks);
  BrainSetup setup;
  setup.library = brainLibrary;
  setup.profiler = profilerLibrary;
  setup.directory = dataDir + "/brain/";

  if (brainLibrary.empty())
    return Fail("cannot find libquorlbrain.so beside the program; name it with --brain");
  if (options.check) {
    // The brain does not tick, so standard output is free for the report.
    const bool starts = Check(std::cout, world, worldName, setup);
    std::cout.flush();
    return starts ? 0 : 1;
  }

  bool record = !options.noReplay;
  Simulation sim(std::move(world), record, true);
  // A progress line on a terminal, unless the trace lines scroll over the same one.
  bool progress = !options.quiet && isatty(STDERR_FILENO) && !SameTerminal();
  int status = RunBrain(sim, setup, ticks, progress);
  std::fflush(stdout);

  if (record && !sim.Frames().empty()) {
    if (!WriteReplay(replayPath, sim.world, sim.Frames()))
      status = Fail("cannot write the replay to " + replayPath);
    else if (!options.quiet)
      std::cerr << kProgram << "replay written to " << replayPath
                << (sim.Truncated()
                        ? " (the first " + std::to_string(Simulation::kMostFrames) + " ticks)"
                        : std::string())
                << std::endl;
  }
  if (!options.quiet && sim.GetSummary().ticks > 0) {
    const Summary& s = sim.GetSummary();
    double per = s.ticks ? s.microseconds / s.ticks : 0;
    double brainPer = s.ticks ? s.brainMicroseconds / s.ticks : 0;
    std::fprintf(stderr,
                 "%s%ld ticks, detections %ld, flees %ld, travelled %.1f units, "
                 "collisions %ld, %.1f microseconds per tick (brain %.1f)\n",
                 kProgram, s.ticks, s.detections, s.flees, s.travelled, s.collisions, per,
                 brainPer);
  }
  return status;
}
