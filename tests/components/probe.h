// The probe component library and the tests that load it share this interface and its
// counters.  The counters live in the process environment, the one place that outlives
// the library between an unload and the next load.
#pragma once

#include <cstdlib>
#include <string>

namespace probe {

// Bumped by the library's static initialisation, its static destruction, and its delete
// entry.
constexpr const char* kLoads = "ZELK_PROBE_LOADS";
constexpr const char* kUnloads = "ZELK_PROBE_UNLOADS";
constexpr const char* kDeletes = "ZELK_PROBE_DELETES";

inline int Count(const char* counter) {
  const char* value = std::getenv(counter);
  return value == nullptr ? 0 : std::atoi(value);
}

inline int Bump(const char* counter) {
  const int value = Count(counter) + 1;
  setenv(counter, std::to_string(value).c_str(), 1);
  return value;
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
