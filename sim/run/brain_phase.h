// What the QuorlBrain is doing on each tick, read from the outside: from what it printed,
// what it commanded and what it drew, the only things a host knows of a brain.  The
// brain's own state (its flee countdown, its wander counter) stays inside the library,
// so the phase is an inference, and the replay says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/host.h"
#include "world/body.h"

namespace zelk { namespace sim {

// The numbers are the replay's phase codes.
enum class Phase : uint8_t { None = 0, Wander = 1, Detect = 2, FleeTurning = 3, FleeRunning = 4 };

struct PhaseReading {
  Phase phase = Phase::None;
  int countdown = 0; // flee ticks left after this tick (40 after a detection)
};

class PhaseReader {
public:
  // A flee lasts this many ticks after its detection tick.
  static constexpr int kFleeTicks = 40;

  // `name`: the brain component's own name; any other brain than the QuorlBrain (whose
  // own name is kBrainModule's text), whatever module it is served under, reads as
  // Phase::None on every tick.
  explicit PhaseReader(const std::string& name);
  bool Reads() const { return reads; }

  // One tick.  `trace` is what the brain printed on it, or null when its output is not
  // caught; then the detection is read from the drawing alone (the away line beside the
  // five marker lines, and no motion).
  PhaseReading Read(const std::vector<Command>& commands, std::size_t lines,
                    const std::string* trace);

private:
  bool reads;
  int countdown = 0;
};

}} // namespace zelk::sim
