// The run as the replay keeps it, frame by frame, in the compact form of replay_format.h:
// what repeats (command lists, drawings, what was seen, what was printed) is kept once
// in a dictionary, and each tick adds a handful of packed numbers.  What it holds is
// bounded (see Recording): a run goes on past the bound, and its replay is marked as cut.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "replay/replay_format.h"
#include "replay/tick_columns.h"
#include "run/brain_phase.h"
#include "run/frame.h"
#include "world/body.h"

namespace zelk { namespace sim {

// The bytes of a value as a dictionary knows it, given in pieces: how many there are and
// a hash of them, taken eight bytes at a time as they come, so that no key is built.
class KeyBytes {
public:
  void Add(const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    size += n;
    for (; n >= 8; n -= 8, p += 8) Mix(Word(p, 8));
    if (n > 0) Mix(Word(p, n) ^ (uint64_t(n) << 59)); // the tail apart from a word of zeros
  }
  std::size_t Size() const { return size; }
  // The hash of the pieces and of how many bytes they held.
  uint64_t Hash() const {
    uint64_t h = hash ^ size;
    h = (h ^ (h >> 33)) * 0xff51afd7ed558ccdULL;
    h = (h ^ (h >> 33)) * 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 33);
  }

private:
  static uint64_t Word(const char* p, std::size_t n) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    return w;
  }
  void Mix(uint64_t w) {
    hash = (hash ^ w) * 0x9e3779b97f4a7c15ULL;
    hash ^= hash >> 29;
  }
  uint64_t hash = 0;
  std::size_t size = 0;
};

// Distinct values in order of first appearance, found again by their bytes.
template <class T> class Dictionary {
public:
  // What an entry holds beside its bytes, about: the index's node and the value's header.
  static constexpr std::size_t kEntryBytes = 64;

  // The index of a value, which is added when new: `same(v)` says whether the stored
  // value v is the one wanted, `keyOf(key)` gives the wanted value's bytes to a KeyBytes
  // (two values are one when their bytes are), and `make()` gives it to keep.
  template <class Same, class KeyOf, class Make>
  uint32_t Intern(Same same, KeyOf keyOf, Make make) {
    // Ticks in a row mostly repeat the last value, or the value that followed it the
    // last time (a brain's cycles come round again), which are found without a key.
    const bool after = !values.empty(); // a last value to start from
    if (after) {
      if (same(values[lastId])) return lastId;
      const uint32_t next = following[lastId];
      if (next != kNone && same(values[next])) return lastId = next;
    }
    KeyBytes key;
    keyOf(key);
    const uint64_t hash = key.Hash();
    std::size_t slot = Find(hash, same);
    uint32_t id = slots.empty() ? kNone : slots[slot];
    if (id == kNone) {
      id = static_cast<uint32_t>(values.size());
      values.push_back(make());
      following.push_back(kNone);
      hashes.push_back(hash);
      Place(slot, id);
      bytes += 2 * key.Size() + kEntryBytes; // the key's bytes, the value, their upkeep
    }
    if (after) following[lastId] = id;
    return lastId = id;
  }
  const std::vector<T>& Values() const { return values; }
  // The bytes its distinct values hold, as the recording's budget counts them: twice
  // their keys' bytes (the value and what finds it), and their upkeep.
  std::size_t Bytes() const { return bytes; }

private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The slot of the index that holds the value with this hash that `same` takes, or
  // the empty slot where it would go.
  template <class Same> std::size_t Find(uint64_t hash, Same& same) const {
    if (slots.empty()) return 0;
    const std::size_t mask = slots.size() - 1;
    std::size_t slot = hash & mask;
    for (uint32_t id; (id = slots[slot]) != kNone; slot = (slot + 1) & mask)
      if (hashes[id] == hash && same(values[id])) break;
    return slot;
  }
  // Puts `id` in the empty slot `slot`, the index grown first when it would be more than
  // half full (every value placed again by its hash).
  void Place(std::size_t slot, uint32_t id) {
    if (2 * values.size() <= slots.size()) {
      slots[slot] = id;
      return;
    }
    slots.assign(std::max<std::size_t>(16, 2 * slots.size()), kNone);
    const std::size_t mask = slots.size() - 1;
    for (uint32_t each = 0; each < values.size(); ++each) {
      std::size_t at = hashes[each] & mask;
      while (slots[at] != kNone) at = (at + 1) & mask;
      slots[at] = each;
    }
  }

  std::vector<T> values;
  std::vector<uint64_t> hashes;    // each value's key's
  std::vector<uint32_t> slots;     // the index: values by their hashes, kNone where empty
  std::vector<uint32_t> following; // the value that came after each one last time
  std::size_t bytes = 0;
  uint32_t lastId = 0;
};

struct Drawing {
  std::vector<DrawnLine> lines, points;
};

// [commands, drawing, seen, trace, flags, phase, countdown]
using Step = std::array<uint32_t, 7>;
constexpr uint32_t kCollided = 1;

// One value that a brain reported, as the replay keeps it: the animat whose brain it is
// (in world order), its name, the first tick it was named on, and from that tick on one
// number a tick (replay::GapColumn).
struct ValueSeries {
  std::size_t animat = 0;
  std::string name;
  long from = 0;
  std::string column;
  replay::GapColumn packer;
};

// Why the recording stopped taking frames before the run's end.
struct RecordingCut {
  long tick = 0;      // the first tick it did not keep: it keeps ticks 0 to tick - 1
  std::string reason; // "the replay's budget of 256 MiB was reached", ...
};

