#include "run/brain_phase.h"

#include <algorithm>

namespace zelk { namespace sim {

namespace {

// The first of the brain's detection trace lines, at the start of a line.
bool PrintsDetection(const std::string& trace) {
  static const std::string kFound = "Player Found  p=";
  for (std::size_t at = 0; at < trace.size();) {
    if (trace.compare(at, kFound.size(), kFound) == 0) return true;
    std::size_t end = trace.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

bool Moves(const std::vector<Command>& commands) {
  return std::any_of(commands.begin(), commands.end(),
                     [](const Command& c) { return c.what == 'm' || c.what == 'a'; });
}

} // namespace

PhaseReader::PhaseReader(const std::string& name) : reads(name == kBrainModule) {}

PhaseReading PhaseReader::Read(const std::vector<Command>& commands, std::size_t lines,
                               const std::string* trace) {
  PhaseReading r;
  if (!reads) return r;
  if (countdown > 0) {
    // A flee runs its course whatever the brain sees: it turns away first, then runs.
    --countdown;
    r.phase = Moves(commands) ? Phase::FleeRunning : Phase::FleeTurning;
  } else if (commands.empty() && (trace ? PrintsDetection(*trace) : lines > 5)) {
    // The detection tick gives no motion command and prints the player's position.
    countdown = kFleeTicks;
    r.phase = Phase::Detect;
  } else {
    r.phase = Phase::Wander;
  }
  r.countdown = countdown;
  return r;
}

}} // namespace zelk::sim
