#include "replay/recording.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && (defined(__x86_64__) || defined(_M_X64))
#include <emmintrin.h>
#define ZELK_COMPARE_SIXTEEN 1
#endif

namespace zelk { namespace sim {

namespace {

// The bytes of a command in a command list's key: its letter and its five numbers.
constexpr std::size_t kCommandBytes = 1 + 5 * sizeof(float);

// Whether the `n` bytes at `a` and `b` are the same, `n` a multiple of four: compared in
// place, where a call to memcmp would cost more than the comparison of the few bytes that
// a tick's lists hold; sixteen bytes at a time on x86-64 (whose every processor has
// SSE2), the last sixteen overlapping those before them.
bool SameBytes(const void* a, const void* b, std::size_t n) {
  const char* x = static_cast<const char*>(a);
  const char* y = static_cast<const char*>(b);
#ifdef ZELK_COMPARE_SIXTEEN
  if (n >= 16) {
    const auto at = [](const char* p) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    __m128i differ = _mm_xor_si128(at(x + n - 16), at(y + n - 16));
    for (std::size_t i = 0; i + 16 < n; i += 16)
      differ = _mm_or_si128(differ, _mm_xor_si128(at(x + i), at(y + i)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
  }
#endif
  uint64_t differ = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t u = 0, v = 0;
    std::memcpy(&u, x + i, 8);
    std::memcpy(&v, y + i, 8);
    differ |= u ^ v;
  }
  if (i < n) {
    uint32_t u = 0, v = 0;
    std::memcpy(&u, x + i, 4);
    std::memcpy(&v, y + i, 4);
    differ |= u ^ v;
  }
  return differ == 0;
}

template <class T> bool SameList(const std::vector<T>& a, const std::vector<T>& b) {
  static_assert(sizeof(T) % 4 == 0, "compared by words");
  return a.size() == b.size() && SameBytes(a.data(), b.data(), a.size() * sizeof(T));
}

// Whether two lists have the same bytes in a key, field by field: a command's letter,
// and its five numbers, which follow the letter's padding.
static_assert(offsetof(Command, pitch) == offsetof(Command, yaw) + 4 &&
                  offsetof(Command, direction) == offsetof(Command, yaw) + 8 &&
                  sizeof(Command) == offsetof(Command, yaw) + 20,
              "a command's numbers lie in one run of 20 bytes");

bool SameCommands(const std::vector<Command>& a, const std::vector<Command>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Command &x = a[i], &y = b[i];
    if (x.what != y.what || !SameBytes(&x.yaw, &y.yaw, 5 * sizeof(float))) return false;
  }
  return true;
}

// A command list's key: each command's letter and its five numbers, which follow the
// letter's padding.
void AddCommands(KeyBytes& key, const std::vector<Command>& commands) {
  for (const Command& c : commands) {
    key.Add(&c.what, 1);
    key.Add(&c.yaw, 5 * sizeof(float));
  }
}

// A line is seven 4-byte fields and nothing else, so its bytes are its value.
static_assert(sizeof(DrawnLine) == 7 * 4, "DrawnLine has padding");

template <class T> void AddList(KeyBytes& key, const std::vector<T>& list) {
  key.Add(list.data(), list.size() * sizeof(T));
}

// A budget as it reads best.
std::string SizeText(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

} // namespace

Recording::Recording(std::size_t playerCount, std::size_t budget, std::size_t mostTicks)
    : budget(budget), mostTicks(mostTicks), players(playerCount) {
  // Index 0: nothing printed.
  traces.Intern([](const std::string&) { return false; }, [](KeyBytes&) {},
                [] { return std::string(); });
}

void Recording::Start(const RunStart& start) {
  brains = start.animats;
  if (brains.empty()) return;
  module = brains[0].module;
  label = brains[0].label;
  phased = brains[0].phased;
}

void Recording::Finish(const RunEnd& how) { end = how; }

std::size_t Recording::BytesBesideColumns() const {
  return steps.Bytes() + commands.Bytes() + drawings.Bytes() + seen.Bytes() + traces.Bytes() +
         annotationBytes;
}

std::size_t Recording::Bytes() const { return columns.Text().size() + BytesBesideColumns(); }

bool Recording::Fits(const Frame& frame) const {
  const auto room = [&](std::size_t have) { return budget - std::min(budget, have); };
  const std::size_t roomNow = room(columns.MostBytes() + BytesBesideColumns());
  // Far from the budget, a bound of the frame's bytes that looks at less settles it.
  if (frame.animats.size() == 1 && QuickMostBytes(frame.animats[0]) <= roomNow) return true;
  const std::size_t most = MostBytes(frame);
  return most <= roomNow || most <= room(Bytes());
}

std::size_t Recording::QuickMostBytes(const AnimatFrame& a) const {
  if (!a.notes.styles.empty() || !a.notes.names.empty()) return SIZE_MAX;
  // The lists' bytes in memory are at least those of their keys (a command's key is
  // smaller than the command), which spares the counts' divisions.
  const auto bytesOf = [](const auto& list) {
    return static_cast<std::size_t>(reinterpret_cast<const char*>(list.data() + list.size()) -
                                    reinterpret_cast<const char*>(list.data()));
  };
  static_assert(sizeof(Command) >= kCommandBytes, "a command's key is no larger than it");
  const std::size_t keys = bytesOf(a.commands) + bytesOf(a.lines) + bytesOf(a.points) + 1 +
                           bytesOf(a.seen) + a.trace.size() + sizeof(Step);
  const std::size_t numbers = columns.AnimatNumbers() + TickColumns::kPlayerNumbers * players;
  return 2 * keys + 5 * Dictionary<Step>::kEntryBytes +
         (numbers + values.size()) * replay::kMostDigits;
}

std::size_t Recording::MostBytes(const Frame& f) const {
  // Each animat's lists as keys, and an entry in each dictionary; what its brain named
  // (a tick that named nothing costs two looks), and one number for every value named
  // so far.
  std::size_t keys = 0, named = 0, reported = values.size();
  for (const AnimatFrame& a : f.animats) {
    keys += a.commands.size() * kCommandBytes +
            (a.lines.size() + a.points.size()) * sizeof(DrawnLine) + 1 +
            a.seen.size() * sizeof(uint32_t) + a.trace.size() + sizeof(Step);
    if (a.notes.styles.empty() && a.notes.names.empty()) continue;
    for (const DebugStyle& style : a.notes.styles)
      named += style.name.size() + style.colour.size() + Dictionary<Step>::kEntryBytes;
    for (const std::string& name : a.notes.names)
      named += name.size() + Dictionary<Step>::kEntryBytes;
    reported += a.notes.names.size();
  }
  const std::size_t animatCount = f.animats.size();
  const std::size_t numbers =
      columns.AnimatNumbers() * animatCount + TickColumns::kPlayerNumbers * players;
  const std::size_t dictionaries = 5 * animatCount; // each may gain an entry an animat
  return 2 * keys + dictionaries * Dictionary<Step>::kEntryBytes +
         (numbers + reported) * replay::kMostDigits + named;
}

void Recording::Add(const Frame& frame) {
  if (cut) return;
  if (ticks == 0) {
    // The layout follows the world: a step a tick for one animat, the parts for several.
    several = frame.animats.size() > 1;
    columns.SetLeading(several ? kParts : 1);
  }
  if (ticks >= mostTicks) {
    cut = RecordingCut{static_cast<long>(ticks),
                       "the replay's limit of " + std::to_string(mostTicks) + " ticks was reached"};
  } else if (!Fits(frame)) {
    cut = RecordingCut{static_cast<long>(ticks),
                       "the replay's budget of " + SizeText(budget) + " was reached"};
  } else {
    Record(frame);
  }
}

void Recording::Record(const Frame& frame) {
  if (animats.size() < frame.animats.size()) animats.resize(frame.animats.size());
  // The tick's numbers as they are; the columns pack them later, many ticks at once.
  const std::size_t moving = std::min(players, frame.players.size());
  double* out = columns.Next(frame.animats.size(), moving);
  for (std::size_t k = 0; k < frame.animats.size(); ++k)
    out = RecordAnimat(frame.animats[k], animats[k], out);
  for (std::size_t i = 0; i < moving; ++i, out += TickColumns::kPlayerNumbers) {
    const PlayerPose& p = frame.players[i];
    out[0] = p.position.x;
    out[1] = p.position.y;
    out[2] = p.position.z;
    out[3] = p.heading;
  }
  for (std::size_t k = 0; k < frame.animats.size(); ++k) {
    // Most brains name and report nothing.
    const Annotations& notes = frame.animats[k].notes;
    if (!notes.styles.empty() || !notes.names.empty() || !animats[k].series.empty())
      RecordAnnotations(k, notes);
  }
  ++ticks;
}

namespace {

// A part of an animat's tick as a world of several keeps it: 0 for the value of its last
// tick, otherwise one more than the value's index; `last` becomes the value.
double Pick(uint32_t id, uint32_t& last) {
  const double picked = id == last ? 0.0 : static_cast<double>(id) + 1;
  last = id;
  return picked;
}

} // namespace

double* Recording::RecordAnimat(const AnimatFrame& frame, Track& track, double* out) {
  Step step{};
  step[0] = commands.Intern(
      [&](const std::vector<Command>& c) { return SameCommands(c, frame.commands); },
      [&](KeyBytes& key) { AddCommands(key, frame.commands); }, [&] { return frame.commands; });
  step[1] = drawings.Intern(
      [&](const Drawing& d) {
        return SameList(d.lines, frame.lines) && SameList(d.points, frame.points);
      },
      [&](KeyBytes& key) {
        AddList(key, frame.lines);
        key.Add("|", 1);
        AddList(key, frame.points);
      },
      [&] {
        return Drawing{frame.lines, frame.points};
      });
  step[2] =
      seen.Intern([&](const std::vector<uint32_t>& s) { return SameList(s, frame.seen); },
                  [&](KeyBytes& key) { AddList(key, frame.seen); }, [&] { return frame.seen; });
  step[3] = traces.Intern([&](const std::string& t) { return t == frame.trace; },
                          [&](KeyBytes& key) { key.Add(frame.trace.data(), frame.trace.size()); },
                          [&] { return frame.trace; });
  step[4] = frame.collided ? kCollided : 0;
  step[5] = static_cast<uint32_t>(frame.phase.phase);
  step[6] = static_cast<uint32_t>(frame.phase.countdown);
  if (several) {
    // Each part on its own, against the animat's last tick: a herd's animats make too
    // many combinations of them for a dictionary of steps to pay.
    out[0] = Pick(step[0], track.last[0]);
    out[1] = Pick(step[1], track.last[1]);
    out[2] = Pick(step[2], track.last[2]);
    out[3] = static_cast<double>(step[4] | step[5] << 1) + 16 * Pick(step[3], track.last[3]);
    const int64_t countdown = frame.phase.countdown;
    out[4] = static_cast<double>(replay::Fold(countdown - track.countdown));
    track.countdown = countdown;
  } else {
    out[0] = steps.Intern(
        [&](const Step& s) { return std::memcmp(s.data(), step.data(), sizeof step) == 0; },
        [&](KeyBytes& key) { key.Add(step.data(), sizeof step); }, [&] { return step; });
  }
  const Pose& pose = frame.pose;
  out += columns.AnimatNumbers() - TickColumns::kPoseNumbers;
  out[0] = pose.position.x;
  out[1] = pose.position.y;
  out[2] = pose.heading;
  out[3] = pose.z;
  out[4] = pose.linear;
  return out + TickColumns::kPoseNumbers;
}

const std::vector<DebugStyle>& Recording::BrainStyles(std::size_t animat) const {
  static const std::vector<DebugStyle> none;
  return animat < animats.size() ? animats[animat].styles : none;
}

void Recording::RecordAnnotations(std::size_t k, const Annotations& notes) {
  Track& track = animats[k];
  for (const DebugStyle& style : notes.styles) {
    annotationBytes += style.name.size() + style.colour.size();
    auto known = std::find_if(track.styles.begin(), track.styles.end(),
                              [&](const DebugStyle& s) { return s.code == style.code; });
    if (known != track.styles.end()) {
      *known = style;
      continue;
    }
    track.styles.push_back(style);
    annotationBytes += Dictionary<Step>::kEntryBytes;
  }
  for (const std::string& name : notes.names) {
    track.series.push_back(values.size());
    ValueSeries& series = values.emplace_back();
    series.animat = k;
    series.name = name;
    series.from = static_cast<long>(ticks);
    annotationBytes += name.size() + Dictionary<Step>::kEntryBytes;
  }
  for (std::size_t i = 0; i < track.series.size(); ++i) {
    ValueSeries& series = values[track.series[i]];
    const std::size_t before = series.column.size();
    if (i < notes.values.size())
      series.packer.Put(series.column, notes.values[i]);
    else
      series.packer.PutGap(series.column);
    annotationBytes += series.column.size() - before;
  }
}

}} // namespace zelk::sim
