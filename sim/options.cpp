/*
 * Turns the command line into an Options, or throws an OptionError whose text says what is wrong.
 * ParseOptions walks the arguments, looks each one up in a constant table and calls that entry's
 * function, which stores the value as given or first passes it through a parser that checks its
 * form and range. Conflicts between options are judged after the last argument, so their order on
 * the line does not matter. A name that the table lacks is compared with the known ones to suggest
 * a correction. WithSeed works on the raw arguments instead, and rewrites them for a run of one
 * seed.
 */
#include "options.h"

#include "run/brain_reload.h"
#include "run/host.h"
#include "run/worker_process.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace zelk { namespace sim {

namespace {

// Accepts plain digits only: strtol by itself would also take leading blanks and a sign, and would
// stop quietly at trailing text, so "10x" would pass as 10.
long ParseTicks(const std::string& text) {
  const long most = 100000000;
  bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  // strtol sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call could refuse a good number.
  errno = 0;
  long v = digits ? std::strtol(text.c_str(), nullptr, 10) : 0;
  if (!digits || errno == ERANGE || v < 1 || v > most)
    throw OptionError("--ticks wants a whole number from 1 to 100000000, not '" + text + "'");
  return v;
}

double ParseSeconds(const std::string& text) {
  const double most = 86400;
  // The character set keeps out what strtod would otherwise take: signs, exponents, hexadecimal,
  // "inf" and "nan". The two finds agree when there is one point or none (both npos), so ".5" and
  // "5." pass while "1.2.3" and a lone "." do not.
  const bool number = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos &&
                      text.find('.') == text.rfind('.') && text != ".";
  char* end = nullptr;
  const double v = number ? std::strtod(text.c_str(), &end) : -1;
  // The order matters: `end` is still null when the text was refused above, and is read only once
  // strtod has set it. strtod follows the locale's decimal point, so where that is a comma, "0.5"
  // stops at the point and is refused here, not read as 0.
  if (!number || *end != '\0' || !(v >= 0 && v <= most))
    throw OptionError("--tick-timeout wants a number of seconds from 0 (no limit) to 86400, not '" +
                      text + "'");
  return v;
}

long ParsePort(const std::string& text) {
  // Five digits make at most 99999, which fits any long, so no overflow test is needed; 65536 to
  // 99999 fall to the range test below. Leading zeros count towards the length: "00080" is port
  // 80, "000080" is refused.
  const bool digits = !text.empty() && text.size() <= 5 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  const long v = digits ? std::strtol(text.c_str(), nullptr, 10) : -1;
  if (!digits || v > 65535)
    throw OptionError("--port wants a port number from 0 (a free port) to 65535, not '" + text +
                      "'");
  return v;
}

// Serves both --seed and each half of --seeds; `option` is the name that the error shows.
uint64_t ParseSeed(const std::string& option, const std::string& text) {
  // kLargestSeed, 9007199254740991, has 16 digits, and even sixteen nines fit in 64 bits, so
  // strtoull cannot overflow here. A larger limit with more digits needs this length raised too.
  // The digit test also stops "-1", which strtoull would wrap to a huge number.
  const bool digits = !text.empty() && text.size() <= 16 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  const uint64_t v = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
  if (!digits || v > kLargestSeed)
    throw OptionError(option + " wants a whole number from 0 to " + std::to_string(kLargestSeed) +
                      ", not '" + text + "'");
  return v;
}

// "A-B": the seeds from A to B.
std::pair<uint64_t, uint64_t> ParseSeeds(const std::string& text) {
  // Splitting at the first dash is enough, because each half must be digits alone: "1-2-3" gives
  // "1" and "2-3", and the second is refused. "5-" leaves an empty second half, which ParseSeed
  // refuses as well.
  const std::size_t dash = text.find('-');
  const char* wants = "--seeds wants a range of seeds FIRST-LAST, such as 1-100, ";
  // The inner parentheses build a std::string first; without them two character pointers would be
  // added, which does not compile.
  if (dash == std::string::npos || dash == 0) throw OptionError(wants + ("not '" + text + "'"));
  const uint64_t first = ParseSeed("--seeds", text.substr(0, dash));
  const uint64_t last = ParseSeed("--seeds", text.substr(dash + 1));
  if (first > last) throw OptionError(wants + ("not '" + text + "': its first seed comes last"));
  // The difference is one less than the number of seeds, as both ends are run: 1-1000000 differs
  // by 999999 and passes, 0-1000000 is one seed too many. The subtraction is unsigned and cannot
  // wrap, since first > last was refused just above.
  if (last - first >= kMostSeeds)
    throw OptionError("--seeds runs at most " + std::to_string(kMostSeeds) +
                      " seeds at once, not '" + text + "'");
  return {first, last};
}

// Every option the program knows: its name, a short form, what its value is (null for a
// switch) and what it sets.  The parser and the suggestion for a misspelt name both read
// this table.
struct Known {
  const char* name;
  const char* shortName; // null: none
  const char* wants;     // null: a switch, which takes no value
  // A plain function pointer, so the table's lambdas can capture nothing. A switch is handed an
  // empty string, and a bad value leaves as an OptionError.
  void (*set)(Options& o, const std::string& value);
  bool hidden = false; // the program's own, never suggested
};

// An option given twice runs its setter twice, so the last value stands. The order of the entries
// decides ties in Closest, where the earlier one wins.
const Known kKnown[] = {
    {"--help", "-h", nullptr, [](Options& o, const std::string&) { o.help = true; }},
    {"--version", nullptr, nullptr, [](Options& o, const std::string&) { o.version = true; }},
    {"--check", nullptr, nullptr, [](Options& o, const std::string&) { o.check = true; }},
    {"--quiet", "-q", nullptr, [](Options& o, const std::string&) { o.quiet = true; }},
    {"--no-replay", nullptr, nullptr, [](Options& o, const std::string&) { o.noReplay = true; }},
    {"--world", nullptr, "a world file", [](Options& o, const std::string& v) { o.world = v; }},
    {"--ticks", nullptr, "a number of ticks",
     [](Options& o, const std::string& v) { o.ticks = ParseTicks(v); }},
    {"--replay", nullptr, "a file name for the replay page",
     [](Options& o, const std::string& v) {
       // `replay` starts out with the default name, so the text alone cannot tell whether the
       // option was given; the flag can, even when the name given equals the default.
       o.replay = v;
       o.replayGiven = true;
     }},
    {"--mcap", nullptr, "a file name for the MCAP recording",
     [](Options& o, const std::string& v) { o.mcap = v; }},
    {"--brain", nullptr, "a brain library file",
     [](Options& o, const std::string& v) { o.brain = v; }},
    {"--module", nullptr, "the brain's module name",
     [](Options& o, const std::string& v) { o.module = v; }},
    {"--brain-dir", nullptr, "the brain's own directory",
     [](Options& o, const std::string& v) { o.brainDir = v; }},
    {"--data", nullptr, "a data directory", [](Options& o, const std::string& v) { o.data = v; }},
    {"--trace", nullptr, "an animat's name", [](Options& o, const std::string& v) { o.trace = v; }},
    {"--tick-timeout", nullptr, "a number of seconds",
     [](Options& o, const std::string& v) { o.tickTimeout = ParseSeconds(v); }},
    {"--seed", nullptr, "a whole number",
     [](Options& o, const std::string& v) { o.seed = ParseSeed("--seed", v); }},
    {"--seeds", nullptr, "a range of seeds FIRST-LAST",
     [](Options& o, const std::string& v) { o.seeds = ParseSeeds(v); }},
    {"--determinism", nullptr, nullptr,
     [](Options& o, const std::string&) { o.determinism = true; }},
    {"--frame-digests", nullptr, nullptr,
     [](Options& o, const std::string&) { o.frameDigests = true; }},
    {"--result", nullptr, "a file for the result line (or - for standard output)",
     [](Options& o, const std::string& v) { o.result = v; }},
    {"--in-process", nullptr, nullptr, [](Options& o, const std::string&) { o.inProcess = true; }},
    {"--live", nullptr, nullptr, [](Options& o, const std::string&) { o.live = true; }},
    {"--port", nullptr, "a port number",
     [](Options& o, const std::string& v) { o.port = ParsePort(v); }},
    {kWorkerOption, nullptr, "a pipe", [](Options& o, const std::string& v) { o.workerPipe = v; },
     true},
    {kHandoverOption, nullptr, "a file", [](Options& o, const std::string& v) { o.handover = v; },
     true},
};

// Matches whole names only, with their dashes and without any "=value", which the caller must cut
// off first. The pointer leads into the constant table, so it stays valid; null means unknown.
const Known* Find(const std::string& arg) {
  for (const Known& known : kKnown)
    if (arg == known.name || (known.shortName != nullptr && arg == known.shortName)) return &known;
  return nullptr;
}

// The number of single-letter insertions, deletions and substitutions that turn `a`
// into `b`.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  // One row of the usual distance table is enough: after pass i, row[j] is the distance from the
  // first i letters of `a` to the first j of `b`. For "ab" and "b" the row goes from 0 1 to 1 1 to
  // 2 1, and the answer is 1.
  std::vector<std::size_t> row(b.size() + 1);
  // From no letters at all, j insertions make the first j letters of `b`.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // The previous row's value one column to the left, kept aside because the row is overwritten
    // in place.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // In order: delete a[i-1], insert b[j-1], or go on from the diagonal, which is free when the
      // letters match and costs one substitution otherwise.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Drops the leading dashes only, so "--no-replay" keeps its inner one. Without the npos case, text
// made of dashes alone would make substr throw std::out_of_range.
std::string WithoutDashes(const std::string& option) {
  const std::size_t letters = option.find_first_not_of('-');
  return letters == std::string::npos ? std::string() : option.substr(letters);
}

// The known option closest to `arg`, when it is close: at most two edits, and fewer
// than half of the letters.  Empty when none is.
std::string Closest(const std::string& arg) {
  const std::string letters = WithoutDashes(arg);
  std::string best;
  // One more than the two edits allowed, so the strict comparison below enforces that limit as
  // well as finding the smallest.
  std::size_t bestDistance = 3;
  for (const Known& known : kKnown) {
    if (known.hidden) continue;
    const std::string name = WithoutDashes(known.name);
    const std::size_t distance = EditDistance(letters, name);
    // The second test keeps short names from matching almost anything: "mcap" has four letters and
    // allows one edit (2 < 4) but not two (4 < 4 fails). On a tie the earlier entry stays:
    // "--seedz" is one edit from both --seed and --seeds, and --seed is suggested.
    if (distance < bestDistance && 2 * distance < name.size()) {
      best = known.name;
      bestDistance = distance;
    }
  }
  return best;
}

// Returns the error for the caller to throw, which keeps the exit visible in ParseOptions.
OptionError Unknown(const std::string& arg) {
  const std::string closest = Closest(arg);
  return OptionError("unknown option '" + arg + "' (" +
                     (closest.empty() ? "see --help" : "did you mean " + closest + "?") + ")");
}

} // namespace

