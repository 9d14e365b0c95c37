// zelk-sweep: many runs of zelk-sim at once, handed to GNU parallel.  `run` sweeps a
// list of seeds and prints the summary table, `summary` prints it again from result
// files, `scenario` checks a scenario file's expectations (exit 0 or 1), and `compare`
// runs two brains on the same seeds and prints each metric's paired difference.
// Standard output carries the tables; standard error the program's own messages and
// what the runs said there.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "batch/determinism.h"
#include "batch/grid.h"
#include "batch/report.h"
#include "batch/scenario.h"
#include "batch/statistics.h"
#include "batch/sweep.h"
#include "system/atomic_file.h"
#include "system/standard_output.h"
#include "world/world_xml.h"

namespace {

using namespace zelk::sim;

const char* const kUsage =
    "Usage: zelk-sweep run --seeds LIST --out FILE [sweep options] [-- zelk-sim options]\n"
    "       zelk-sweep summary FILE...\n"
    "       zelk-sweep scenario FILE [--out FILE] [sweep options]\n"
    "       zelk-sweep compare --a LIBRARY --b LIBRARY --seeds LIST --out FILE\n"
    "                  [--a-module NAME] [--b-module NAME]\n"
    "                  [--decide METRIC [--batch N] [--alpha A] [--beta B] [--p1 P]]\n"
    "                  [sweep options] [-- zelk-sim options]\n"
    "Sweep options: --jobs N (parallel's --jobs), --sshloginfile FILE, --resume,\n"
    "  --per-job K (seeds one zelk-sim process runs in turn), --sim PROGRAM,\n"
    "  --slurm SCRIPT (write a Slurm job-array script instead of running; run only),\n"
    "  --grid N (run only: each range of the runs' --world at N points, every combination\n"
    "  a world of its own in FILE.grid/, each run with every seed),\n"
    "  --determinism (run only: every run twice, in processes of their own, and the\n"
    "  runs' frames compared; exit 1 when any differ)\n"
    "LIST: seeds such as 1-20 or 3,5,9-12.  The result lines go to FILE, the job log to\n"
    "FILE.joblog and the runs' output to FILE.parts.\n";

// A mistake in the command line. main prints the usage after its message, which it does not do for
// other exceptions; both exit with 2.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A command line split up but not yet interpreted: values stay text under the option's name
// without its dashes, and PlanOf or the command itself converts and checks them.
struct Command {
  std::map<std::string, std::string> values;
  std::vector<std::string> files;   // words that are not options
  std::vector<std::string> simArgs; // after "--"
  bool resume = false;
  bool determinism = false;
};

// Splits the words after the command's name. For example, "--seeds 1-3 x.jsonl -- --ticks 50"
// gives values seeds = 1-3, files x.jsonl and simArgs "--ticks 50". The two flags are accepted
// whatever `known` says, so a command that has no use for --determinism must refuse it itself. An
// option given twice keeps its last value.
Command ParseCommand(const std::vector<std::string>& args, const std::vector<std::string>& known) {
  Command c;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") {
      // The words after "--" are not looked at here, so an option that is unknown to this program
      // passes through.
      c.simArgs.assign(args.begin() + long(i) + 1, args.end());
      break;
    }
    if (word == "--resume") {
      c.resume = true;
    } else if (word == "--determinism") {
      c.determinism = true;
    } else if (word.compare(0, 2, "--") == 0) {
      if (std::find(known.begin(), known.end(), word.substr(2)) == known.end())
        throw UsageError("unknown option " + word);
      if (i + 1 >= args.size()) throw UsageError(word + " needs a value");
      // The next word is the value whatever it looks like, even when it starts with dashes; the
      // increment keeps the loop from reading it again as a word of its own.
      c.values[word.substr(2)] = args[++i];
    } else {
      c.files.push_back(word);
    }
  }
  return c;
}

// The fallback stands in only for an option that was not given; one given with an empty value
// yields the empty text.
std::string Value(const Command& c, const std::string& name, const std::string& fallback = "") {
  const auto found = c.values.find(name);
  return found == c.values.end() ? fallback : found->second;
}

// An empty value counts as missing here, so callers can rely on getting some text.
std::string Required(const Command& c, const std::string& name) {
  std::string value = Value(c, name);
  if (value.empty()) throw UsageError("--" + name + " is needed");
  return value;
}