// Who made the run, for a replay that is to say it (a seeded run, a run with a result
// line): the seed and each brain library's build id, beside the program's version.
struct RunOrigin {
  std::optional<uint64_t> seed; // none: the run had no seed
  std::vector<std::string> builds;
};

// The replay's consumer of the run.  It keeps at most kMostTicks ticks, and at most
// kByteBudget bytes of recorded data: the tick columns and every dictionary's distinct
// values, traces included, each counted twice (as kept and as looked up by its bytes)
// with 64 bytes more for its upkeep.
// Before each frame it checks that the frame cannot take it past the budget, so it
// never does; the first frame that could is the first one it leaves out, and every
// later one is left out too.
class Recording : public FrameSink {
public:
  static constexpr std::size_t kMostTicks = 1000000;
  static constexpr std::size_t kByteBudget = std::size_t(256) << 20; // 256 MiB

  explicit Recording(std::size_t players, std::size_t budget = kByteBudget,
                     std::size_t mostTicks = kMostTicks);

  // Each brain's module, its label and whether its phases were read (RunStart).
  void Start(const RunStart& start) override;
  void Add(const Frame& frame) override;
  void Finish(const RunEnd& end) override;
  // A live run's reload, kept for the timeline.
  void Reloaded(const ReloadMark& mark) override { reloads.push_back(mark); }

  const std::vector<ReloadMark>& Reloads() const { return reloads; }
  // The first animat's brain.
  const std::string& Module() const { return module; }
  const std::string& Label() const { return label; }
  bool Phased() const { return phased; }
  // Every animat's, in world order, as the run's start told of them (none before).
  const std::vector<AnimatStart>& Brains() const { return brains; }
  // How the run ended (Completed until Finish says otherwise).
  const RunEnd& End() const { return end; }
  // The run's origin, which the replay says only when it was given.
  void SetOrigin(RunOrigin given) { origin = std::move(given); }
  const std::optional<RunOrigin>& Origin() const { return origin; }
  // Set when frames were left out.
  const std::optional<RecordingCut>& Cut() const { return cut; }
  // The bytes recorded, as the budget counts them.
  std::size_t Bytes() const;

  // Whether the ticks are kept in the layout of several animats (replay_format.h).
  bool Several() const { return several; }
  std::size_t size() const { return ticks; }
  bool empty() const { return ticks == 0; }

  const std::vector<Step>& Steps() const { return steps.Values(); }
  const std::vector<std::vector<Command>>& Commands() const { return commands.Values(); }
  const std::vector<Drawing>& Drawings() const { return drawings.Values(); }
  const std::vector<std::vector<uint32_t>>& Seen() const { return seen.Values(); }
  const std::vector<std::string>& Traces() const { return traces.Values(); }
  // The tick columns' text (packing the ticks not packed yet; see TickColumns).
  std::string_view Columns() const { return columns.Text(); }
  // What the brain of the animat numbered `animat` named through the annotation service:
  // its styles, in the order they were first named, each with its latest name (none for
  // an animat that the frames did not have).
  const std::vector<DebugStyle>& BrainStyles(std::size_t animat) const;
  // Every value that the brains reported, in the order they were named.
  const std::vector<ValueSeries>& Values() const { return values; }

private:
  // The parts that lead an animat's numbers in a world of several (replay_format.h).
  static constexpr std::size_t kParts = 5;
  struct Track {
    // Its last tick's commands, drawing, seen list and trace (none before the first), and
    // its flee countdown, which its parts are told against in a world of several.
    std::array<uint32_t, 4> last{UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
    int64_t countdown = 0;
    std::vector<DebugStyle> styles;  // as its brain named them
    std::vector<std::size_t> series; // its brain's values, by their numbers: in `values`
  };

  // The most that `frame` can add to Bytes().
  std::size_t MostBytes(const Frame& frame) const;
  // No less than that for a frame of this one animat, told from its lists' sizes in
  // bytes alone.
  std::size_t QuickMostBytes(const AnimatFrame& animat) const;
  // Whether `frame` cannot take the recording past its budget: told without packing the
  // columns while what they may hold leaves room, and exactly (packed) otherwise.
  bool Fits(const Frame& frame) const;
  // The bytes of the dictionaries and the annotations, which the columns' join.
  std::size_t BytesBesideColumns() const;
  void Record(const Frame& frame);
  // The animat's step, interned (or its parts, in a world of several), and its numbers
  // put at `out`; the end of them.
  double* RecordAnimat(const AnimatFrame& frame, Track& track, double* out);
  // What the brain of animat `k` named and reported on the tick.
  void RecordAnnotations(std::size_t k, const Annotations& notes);

  std::size_t budget, mostTicks;
  std::string module = kBrainModule;
  std::string label = kBrainModule;
  bool phased = true;
  std::vector<AnimatStart> brains;
  RunEnd end;
  std::optional<RunOrigin> origin;
  std::optional<RecordingCut> cut;
  std::vector<ReloadMark> reloads;
  std::size_t ticks = 0;
  bool several = false; // the frames hold several animats: each has its parts, not a step
  Dictionary<Step> steps;
  Dictionary<std::vector<Command>> commands;
  Dictionary<Drawing> drawings;
  Dictionary<std::vector<uint32_t>> seen;
  Dictionary<std::string> traces;
  TickColumns columns;
  std::vector<Track> animats; // one an animat of the frames
  std::size_t players;        // the world's, whose poses the columns keep
  std::vector<ValueSeries> values;
  std::size_t annotationBytes = 0; // the names and the values' columns
};

}} // namespace zelk::sim