// Every element of `args` is read as an option or its value, so the program's own name must not be
// among them. The first problem found throws, and no half-filled Options gets out.
Options ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i], value;
    bool inlineValue = false;
    std::size_t eq = arg.find('=');
    // The cut is at the first "=", so a value may hold more of them: "--world=a=b" gives "a=b".
    // Short forms are not split, so "-q=1" is looked up whole and refused as unknown.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    const Known* known = Find(arg);
    if (known == nullptr && arg.rfind('-', 0) == 0) throw Unknown(arg);
    if (known == nullptr) throw OptionError("unexpected argument '" + arg + "' (see --help)");
    if (known->wants == nullptr) {
      // Tested by the flag and not by the value's text, so that "--quiet=" is refused too.
      if (inlineValue) throw OptionError(arg + " takes no value");
    } else if (inlineValue) {
      if (value.empty()) throw OptionError(arg + " wants " + known->wants);
    } else {
      // The next argument is taken as it stands, even when it begins with a dash; this is what
      // lets "--result -" name standard output.
      if (i + 1 >= args.size() || args[i + 1].empty())
        throw OptionError(arg + " wants " + known->wants);
      // Moves the loop past the value, which would otherwise be read as an argument of its own.
      value = args[++i];
    }
    known->set(o, value);
  }
  // From here on the finished set is judged as a whole. These checks hold with --help or --version
  // as well, which are mere flags to this function.
  if (o.noReplay && o.replayGiven)
    throw OptionError("--no-replay and --replay contradict each other: give one of them");
  // Tests whether each optional holds something, not its number, so --seed 0 counts as given.
  if (o.seed && o.seeds)
    throw OptionError("--seed and --seeds contradict each other: give one of them");
  if (o.determinism && o.inProcess)
    throw OptionError("--determinism runs each seed in workers of its own: not with --in-process");
  if (o.live && (o.inProcess || o.determinism || o.seeds || !o.result.empty()))
    throw OptionError("--live watches one supervised run: not with --in-process, --determinism, "
                      "--seeds or --result");
  // Looks at the port's value, so an explicit --port 0, the same as the default, passes without
  // --live.
  if (o.port != 0 && !o.live) throw OptionError("--port is the live view's: give --live too");
  if (o.determinism && (o.replayGiven || !o.result.empty()))
    throw OptionError(
        "--determinism writes no replay and no result: not with --replay or --result");
  if (o.frameDigests && o.result.empty())
    throw OptionError("--frame-digests goes into the result line: give --result too");
  return o;
}