// Only the conversion is checked, not the range: a text that std::stod refuses becomes a usage
// error that names the option.
double Fraction(const Command& c, const std::string& name, double fallback) {
  const std::string text = Value(c, name);
  if (text.empty()) return fallback;
  try {
    return std::stod(text);
  } catch (const std::exception&) {
    throw UsageError("--" + name + " " + text + " is not a number");
  }
}

// zelk-sim beside this program unless --sim names one; an absolute path, so that a
// machine reached over ssh finds it at the same place.
std::string SimProgram(const Command& c, const char* argv0) {
  std::string sim = Value(c, "sim");
  if (sim.empty()) {
    std::error_code error;
    // The link names the running program's file on Linux. Where it cannot be read, the error code
    // is set instead of an exception thrown, and argv[0] is taken relative to the current
    // directory.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) self = std::filesystem::absolute(argv0);
#ifdef _WIN32
    sim = (self.parent_path() / "zelk-sim.exe").string();
#else
    sim = (self.parent_path() / "zelk-sim").string();
#endif
  }
  // A --sim value is made absolute as well: "bin/zelk-sim" given in /work becomes
  // /work/bin/zelk-sim. A bare name is therefore taken from the current directory and not looked
  // up in PATH.
  return std::filesystem::absolute(sim).lexically_normal().string();
}

// The part of a plan that run, scenario and compare have in common. Seeds and the output may still
// be empty on return, since a scenario brings its own seeds and a default output; the callers
// check or fill them in.
SweepPlan PlanOf(const Command& c, const char* argv0) {
  SweepPlan plan;
  plan.sim = SimProgram(c, argv0);
  plan.simArgs = c.simArgs;
  plan.jobs = Value(c, "jobs");
  plan.sshLoginFile = Value(c, "sshloginfile");
  plan.resume = c.resume;
  plan.out = Value(c, "out");
  const std::string perJob = Value(c, "per-job", "1");
  // The tests before std::stoul let only digits through, six at most, so a sign or an overflow
  // never reaches it; the largest value is 999999, and "0" or "000" is refused.
  if (perJob.find_first_not_of("0123456789") != std::string::npos || perJob.size() > 6 ||
      std::stoul(perJob) == 0)
    throw UsageError("--per-job " + perJob + " is not a whole number from 1");
  plan.perJob = std::stoul(perJob);
  if (!Value(c, "seeds").empty()) plan.seeds = ParseSeedList(Value(c, "seeds"));
  return plan;
}

// Runs the plan and returns its runs (`every`: as GatherRuns); the seeds that gave no
// line are an error.
std::vector<RunRecord> Sweep(const SweepPlan& plan, std::vector<RunRecord>* every = nullptr) {
  // The status alone does not fail the sweep: it is only quoted in the error below, and what
  // decides is whether seeds are missing from the gathered results.
  const int status = RunParallel(plan);
  std::vector<uint64_t> missing;
  std::vector<RunRecord> runs = GatherRuns(plan, missing, every);
  if (!missing.empty()) {
    std::string seeds;
    // At most 20 seeds are named, so 23 missing ones print as the count 23, the first 20 and "
    // ...".
    for (std::size_t i = 0; i < missing.size() && i < 20; ++i)
      seeds += " " + std::to_string(missing[i]);
    throw SweepError(std::to_string(missing.size()) + " of " + std::to_string(plan.seeds.size()) +
                     " seeds gave no result line (parallel's status " + std::to_string(status) +
                     "; " + JobLogPath(plan) + " lists the runs):" + seeds +
                     (missing.size() > 20 ? " ..." : ""));
  }
  return runs;
}

