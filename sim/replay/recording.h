// The run as the replay keeps it, tick by tick, in the compact form of replay_format.h:
// what repeats (command lists, drawings, what was seen, what was printed) is kept once
// in a dictionary, and each tick adds a handful of packed numbers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "replay/replay_format.h"
#include "run/brain_phase.h"
#include "world/body.h"
#include "world/world.h"

namespace zelk { namespace sim {

// Distinct values in order of first appearance, found again by their bytes.
template <class T> class Dictionary {
public:
  // `make()` gives the value when the key is new.
  // Ticks in a row mostly repeat the last value, which is found without a lookup.
  template <class Make> uint32_t Intern(const std::string& key, Make make) {
    if (!values.empty() && key == lastKey) return lastId;
    auto found = index.find(key);
    if (found != index.end()) {
      lastId = found->second;
    } else {
      lastId = static_cast<uint32_t>(values.size());
      index.emplace(key, lastId);
      values.push_back(make());
    }
    lastKey = key;
    return lastId;
  }
  const std::vector<T>& Values() const { return values; }

private:
  std::unordered_map<std::string, uint32_t> index;
  std::vector<T> values;
  std::string lastKey;
  uint32_t lastId = 0;
};

// Where the animat stood as the brain's tick began, and the reading it could take.
struct Pose {
  Vec2 position;
  double z = 0, heading = 0;
  float linear = 0;
};

struct Drawing {
  std::vector<DrawnLine> lines, points;
};

// [commands, drawing, seen, trace, flags, phase, countdown]
using Step = std::array<uint32_t, 7>;
constexpr uint32_t kCollided = 1;

class Recording {
public:
  explicit Recording(std::size_t players);

  // The hosted module, and whether its phases were read (PhaseReader::Reads).
  void SetBrain(const std::string& module, bool phased);
  const std::string& Module() const { return module; }
  bool Phased() const { return phased; }

  // One tick: the pose and the players as the brain found them, what the body gathered
  // from the brain on it, whether its step collided, what the brain printed and the
  // phase read off it.
  void Add(const Pose& pose, const std::vector<Player>& players, const Body& body, bool collided,
           const std::string& trace, PhaseReading phase);

  std::size_t size() const { return ticks; }
  bool empty() const { return ticks == 0; }

  const std::vector<Step>& Steps() const { return steps.Values(); }
  const std::vector<std::vector<Command>>& Commands() const { return commands.Values(); }
  const std::vector<Drawing>& Drawings() const { return drawings.Values(); }
  const std::vector<std::vector<uint32_t>>& Seen() const { return seen.Values(); }
  const std::vector<std::string>& Traces() const { return traces.Values(); }
  const std::string& Columns() const { return columns; }

private:
  struct Mover {
    replay::PlayerColumns columns;
    replay::Unwrap unwrap;
  };

  std::string module = kBrainModule;
  bool phased = true;
  std::size_t ticks = 0;
  Dictionary<Step> steps;
  Dictionary<std::vector<Command>> commands;
  Dictionary<Drawing> drawings;
  Dictionary<std::vector<uint32_t>> seen;
  Dictionary<std::string> traces;
  std::string columns;
  replay::AnimatColumns animat;
  replay::Unwrap unwrap;
  std::vector<Mover> players;
  std::string key; // reused for every lookup
};

}} // namespace zelk::sim