// Expects arguments that ParseOptions has accepted, so that a separate --seed or --seeds is
// followed by its value. For example, "--world w --seeds 1-3" with seed 2 becomes "--world w
// --seed=2"; the other arguments keep their order.
std::vector<std::string> WithSeed(const std::vector<std::string>& args,
                                  std::optional<uint64_t> seed) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--seed" || arg == "--seeds") {
      ++i; // and its value
      continue;
    }
    // The "=" in both prefixes limits the match to these two options with a joined value.
    if (arg.rfind("--seed=", 0) == 0 || arg.rfind("--seeds=", 0) == 0) continue;
    out.push_back(arg);
  }
  // Added as one joined argument. Seed 0 is passed on like any other, since only an empty optional
  // means no seed.
  if (seed) out.push_back("--seed=" + std::to_string(*seed));
  return out;
}

// The limits and defaults in this text are written out by hand: the largest seed, the 5 second
// limit and the replay's name repeat values from options.h and must be changed with them.
// ZELK_SIM_BRAIN_FILE has to be a string literal, as it is joined to its neighbours at compile
// time. The hidden options are left out.
const char* Usage() {
  return "usage: zelk-sim [options]\n"
         "Gives a brain (the QuorlBrain, or any component module named with --brain) a\n"
         "body in a simulated arena, runs it tick by tick and writes a replay page.\n"
         "\n"
         "  --world FILE     the world to run (default: the built-in default world)\n"
         "  --ticks N        how many ticks to run (default: as the world says, 300 for\n"
         "                   the default world)\n"
         "  --replay FILE    where to write the replay page (default: out/replay.html);\n"
         "                   its folder is made when missing\n"
         "  --no-replay      write no replay (not together with --replay)\n"
         "  --mcap FILE      also write the run as an MCAP recording that robotics\n"
         "                   viewers open (scene, transforms, log, values); its\n"
         "                   folder is made when missing\n"
         "  --brain LIBRARY  the brain's component library (default: " ZELK_SIM_BRAIN_FILE "\n"
         "                   beside the program)\n"
         "  --module NAME    the module name the brain is served under (default:\n"
         "                   QuorlBrain); the run calls the brain by its component's\n"
         "                   own name, and one that differs from NAME is a warning\n"
         "  --brain-dir DIR  the \"directory\" given to the brain's Init, where an\n"
         "                   architecture finds Architecture.xml and Knowledge.xml\n"
         "                   (default: brain/ in the data directory)\n"
         "                   (these three are the brain of every animat whose <animat>\n"
         "                   names no library)\n"
         "  --data DIR       the data directory that holds zelk/Entity.xml and brain/\n"
         "                   (default: data/ beside the program)\n"
         "  --seed N         the seed that the world file's ranges draw from (0 to\n"
         "                   9007199254740991); without it each range takes its midpoint\n"
         "  --seeds FIRST-LAST\n"
         "                   run the world once for each seed from FIRST to LAST, in turn,\n"
         "                   each from a fresh world and a fresh brain (its own worker,\n"
         "                   or this process with --in-process); each run writes its own\n"
         "                   result line and its own replay, the seed in its name\n"
         "                   (out/replay-7.html), unless --no-replay\n"
         "  --determinism    run each seed (--seed, --seeds, or the one run without)\n"
         "                   twice, each in a worker of its own, and compare the runs\n"
         "                   tick by tick; standard output gets one line a seed, saying\n"
         "                   the first tick that differs; no replay, no trace lines\n"
         "  --result FILE    append the run's result, one JSON line, to FILE (made when\n"
         "                   missing; each line one write, so runs may share it); - for\n"
         "                   standard output, which then carries the result alone (the\n"
         "                   brain's trace lines stay in the replay)\n"
         "  --frame-digests  the result line also carries a digest of every frame, so\n"
         "                   that runs in other processes can be compared tick by tick\n"
         "  --tick-timeout SECONDS\n"
         "                   how long the brain may take to be created, to Init, to run\n"
         "                   one tick's Execute() or to shut down before the run is\n"
         "                   ended (default: 5; 0: no limit)\n"
         "  --in-process     run the brain in this process, not in a supervised worker\n"
         "                   (for a debugger; a crash or a hang is then the program's)\n"
         "  --live           watch the run in a browser as it happens: the viewer is served\n"
         "                   on 127.0.0.1 only, at an address with a random token that is\n"
         "                   printed on standard error; from the page: pause, step, speed\n"
         "                   (30 ticks a second to begin with), restart from tick 0 with a\n"
         "                   fresh world and brain, and save the run so far as the replay\n"
         "                   (--replay); the program ends on Ctrl+C\n"
         "  --port N         the live view's port (default: a free one)\n"
         "  --trace NAME     of a world of several animats, only the trace lines of the\n"
         "                   animat NAME, as printed (without it, every animat's, each\n"
         "                   line after its animat's name and \": \")\n"
         "  --quiet          only warnings and errors on standard error: no progress\n"
         "                   line, replay notice, summary or profiler report\n"
         "  --check          load the world, start the brain for real and report what it\n"
         "                   registered, wired and polled and which body interfaces it\n"
         "                   accepts, then shut it down without a tick; warns of\n"
         "                   description elements that no rule reads and of knowledge\n"
         "                   that reached no component\n"
         "  --version        the program's version\n"
         "  --help           this text\n"
         "\n"
         "The brain is offered the body's five interfaces (motion, physics, space, visual,\n"
         "debug); one it refuses is a warning and the run goes on without it.  It must\n"
         "export \"Execute\", which is called once per tick.\n"
         "The brain's trace lines go to standard output, and so does the check report;\n"
         "everything else the program says goes to standard error.\n"
         "Before the first tick the replay's folder (and the MCAP recording's) is made and\n"
         "a file is written there and removed again; one that cannot be written, or that\n"
         "is one of the run's inputs (the world file, the brain's library, description or\n"
         "knowledge, the data directory's taxonomy), however it is spelt or linked, stops\n"
         "the run.\n"
         "The brain runs in a worker process that this program starts and watches: when\n"
         "the brain crashes, ends the process itself or does not answer in time, the\n"
         "replay keeps every tick before and marks the failure at its end, and one line\n"
         "says what happened, at which tick, in which call and in which library.\n"
         "Exit status: 0 done (--check: the run would start), 1 the run failed or was\n"
         "refused before its first tick (--check: it would not start), 2 bad command\n"
         "line (an unknown option, a bad value, options that contradict each other),\n"
         "3 the brain crashed, 4 the brain did not answer in time, 5 the brain ended the\n"
         "process itself, 6 --determinism found runs that differ, 130 interrupted (SIGINT\n"
         "or SIGTERM; on Windows Ctrl+C, Ctrl+Break or the console closed).  Of several\n"
         "seeds' runs, the first that did not complete gives the status.\n";
}

// ZELK_SIM_VERSION must be a string literal for the same joining. The line break is included, so a
// caller adds none.
const char* VersionLine() { return "zelk-sim " ZELK_SIM_VERSION "\n"; }

}} // namespace zelk::sim