// --grid N: the world of the runs' options becomes a grid of worlds beside the output,
// each of which the plan runs with every seed.  Returns the grid (none without --grid).
Grid MakeGrid(SweepPlan& plan, const std::string& steps) {
  // plan.out must be set before the call, because the grid's folder is named after it. The plan is
  // changed in place: it loses its --world option and gains one entry in `worlds` for each grid
  // point.
  if (steps.empty()) return Grid();
  // Four digits at most, so std::stoul cannot overflow and the largest step count is 9999.
  if (steps.find_first_not_of("0123456789") != std::string::npos || steps.size() > 4 ||
      std::stoul(steps) == 0)
    throw UsageError("--grid " + steps + " is not a whole number of steps from 1");
  // The option and its file must be two separate words; "--world=FILE" in one word is not found.
  // Only the first --world is taken.
  const auto world = std::find(plan.simArgs.begin(), plan.simArgs.end(), "--world");
  if (world == plan.simArgs.end() || world + 1 == plan.simArgs.end())
    throw UsageError("--grid takes the ranges of the world that the runs' --world names");
  // Copied before the erase, which invalidates the iterator. Both words go, because the plan's
  // list of worlds takes their place.
  const std::string file = *(world + 1);
  plan.simArgs.erase(world, world + 2);
  const std::string folder =
      std::filesystem::absolute(plan.out + ".grid").lexically_normal().string();
  Grid grid = WriteGrid(file, std::stoul(steps), folder);
  for (const GridPoint& point : grid.points) plan.worlds.push_back(point.file);
  return grid;
}

// The determinism check's report: a line for each world and seed whose runs differ, then
// the count; whether all were the same.
bool ReportDifferences(const std::vector<RunRecord>& every, std::size_t runs, bool grid) {
  // Each difference stands for one world and seed, so 20 runs with 2 differences print as "18 of
  // 20".
  const std::vector<RunDifference> differences = Differences(every);
  for (const RunDifference& d : differences) {
    std::string name = "seed " + std::to_string(d.seed);
    if (grid) name += " in " + std::filesystem::path(d.worldFile).filename().string();
    std::cout << DeterminismLine(name, d.tick, 0) << "\n";
  }
  std::cout << "determinism: " << runs - differences.size() << " of " << runs
            << (grid ? " worlds and seeds" : " seeds") << " the same in both runs\n";
  return differences.empty();
}

// Exits with 0, or with 1 when --determinism finds runs that differ; errors leave as exceptions
// for main to report. The output is settled before MakeGrid, which builds its folder's name from
// it, and the grid comes before the Slurm script, so that the script is made from a plan that
// already holds the worlds.
int RunCommand(const std::vector<std::string>& args, const char* argv0) {
  const Command c = ParseCommand(
      args, {"seeds", "out", "jobs", "sshloginfile", "per-job", "sim", "slurm", "grid"});
  SweepPlan plan = PlanOf(c, argv0);
  if (plan.seeds.empty()) throw UsageError("--seeds is needed");
  plan.out = Required(c, "out");
  plan.twice = c.determinism;
  const Grid grid = MakeGrid(plan, Value(c, "grid"));
  if (!Value(c, "slurm").empty()) {
    if (plan.twice) throw UsageError("--determinism runs through parallel: not with --slurm");
    AtomicFile script(Value(c, "slurm"));
    // The steps stop at the first that fails, and the script's error text is then reported.
    if (!script.Open() || !script.Write(SlurmScript(plan)) || !script.Commit())
      throw SweepError(Value(c, "slurm") + ": " + script.Error());
    // Goes to standard error, since standard output is for tables.
    std::cerr << "zelk-sweep: Slurm script written to " << Value(c, "slurm") << "\n";
    return 0;
  }
  // `runs` feeds the tables, while `every` is what the determinism report compares.
  std::vector<RunRecord> every;
  const std::vector<RunRecord> runs = Sweep(plan, &every);
  // A grid's legend, the table of all its runs, then each point's own.
  if (!grid.points.empty()) std::cout << GridTable(grid);
  std::cout << SummaryTable(runs);
  if (!grid.points.empty()) std::cout << GridPointTables(grid, runs);
  // Comes after the tables, so they are printed even when the runs differ and the exit status is
  // 1.
  if (plan.twice && !ReportDifferences(every, runs.size(), !grid.points.empty())) return 1;
  return 0;
}

int SummaryCommand(const std::vector<std::string>& args) {
  const Command c = ParseCommand(args, {});
  if (c.files.empty()) throw UsageError("summary needs at least one result file");
  std::vector<RunRecord> runs;
  // Records are joined in the order the files are named, and the table is made once over all of
  // them; a file named twice has its records in the list twice.
  for (const std::string& file : c.files) {
    std::vector<RunRecord> more = ReadResultFile(file);
    runs.insert(runs.end(), more.begin(), more.end());
  }
  std::cout << SummaryTable(runs);
  return 0;
}

