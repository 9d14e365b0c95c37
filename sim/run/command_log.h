// The commands that every animat's brain gave on every tick of a run, kept so that a
// world can be brought again to where it stood (a live run's rollback replays them into
// a fresh world).  A live run may go on for hours with many animats, so the log is
// compact: each distinct list of commands is kept once, by its bytes, and each animat's
// ticks are runs of one list; a brain that repeats itself (a step and the same turn, tick
// after tick) costs a count, not a copy a tick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "world/body.h"

namespace zelk { namespace sim {

class CommandLog {
public:
  // One tick's commands: one list an animat, in world order.
  using Tick = std::vector<std::vector<Command>>;

  // The commands of tick `tick`: the ticks from it on, when there are any, are dropped
  // first.  An animat that a tick leaves out, and a tick passed over, gave no command.
  void Add(long tick, const Tick& commands);
  long Ticks() const { return ticks; }
  std::size_t Animats() const { return animats.size(); }
  // Calls `each` with every tick's commands, in order, one list for each animat.
  void ForEach(const std::function<void(const Tick&)>& each) const;

  // About how many bytes of memory it holds.
  std::size_t Held() const;

  // The log as bytes, and back; FromBytes throws std::runtime_error on bytes that are no
  // log.
  std::string ToBytes() const;
  static CommandLog FromBytes(const std::string& bytes);

private:
  // `count` ticks in a row of the list numbered `list`.
  struct Run {
    uint32_t list;
    uint32_t count;
  };
  uint32_t ListOf(const std::vector<Command>& commands);
  std::vector<Command> Commands(uint32_t list) const;
  void DropFrom(long tick);

  long ticks = 0;
  std::string lists;            // every distinct list's commands, by their bytes
  std::vector<uint32_t> starts; // where each list begins in `lists`
  std::vector<std::vector<Run>> animats;
  // The lists known by their bytes' hash, each hash's list numbers; at most kIndexed of
  // them, so that a brain whose every command is new costs its bytes alone.
  std::unordered_multimap<uint64_t, uint32_t> index;
};

}} // namespace zelk::sim
