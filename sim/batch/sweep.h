// A sweep: many runs of zelk-sim, one a seed, handed to GNU parallel, which spreads them
// over the local cores or over other machines (its ssh login file) and keeps a job log
// from which an interrupted sweep resumes.  This file only says what parallel is to run
// and gathers what the runs wrote; parallel does all the scheduling.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/result_set.h"

namespace zelk { namespace sim {

class SweepError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// "1-20", "3,5,9-12": the seeds in the order given, each once.  Throws SweepError.
std::vector<uint64_t> ParseSeedList(const std::string& text);

struct SweepPlan {
  std::string sim;                  // the zelk-sim program
  std::vector<std::string> simArgs; // options for every run (--world, --ticks, --brain ...)
  std::vector<uint64_t> seeds;
  std::vector<std::string> worlds; // a grid's world files, each run with every seed; none:
                                   // the world of simArgs
  std::size_t perJob = 1;          // seeds that one zelk-sim process runs in turn
  std::string jobs;                // parallel's --jobs; empty: one job a core
  std::string sshLoginFile;        // empty: the local machine only
  std::string out;                 // the result lines, one file; the job log and the runs'
                                   // output go beside it (out + ".joblog", out + ".parts")
  bool resume = false;             // go on from the job log, running only what it lacks
  bool twice = false;              // the determinism check: every job twice, in processes
                                   // of their own, each line with its frames' digests
};

std::string JobLogPath(const SweepPlan& plan);
std::string PartsPath(const SweepPlan& plan);

// The seeds of each job, as one argument of zelk-sim's seed option: a seed (--seed) or,
// with several seeds a job, a range FIRST-LAST (--seeds).
std::vector<std::string> SeedGroups(const SweepPlan& plan);

// parallel's whole command line.  Every argument of the runs goes to parallel as a word
// of its own and --quote makes it quote each one for the shell it starts (locally or
// over ssh), so no path or option can become a command.
std::vector<std::string> ParallelCommand(const SweepPlan& plan);

// Runs the sweep through parallel; its runs' output is appended to the parts file.
// Returns parallel's exit status (the number of runs that failed, or more than 100 when
// it could not go on).  Throws SweepError when parallel cannot be started.
int RunParallel(const SweepPlan& plan);

// Reads the parts file, keeps one result line a seed of the plan, writes them sorted by
// seed to `out` (whole or not at all) and returns them.  `missing` gets the seeds that
// gave no line (for a grid: a line short of one a world).
// `every`, when given, gets every line of the plan's runs (both of each seed's when the
// plan runs them twice), sorted by world file, then seed.
std::vector<RunRecord> GatherRuns(const SweepPlan& plan, std::vector<uint64_t>& missing,
                                  std::vector<RunRecord>* every = nullptr);

// A world and seed whose runs in several processes differ, and the first tick at which
// one of them differs from the first.
struct RunDifference {
  uint64_t seed = 0;
  std::string worldFile;
  long tick = 0;
};

// The pairs of `every` (sorted as GatherRuns gives them) whose lines' frames differ.
// Throws SweepError for a line without the frames' digests.
std::vector<RunDifference> Differences(const std::vector<RunRecord>& every);

// A Slurm batch script with one array task a job: each task runs its seeds and writes
// its lines to out + ".part-<task>", which `zelk-sweep summary` reads together.
std::string SlurmScript(const SweepPlan& plan);

// The words that every run gets before the plan's own options: no replay, quiet, the
// result line on standard output, the seed option with `seeds` and, for a grid, the
// world option with `world`.
std::vector<std::string> RunWords(const SweepPlan& plan, const std::string& seeds,
                                  const std::string& world);

}} // namespace zelk::sim
