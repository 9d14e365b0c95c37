// The simulator's command line on arbitrary argument lists (the input split at zero
// bytes): parsing either gives options or throws OptionError with a message; options it
// gives are in range, and written back as a command line they parse to themselves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "options.h"

namespace {

// Flags are written when set, ticks and replay when they differ from the defaults, the other
// strings when not empty. A value follows its option as an element of its own, so spaces in it
// need no quoting.
std::vector<std::string> CommandLineOf(const zelk::sim::Options& o) {
  const zelk::sim::Options defaults;
  std::vector<std::string> args;
  if (o.help) args.push_back("--help");
  if (o.version) args.push_back("--version");
  if (o.check) args.push_back("--check");
  if (o.quiet) args.push_back("-q");
  if (o.noReplay) args.push_back("--no-replay");
  if (o.ticks != defaults.ticks) args.insert(args.end(), {"--ticks", std::to_string(o.ticks)});
  if (!o.world.empty()) args.insert(args.end(), {"--world", o.world});
  if (o.replay != defaults.replay) args.insert(args.end(), {"--replay", o.replay});
  if (!o.brain.empty()) args.insert(args.end(), {"--brain", o.brain});
  if (!o.module.empty()) args.insert(args.end(), {"--module", o.module});
  if (!o.brainDir.empty()) args.insert(args.end(), {"--brain-dir", o.brainDir});
  if (!o.data.empty()) args.insert(args.end(), {"--data", o.data});
  return args;
}

// Compares the fields CommandLineOf writes. A new option belongs in both, since a field left out
// here could be lost in the round trip unnoticed.
bool Same(const zelk::sim::Options& a, const zelk::sim::Options& b) {
  return a.help == b.help && a.version == b.version && a.check == b.check && a.quiet == b.quiet &&
         a.world == b.world && a.ticks == b.ticks && a.replay == b.replay &&
         a.noReplay == b.noReplay && a.brain == b.brain && a.module == b.module &&
         a.brainDir == b.brainDir && a.data == b.data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Starts with one empty argument, and each zero byte opens another: the bytes a, 0, b give two
  // arguments, and a trailing zero leaves an empty last one.
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back().push_back(static_cast<char>(data[i]));
  }
  // Empty input stands for no arguments at all, not for one empty argument.
  if (size == 0) args.clear();
  try {
    const zelk::sim::Options options = zelk::sim::ParseOptions(args);
    // The value -1 is the only one accepted outside 1 to 100,000,000.
    FUZZ_CHECK(options.ticks == -1 || (options.ticks >= 1 && options.ticks <= 100000000));
    FUZZ_CHECK(!options.replay.empty());
    FUZZ_CHECK(Same(zelk::sim::ParseOptions(CommandLineOf(options)), options));
  } catch (const zelk::sim::OptionError& e) {
    // Any exception other than OptionError leaves the target and ends the run as a finding.
    FUZZ_CHECK(e.what()[0] != '\0');
  }
  return 0;
}
