/*
 * Runs many seeds of the simulator as separate jobs and gathers their result lines into one file.
 * SeedGroups and RunWords build what both ways of running share: ParallelCommand, whose command
 * RunParallel starts and waits for, and SlurmScript, which only returns a script. Under parallel
 * the output collects in the parts file; GatherRuns reads it afterwards, keeps what the plan asks
 * for, reports missing seeds and writes the result file. Differences then compares the repeated
 * lines of a plan run twice.
 */
#include "batch/sweep.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <set>

#include <boost/scoped_array.hpp>

#include "batch/determinism.h"
#include "framework/extensions/input_file.h"
#include "system/atomic_file.h"

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace zelk { namespace sim {

namespace {

// Nineteen digits fit in 64 bits, as the largest uint64_t has twenty, so stoull cannot overflow.
// An empty text, as from "3,,5" or "4-", is refused here as well.
uint64_t ParseSeed(const std::string& text, const std::string& list) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
    throw SweepError("\"" + list + "\" is not a list of seeds (such as 1-20 or 3,5,9-12)");
  return std::stoull(text);
}

// Single quotes for a POSIX shell: nothing inside them is special but the quote itself.
std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs parallel with its standard output appended to `parts`.  When going on from an
// interrupted sweep whose output ends inside a line, a line end comes first, so the torn
// line stays apart from the next.
int Spawn(const std::vector<std::string>& command, const std::string& parts, bool resume) {
#ifdef _WIN32
  (void)command;
  (void)parts;
  (void)resume;
  throw SweepError("sweeps run through GNU parallel, which is not available on Windows");
#else
  // Opened for reading too, since the last byte is read back below. O_APPEND puts each write at
  // the end, and O_CLOEXEC keeps this extra descriptor out of the child, whose copy at 1 stays
  // open.
  const int output = ::open(parts.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (output < 0) throw SweepError(parts + ": cannot be opened: " + std::strerror(errno));
  const off_t size = ::lseek(output, 0, SEEK_END);
  char last = '\n';
  if (resume && size > 0 && ::pread(output, &last, 1, size - 1) == 1 && last != '\n' &&
      ::write(output, "\n", 1) != 1) {
    const int error = errno;
    ::close(output);
    throw SweepError(parts + ": cannot be written: " + std::strerror(error));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // An empty standard input keeps parallel from reading what was meant for the caller.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output, 1);
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (spawned != 0)
    throw SweepError(std::string("GNU parallel cannot be started: ") + std::strerror(spawned) +
                     " (Debian's package \"parallel\")");
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR)
      throw SweepError(std::string("waiting for parallel: ") + std::strerror(errno));
  // As a shell reports it: a child ended by signal 2 gives 130.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
#endif
}

} // namespace

std::vector<uint64_t> ParseSeedList(const std::string& text) {
  std::vector<uint64_t> seeds;
  std::set<uint64_t> seen;
  std::size_t start = 0;
  // The test is "<=" so that an empty list, or one ending in a comma, yields an empty part, which
  // ParseSeed refuses.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    start = end + 1;
    const std::size_t dash = part.find('-');
    const uint64_t first = ParseSeed(part.substr(0, dash), text);
    const uint64_t last =
        dash == std::string::npos ? first : ParseSeed(part.substr(dash + 1), text);
    // The order matters: the unsigned difference means something only once last is known not to
    // lie below first. "1-10000000" passes with a difference of 9999999.
    if (last < first || last - first >= 10000000)
      throw SweepError("\"" + part + "\" is not a range of seeds (at most ten million, rising)");
    for (uint64_t seed = first;; ++seed) {
      // A repeated seed keeps its first place: "5,1-6" gives 5, 1, 2, 3, 4, 6.
      if (seen.insert(seed).second) seeds.push_back(seed);
      if (seed == last) break;
    }
  }
  return seeds;
}

std::string JobLogPath(const SweepPlan& plan) { return plan.out + ".joblog"; }
std::string PartsPath(const SweepPlan& plan) { return plan.out + ".parts"; }

std::vector<std::string> SeedGroups(const SweepPlan& plan) {
  std::vector<std::string> groups;
  if (plan.perJob <= 1) {
    for (uint64_t seed : plan.seeds) groups.push_back(std::to_string(seed));
    return groups;
  }
  // zelk-sim runs a range of seeds in turn: each group is the longest run of rising
  // seeds that follow one another, up to perJob of them.
  for (std::size_t i = 0; i < plan.seeds.size();) {
    // Seeds 3, 5, 9, 10, 11, 12 with a perJob of 3 give 3-3, 5-5, 9-11 and 12-12. A lone seed is
    // written as a range too, since RunWords then passes --seeds.
    std::size_t j = i + 1;
    while (j < plan.seeds.size() && j - i < plan.perJob && plan.seeds[j] == plan.seeds[j - 1] + 1)
      ++j;
    groups.push_back(std::to_string(plan.seeds[i]) + "-" + std::to_string(plan.seeds[j - 1]));
    i = j;
  }
  return groups;
}

std::vector<std::string> RunWords(const SweepPlan& plan, const std::string& seeds,
                                  const std::string& world) {
  std::vector<std::string> words{plan.sim, "--no-replay", "--quiet", "--result", "-"};
  if (plan.twice) words.emplace_back("--frame-digests");
  words.insert(words.end(), {plan.perJob > 1 ? "--seeds" : "--seed", seeds});
  if (!plan.worlds.empty()) words.insert(words.end(), {"--world", world});
  words.insert(words.end(), plan.simArgs.begin(), plan.simArgs.end());
  return words;
}

std::vector<std::string> ParallelCommand(const SweepPlan& plan) {
  // With "--halt never" a failed job does not stop the others, and --quote protects special
  // characters in the words from the shell that parallel starts. --resume goes by the sequence
  // numbers in the job log, so a resumed plan must give the same jobs in the same order.
  std::vector<std::string> command{"parallel", "--will-cite", "--quote",       "--halt",
                                   "never",    "--joblog",    JobLogPath(plan)};
  if (plan.resume) command.emplace_back("--resume");
  if (!plan.jobs.empty()) command.insert(command.end(), {"--jobs", plan.jobs});
  if (!plan.sshLoginFile.empty())
    command.insert(command.end(), {"--sshloginfile", plan.sshLoginFile});
  // A grid's worlds are parallel's first source and the seeds its second: every world
  // is run with every seed.  For the determinism check a last source, which the runs do
  // not read, makes two jobs of each, which parallel runs as it runs any two jobs: at
  // once where two slots are free, on another machine where it has one.
  const bool grid = !plan.worlds.empty();
  // With a single source {} is the seed group. The extra source of a plan run twice would put both
  // values into {}, so {1} picks the seeds alone. Two worlds and five groups make ten jobs, or
  // twenty when run twice.
  const std::vector<std::string> run = RunWords(plan,
                                                grid         ? "{2}"
                                                : plan.twice ? "{1}"
                                                             : "{}",
                                                "{1}");
  command.insert(command.end(), run.begin(), run.end());
  if (grid) {
    command.emplace_back(":::");
    command.insert(command.end(), plan.worlds.begin(), plan.worlds.end());
  }
  command.emplace_back(":::");
  const std::vector<std::string> groups = SeedGroups(plan);
  command.insert(command.end(), groups.begin(), groups.end());
  if (plan.twice) command.insert(command.end(), {":::", "first", "second"});
  return command;
}

int RunParallel(const SweepPlan& plan) {
  if (plan.seeds.empty()) throw SweepError("the sweep has no seeds");
  if (!plan.resume) {
    // A fresh sweep starts from nothing; parallel itself starts its job log afresh.
    AtomicFile empty(PartsPath(plan));
    if (!empty.Open() || !empty.Commit()) throw SweepError(PartsPath(plan) + ": " + empty.Error());
  }
  return Spawn(ParallelCommand(plan), PartsPath(plan), plan.resume);
}

std::vector<RunRecord> GatherRuns(const SweepPlan& plan, std::vector<uint64_t>& missing,
                                  std::vector<RunRecord>* every) {
  std::vector<std::string> damaged;
  // For a plan run twice every line is kept; otherwise the later line of a pair would replace the
  // earlier and leave nothing to compare.
  std::vector<RunRecord> all = ReadResultFile(PartsPath(plan), &damaged, plan.twice);
  for (const std::string& line : damaged)
    std::cerr << "zelk-sweep: warning: passed over a torn result line: " << line << "\n";
  const std::set<uint64_t> wanted(plan.seeds.begin(), plan.seeds.end());
  const std::set<std::string> worlds(plan.worlds.begin(), plan.worlds.end());
  std::vector<RunRecord> runs;
  std::map<uint64_t, std::size_t> found; // runs a seed: one a world of the grid (two, twice)
  std::string text;
  if (every) every->clear();
  for (RunRecord& run : all) {
    if (!wanted.count(run.seed) || (!worlds.empty() && !worlds.count(run.worldFile))) continue;
    // The list is sorted by world file and seed, so a repeat stands right behind its first line,
    // and a comparison with the last kept run finds it.
    const bool first = runs.empty() || RunBefore(runs.back(), run);
    ++found[run.seed];
    // Copied here because the move below takes the contents of run.
    if (every) every->push_back(run);
    if (!first) continue; // the result file has one line a world and seed
    text += run.line + "\n";
    runs.push_back(std::move(run));
  }
  missing.clear();
  // Three worlds run twice need six lines a seed. A seed with fewer is reported as missing, even
  // if some of its worlds are there.
  const std::size_t each = std::max<std::size_t>(1, plan.worlds.size()) * (plan.twice ? 2 : 1);
  for (uint64_t seed : plan.seeds)
    if (found[seed] < each) missing.push_back(seed);
  AtomicFile out(plan.out);
  if (!out.Open() || !out.Write(text) || !out.Commit())
    throw SweepError(plan.out + ": " + out.Error());
  return runs;
}

// Relies on the order GatherRuns gives: lines of one world and seed stand together, from i up to
// j. Each is compared with the first of them, and the earliest differing tick is reported. A run
// with a single line yields nothing.
std::vector<RunDifference> Differences(const std::vector<RunRecord>& every) {
  std::vector<RunDifference> differences;
  for (std::size_t i = 0; i < every.size();) {
    std::size_t j = i + 1;
    long tick = -1;
    for (; j < every.size() && !RunBefore(every[i], every[j]); ++j) {
      if (every[i].frames.empty() || every[j].frames.empty())
        throw SweepError("seed " + std::to_string(every[i].seed) +
                         ": a result line without the frames' digests (--frame-digests)");
      const long at = FirstDifference(every[i].frames, every[j].frames);
      if (at >= 0 && (tick < 0 || at < tick)) tick = at;
    }
    if (tick >= 0) differences.push_back({every[i].seed, every[i].worldFile, tick});
    i = j;
  }
  return differences;
}

std::string SlurmScript(const SweepPlan& plan) {
  const std::vector<std::string> groups = SeedGroups(plan);
  // Task t runs group t of the seeds, or for a grid group t % G in world t / G.
  const std::vector<std::string> worlds =
      plan.worlds.empty() ? std::vector<std::string>{""} : plan.worlds;
  std::string script = "#!/bin/bash\n"
                       "# A zelk-sweep for Slurm: one array task a group of seeds.  When all\n"
                       "# are done: zelk-sweep summary " +
                       ShellQuote(plan.out) + ".part-*\n";
  script += "#SBATCH --job-name=zelk-sweep\n";
  script += "#SBATCH --array=0-" + std::to_string(groups.size() * worlds.size() - 1) + "\n";
  script += "#SBATCH --ntasks=1\n";
  script += "set -euo pipefail\n";
  script += "groups=(";
  for (const std::string& group : groups) script += " " + ShellQuote(group);
  script += " )\nworlds=(";
  for (const std::string& world : worlds) script += " " + ShellQuote(world);
  script += " )\n";
  script += "task=${SLURM_ARRAY_TASK_ID:?this script runs as a Slurm array task}\n";
  // With five groups and two worlds, task 7 takes group 7 % 5 = 2 in world 7 / 5 = 1. Without
  // worlds the list holds one empty name, so the division still finds index 0, and RunWords leaves
  // --world out.
  script += "group=${groups[task % ${#groups[@]}]} world=${worlds[task / ${#groups[@]}]}\n";
  std::string run;
  // The two control characters mark where the variables go. Those need double quotes so that bash
  // expands them, whereas the single quotes of ShellQuote keep the other words literal.
  for (const std::string& word : RunWords(plan, "\x01", "\x02")) {
    run += run.empty() ? "" : " ";
    if (word == "\x01")
      run += "\"$group\"";
    else if (word == "\x02")
      run += "\"$world\"";
    else
      run += ShellQuote(word);
  }
  // Each task writes a file of its own, so tasks running at once cannot mix their lines.
  script += run + " > " + ShellQuote(plan.out + ".part-") + "\"$task\"\n";
  return script;
}

}} // namespace zelk::sim
