// The probe component library and the tests that load it share this interface and its
// counters.  The counters live in the process environment, the one place that outlives
// the library between an unload and the next load.  The program puts them there from
// buffers of its own (putenv keeps the buffer, it does not copy it), and the library
// rewrites their digits in place, so counting allocates nothing; where the program has
// put no counters (the benchmark), the library counts nothing.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace probe {

// Bumped by the library's static initialisation, its static destruction, and its delete
// entry.
constexpr const char* kLoads = "ZELK_PROBE_LOADS";
constexpr const char* kUnloads = "ZELK_PROBE_UNLOADS";
constexpr const char* kDeletes = "ZELK_PROBE_DELETES";
constexpr int kDigits = 9;

inline int Count(const char* counter) {
  const char* value = std::getenv(counter);
  return value == nullptr ? 0 : std::atoi(value);
}

inline int Bump(const char* counter) {
  char* value = std::getenv(counter);
  if (value == nullptr || std::strlen(value) != kDigits) return 0;
  const unsigned next = (static_cast<unsigned>(std::atoi(value)) + 1) % 1000000000u;
  std::snprintf(value, kDigits + 1, "%09u", next);
  return static_cast<int>(next);
}

// Puts the three counters, at 0, into this program's environment.
inline bool InstallCounters() {
  static char buffers[3][64];
  const char* names[3] = {kLoads, kUnloads, kDeletes};
  for (int i = 0; i < 3; ++i) {
    std::snprintf(buffers[i], sizeof buffers[i], "%s=%09u", names[i], 0u);
    if (putenv(buffers[i]) != 0) return false;
  }
  return true;
}

// Exported by the probe component as "probe".  Defined inline on purpose: the library
// and the program each carry a copy of its type information, as any two modules do.
class iProbe {
public:
  virtual ~iProbe() = default;
  // The value of kLoads that the library's static initialisation set when it ran.
  virtual int LoadNumber() const = 0;
  // Throws a zelk::Exception from inside the library.
  virtual void Fail() = 0;
};

} // namespace probe