int ScenarioCommand(const std::vector<std::string>& args, const char* argv0) {
  // "seeds" is not among the known options, so --seeds is a usage error here: the scenario file
  // alone sets them.
  const Command c = ParseCommand(args, {"out", "jobs", "sshloginfile", "per-job", "sim"});
  if (c.files.size() != 1) throw UsageError("scenario needs one scenario file");
  if (c.determinism) throw UsageError("--determinism is run's");
  const Scenario scenario = LoadScenarioFile(c.files[0]);
  SweepPlan plan = PlanOf(c, argv0);
  plan.seeds = scenario.seeds;
  // The default drops the scenario's folder and extension: tests/flee.xml gives out/flee.jsonl.
  if (plan.out.empty())
    plan.out = "out/" + std::filesystem::path(c.files[0]).stem().string() + ".jsonl";
  // A bare file name has no parent path, and "." stands in for it.
  std::filesystem::create_directories(std::filesystem::path(plan.out).parent_path().empty()
                                          ? "."
                                          : std::filesystem::path(plan.out).parent_path());
  // Adds the option and its value as two words, behind those given after "--". An empty value adds
  // nothing, which leaves the choice to zelk-sim.
  const auto add = [&plan](const char* option, const std::string& value) {
    if (!value.empty()) plan.simArgs.insert(plan.simArgs.end(), {option, value});
  };
  add("--world", scenario.worldFile);
  add("--brain", scenario.brain);
  add("--module", scenario.module);
  add("--brain-dir", scenario.brainDir);
  if (scenario.ticks > 0) add("--ticks", std::to_string(scenario.ticks));
  const std::vector<RunRecord> runs = Sweep(plan);
  std::cout << "scenario " << (scenario.name.empty() ? c.files[0] : scenario.name) << ": "
            << runs.size() << " seeds\n";
  bool passed = true;
  for (const Expectation& expectation : scenario.expectations) {
    const Outcome outcome = Evaluate(expectation, runs);
    // Evaluate has already run by this point, so one failure does not keep later expectations from
    // being checked and printed.
    passed = passed && outcome.passed;
    std::cout << (outcome.passed ? "pass  " : "FAIL  ") << outcome.text << "  [" << c.files[0]
              << ":" << expectation.line << "]\n";
    // The seeds are listed whenever there are some, whatever the verdict on the line above.
    if (outcome.failedSeeds.empty()) continue;
    std::cout << "      failed in seeds:";
    for (uint64_t seed : outcome.failedSeeds) std::cout << " " << seed;
    std::cout << "\n";
  }
  std::cout << (passed ? "scenario passed\n" : "scenario failed\n");
  return passed ? 0 : 1;
}

// One brain's side of a comparison: its own files beside the output, its own options.
SweepPlan SideOf(const SweepPlan& common, const Command& c, const std::string& side) {
  SweepPlan plan = common;
  // With --out r.jsonl the sides write to r.jsonl.a and r.jsonl.b, which also keeps their job logs
  // apart, as --resume needs.
  plan.out = common.out + "." + side;
  plan.simArgs.insert(plan.simArgs.begin(), {"--brain", Required(c, side)});
  const std::string module = Value(c, side + "-module");
  // Position 2 is just behind "--brain LIBRARY", so the side's own options lead and the common
  // ones follow: --brain x.so --module M --ticks 50.
  if (!module.empty()) plan.simArgs.insert(plan.simArgs.begin() + 2, {"--module", module});
  return plan;
}

