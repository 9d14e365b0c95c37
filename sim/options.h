// The command line of zelk-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zelk { namespace sim {

// Where the replay goes unless --replay says otherwise.
constexpr const char* kDefaultReplay = "out/replay.html";

struct Options {
  bool help = false;
  bool version = false;
  bool check = false;
  bool quiet = false;
  std::string world; // empty: the built-in default world
  long ticks = -1;   // -1: as the world says
  std::string replay = kDefaultReplay;
  bool replayGiven = false; // --replay was on the command line
  bool noReplay = false;
  std::string mcap;     // empty: no MCAP recording
  std::string brain;    // empty: the QuorlBrain, found beside the program
  std::string module;   // empty: "QuorlBrain"
  std::string brainDir; // empty: brain/ in the data directory
  std::string data;     // empty: found beside the program
  std::string trace;    // the one animat whose trace lines go out; empty: every one
  // The seed that the world's ranges draw from; none: each range takes its midpoint.
  std::optional<uint64_t> seed;
  std::string result; // where the run's result line goes ("-": standard output); empty: nowhere
  // The seeds from first to last, each run in turn (--seeds A-B); none: the one run.
  std::optional<std::pair<uint64_t, uint64_t>> seeds;
  bool determinism = false;  // each run twice in workers of its own, compared tick by tick
  bool frameDigests = false; // the result line carries every frame's digest
  // The supervised run: how many seconds a stage of the brain's life may take (0: no
  // limit), or the run in this process instead.
  double tickTimeout = 5;
  bool inProcess = false;
  // The live view: served on 127.0.0.1 at this port (0: a free one), the run paced by
  // the page.
  bool live = false;
  long port = 0;
  std::string workerPipe; // hidden: this is the worker, writing to this pipe (worker_process.h)
  std::string handover;   // hidden: a live run's worker, handed this file (brain_reload.h)
};

// The most seeds that one --seeds range runs.
constexpr uint64_t kMostSeeds = 1000000;

// The largest seed: every seed is exact as a JSON number in any reader.
constexpr uint64_t kLargestSeed = (uint64_t(1) << 53) - 1;

// One line that says what is wrong with the command line.
class OptionError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

Options ParseOptions(const std::vector<std::string>& args);
// The command line `args` for one run of `seed`: without any --seed or --seeds, and with
// --seed `seed` when there is one (for the worker of one seed of several).
std::vector<std::string> WithSeed(const std::vector<std::string>& args,
                                  std::optional<uint64_t> seed);
const char* Usage();
// "zelk-sim " and the version, one line.
const char* VersionLine();

}} // namespace zelk::sim
