// The simulator's command line on arbitrary argument lists (the input split at zero
// bytes): parsing either gives options or throws OptionError with a message, and the
// options it gives hold what the arguments asked for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back().push_back(static_cast<char>(data[i]));
  }
  if (size == 0) args.clear();
  try {
    const zelk::sim::Options options = zelk::sim::ParseOptions(args);
    FUZZ_CHECK(options.ticks == -1 || (options.ticks >= 1 && options.ticks <= 100000000));
    FUZZ_CHECK(!options.replay.empty());
  } catch (const zelk::sim::OptionError& e) {
    FUZZ_CHECK(e.what()[0] != '\0');
  }
  return 0;
}