// Sweeps both brains over the same seeds and prints their paired table. With --decide it works in
// batches and stops as soon as the sign test reaches a verdict; the table then covers only the
// seeds run so far. The verdict does not affect the exit status.
int CompareCommand(const std::vector<std::string>& args, const char* argv0) {
  const Command c =
      ParseCommand(args, {"a", "b", "a-module", "b-module", "seeds", "out", "jobs", "sshloginfile",
                          "per-job", "sim", "decide", "batch", "alpha", "beta", "p1"});
  SweepPlan common = PlanOf(c, argv0);
  if (common.seeds.empty()) throw UsageError("--seeds is needed");
  if (c.determinism) throw UsageError("--determinism is run's");
  common.out = Required(c, "out");
  SweepPlan a = SideOf(common, c, "a"), b = SideOf(common, c, "b");
  const std::string decide = Value(c, "decide");
  // Without --decide one batch holds all the seeds, so the loop below runs once and --batch has no
  // effect.
  const double batch = decide.empty() ? double(common.seeds.size()) : Fraction(c, "batch", 20);
  // Written as a negation so that "nan", which std::stod accepts, is refused too.
  if (!(batch >= 1)) throw UsageError("--batch must be at least 1");
  SignTest test(Fraction(c, "alpha", 0.05), Fraction(c, "beta", 0.05), Fraction(c, "p1", 0.75));
  std::vector<RunRecord> runsA, runsB;
  std::string stopped;
  for (std::size_t done = 0; done < common.seeds.size() && stopped.empty();) {
    // The last batch may be short: 50 seeds in batches of 20 end at 20, 40 and 50.
    const std::size_t next = std::min(common.seeds.size(), done + std::size_t(batch));
    // Each round asks for all seeds from the first up to `next`, not just the new ones, so that
    // runsA and runsB hold everything so far. Resuming keeps the earlier batches from being run
    // again.
    a.seeds = b.seeds =
        std::vector<uint64_t>(common.seeds.begin(), common.seeds.begin() + long(next));
    a.resume = b.resume = common.resume || done > 0; // the job log holds the earlier batches
    runsA = Sweep(a);
    runsB = Sweep(b);
    if (!decide.empty()) {
      const std::vector<double> differences = PairedDifferences(runsA, runsB, decide);
      // A fresh copy of the empty test each round, because the differences cover all seeds so far;
      // adding them to one running test would count the first batch again in the second round.
      SignTest batchTest = test;
      for (double difference : differences) batchTest.Add(difference);
      const SignTest::Verdict verdict = batchTest.Current();
      // A verdict other than these three leaves `stopped` empty, and the loop goes on to the next
      // batch.
      if (verdict == SignTest::Verdict::kSecondHigher) stopped = "B higher";
      if (verdict == SignTest::Verdict::kFirstHigher) stopped = "B lower";
      if (verdict == SignTest::Verdict::kAlike) stopped = "alike";
      // Printed once, on the round that ends the loop, whether by a verdict or because the seeds
      // ran out.
      if (next == common.seeds.size() || !stopped.empty())
        std::cout << decide << " by " << batchTest.Describe() << ": "
                  << (stopped.empty() ? "undecided" : stopped) << " after " << next << " seeds ("
                  << batchTest.Differing() << " pairs differ)\n";
    }
    done = next;
  }
  std::size_t pairs = 0;
  // Made before the output statement, since the call also fills in `pairs`, which is printed ahead
  // of the table.
  const std::string table = ComparisonTable(runsA, runsB, pairs);
  std::cout << "A: " << Required(c, "a") << "\nB: " << Required(c, "b") << "\n"
            << pairs << " seeds paired\n"
            << table;
  return 0;
}

int Main(const std::vector<std::string>& args, const char* argv0) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    // Asking for help succeeds; giving no command prints the same text but exits with 2.
    return args.empty() ? 2 : 0;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "run") return RunCommand(rest, argv0);
  if (args[0] == "summary") return SummaryCommand(rest);
  if (args[0] == "scenario") return ScenarioCommand(rest, argv0);
  if (args[0] == "compare") return CompareCommand(rest, argv0);
  throw UsageError("unknown command " + args[0] + " (run, summary, scenario, compare)");
}

} // namespace

int main(int argc, char** argv) {
  // Declared outside the try block, so that Finish below runs after a failure as well.
  StandardOutput output;
  int status = 0;
  try {
    status = Main(std::vector<std::string>(argv + 1, argv + argc), argv[0]);
  } catch (const UsageError& e) {
    // This handler has to come first: UsageError is a std::exception too, and the general handler
    // would catch it without printing the usage.
    std::cerr << "zelk-sweep: " << e.what() << "\n" << kUsage;
    status = 2;
  } catch (const std::exception& e) {
    std::cerr << "zelk-sweep: " << e.what() << "\n";
    status = 2;
  }
  // Output that was lost overrides the command's own status: even a passed scenario exits with 2,
  // because whoever reads the tables did not get all of them.
  const std::string lost = output.Finish(0);
  if (!lost.empty()) {
    std::cerr << "zelk-sweep: standard output: " << lost << "\n";
    return 2;
  }
  return status;
}
