#include "options.h"

#include "run/host.h"

#include <cerrno>
#include <cstdlib>

namespace zelk { namespace sim {

namespace {

long ParseTicks(const std::string& text) {
  const long most = 100000000;
  bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  errno = 0;
  long v = digits ? std::strtol(text.c_str(), nullptr, 10) : 0;
  if (!digits || errno == ERANGE || v < 1 || v > most)
    throw OptionError("--ticks wants a whole number from 1 to 100000000, not '" + text + "'");
  return v;
}

} // namespace

Options ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i], value;
    bool inlineValue = false;
    std::size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    auto takesValue = [&](const char* what) {
      if (inlineValue) {
        if (value.empty()) throw OptionError(arg + " wants " + what);
        return value;
      }
      if (i + 1 >= args.size() || args[i + 1].empty()) throw OptionError(arg + " wants " + what);
      return args[++i];
    };
    auto noValue = [&] {
      if (inlineValue) throw OptionError(arg + " takes no value");
    };
    if (arg == "--help" || arg == "-h") {
      noValue();
      o.help = true;
    } else if (arg == "--version") {
      noValue();
      o.version = true;
    } else if (arg == "--check") {
      noValue();
      o.check = true;
    } else if (arg == "--quiet" || arg == "-q") {
      noValue();
      o.quiet = true;
    } else if (arg == "--no-replay") {
      noValue();
      o.noReplay = true;
    } else if (arg == "--world")
      o.world = takesValue("a world file");
    else if (arg == "--ticks")
      o.ticks = ParseTicks(takesValue("a number of ticks"));
    else if (arg == "--replay")
      o.replay = takesValue("a file name for the replay page");
    else if (arg == "--brain")
      o.brain = takesValue("a brain library file");
    else if (arg == "--module")
      o.module = takesValue("the brain's module name");
    else if (arg == "--brain-dir")
      o.brainDir = takesValue("the brain's own directory");
    else if (arg == "--data")
      o.data = takesValue("a data directory");
    else if (arg.rfind('-', 0) == 0)
      throw OptionError("unknown option '" + arg + "' (see --help)");
    else
      throw OptionError("unexpected argument '" + arg + "' (see --help)");
  }
  return o;
}

const char* Usage() {
  return "usage: zelk-sim [options]\n"
         "Gives a brain (the QuorlBrain, or any component module named with --brain) a\n"
         "body in a simulated arena, runs it tick by tick and writes a replay page.\n"
         "\n"
         "  --world FILE     the world to run (default: the built-in default world)\n"
         "  --ticks N        how many ticks to run (default: as the world says, 300 for\n"
         "                   the default world)\n"
         "  --replay FILE    where to write the replay page (default: out/replay.html,\n"
         "                   its folder made when missing)\n"
         "  --no-replay      write no replay\n"
         "  --brain LIBRARY  the brain's component library (default: " ZELK_SIM_BRAIN_FILE "\n"
         "                   beside the program)\n"
         "  --module NAME    the module name the brain is served under (default:\n"
         "                   QuorlBrain)\n"
         "  --brain-dir DIR  the \"directory\" given to the brain's Init, where an\n"
         "                   architecture finds Architecture.xml and Knowledge.xml\n"
         "                   (default: brain/ in the data directory)\n"
         "  --data DIR       the data directory that holds zelk/Entity.xml and brain/\n"
         "                   (default: data/ beside the program)\n"
         "  --quiet          only warnings and errors on standard error: no progress\n"
         "                   line, replay notice, summary or profiler report\n"
         "  --check          load the world, start the brain for real and report what it\n"
         "                   registered, wired and polled and which body interfaces it\n"
         "                   accepts, then shut it down without a tick\n"
         "  --version        the program's version\n"
         "  --help           this text\n"
         "\n"
         "The brain is offered the body's five interfaces (motion, physics, space, visual,\n"
         "debug); one it refuses is a warning and the run goes on without it.  It must\n"
         "export \"Execute\", which is called once per tick.\n"
         "The brain's trace lines go to standard output, and so does the check report;\n"
         "everything else the program says goes to standard error.\n"
         "Exit status: 0 done (--check: the run would start), 1 the run failed (--check:\n"
         "it would not start), 2 bad command line.\n";
}

const char* VersionLine() { return "zelk-sim " ZELK_SIM_VERSION "\n"; }

}} // namespace zelk::sim
