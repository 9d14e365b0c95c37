#include "replay/recording.h"

#include <algorithm>

namespace zelk { namespace sim {

namespace {

template <class T> void AppendBytes(std::string& key, const T& value) {
  const char* bytes = reinterpret_cast<const char*>(&value);
  key.append(bytes, sizeof(T));
}

// A line is seven 4-byte fields and nothing else, so its bytes are its value.
static_assert(sizeof(DrawnLine) == 7 * 4, "DrawnLine has padding");
void AppendLines(std::string& key, const std::vector<DrawnLine>& lines) {
  key.append(reinterpret_cast<const char*>(lines.data()), lines.size() * sizeof(DrawnLine));
}

// The bytes of a command in a command list's key.
constexpr std::size_t kCommandBytes = 1 + 5 * sizeof(float);
// The most base-64 digits that one packed number takes (64 bits, five a digit).
constexpr std::size_t kMostDigits = (64 + 4) / 5;

// A budget as it reads best.
std::string SizeText(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

} // namespace

Recording::Recording(std::size_t playerCount, std::size_t budget, std::size_t mostTicks)
    : budget(budget), mostTicks(mostTicks), players(playerCount) {
  traces.Intern("", [] { return std::string(); }); // index 0: nothing printed
}

void Recording::Start(const RunStart& start) {
  brains = start.animats;
  if (brains.empty()) return;
  module = brains[0].module;
  label = brains[0].label;
  phased = brains[0].phased;
}

void Recording::Finish(const RunEnd& how) { end = how; }

std::size_t Recording::Bytes() const {
  return columns.size() + steps.Bytes() + commands.Bytes() + drawings.Bytes() + seen.Bytes() +
         traces.Bytes();
}

std::size_t Recording::MostBytes(const Frame& f) const {
  std::size_t keys = 0;
  for (const AnimatFrame& a : f.animats)
    keys += a.commands.size() * kCommandBytes +
            (a.lines.size() + a.points.size()) * sizeof(DrawnLine) + 1 +
            a.seen.size() * sizeof(uint32_t) + a.trace.size() + sizeof(Step);
  const std::size_t numbers = (1 + 5) * f.animats.size() + 4 * players.size();
  const std::size_t dictionaries = 5 * f.animats.size(); // each may gain an entry an animat
  return 2 * keys + dictionaries * Dictionary<Step>::kEntryBytes + numbers * kMostDigits;
}

void Recording::Add(const Frame& frame) {
  if (cut) return;
  if (ticks >= mostTicks) {
    cut = RecordingCut{static_cast<long>(ticks),
                       "the replay's limit of " + std::to_string(mostTicks) + " ticks was reached"};
  } else if (MostBytes(frame) > budget - std::min(budget, Bytes())) {
    cut = RecordingCut{static_cast<long>(ticks),
                       "the replay's budget of " + SizeText(budget) + " was reached"};
  } else {
    Record(frame);
  }
}

void Recording::Record(const Frame& frame) {
  if (animats.size() < frame.animats.size()) animats.resize(frame.animats.size());
  for (std::size_t k = 0; k < frame.animats.size(); ++k) RecordAnimat(frame.animats[k], animats[k]);
  for (std::size_t i = 0; i < players.size() && i < frame.players.size(); ++i) {
    Mover& m = players[i];
    const PlayerPose& p = frame.players[i];
    m.columns.x.Put(columns, replay::Fixed(p.position.x));
    m.columns.y.Put(columns, replay::Fixed(p.position.y));
    m.columns.z.Put(columns, replay::Fixed(p.position.z));
    m.columns.heading.Put(columns, replay::Fixed(m.unwrap(p.heading)));
  }
  ++ticks;
}

void Recording::RecordAnimat(const AnimatFrame& frame, Track& track) {
  Step step{};
  key.clear();
  for (const Command& c : frame.commands) {
    key += c.what;
    for (float f : {c.yaw, c.pitch, c.direction.x, c.direction.y, c.direction.z})
      AppendBytes(key, f);
  }
  step[0] = commands.Intern(key, [&] { return frame.commands; });

  key.clear();
  AppendLines(key, frame.lines);
  key += '|';
  AppendLines(key, frame.points);
  step[1] = drawings.Intern(key, [&] { return Drawing{frame.lines, frame.points}; });
  key.clear();
  for (uint32_t i : frame.seen) AppendBytes(key, i);
  step[2] = seen.Intern(key, [&] { return frame.seen; });
  step[3] = traces.Intern(frame.trace, [&] { return frame.trace; });
  step[4] = frame.collided ? kCollided : 0;
  step[5] = static_cast<uint32_t>(frame.phase.phase);
  step[6] = static_cast<uint32_t>(frame.phase.countdown);

  key.assign(reinterpret_cast<const char*>(step.data()), sizeof(step));
  replay::PutUnsigned(columns, steps.Intern(key, [&] { return step; }));
  const Pose& pose = frame.pose;
  replay::AnimatColumns& c = track.columns;
  c.x.Put(columns, replay::Fixed(pose.position.x));
  c.y.Put(columns, replay::Fixed(pose.position.y));
  c.heading.Put(columns, replay::Fixed(track.unwrap(pose.heading)));
  c.z.Put(columns, replay::Fixed(pose.z));
  c.linear.Put(columns, replay::Fixed(pose.linear));
}

}} // namespace zelk::sim
