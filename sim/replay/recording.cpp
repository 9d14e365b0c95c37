#include "replay/recording.h"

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

} // namespace

Recording::Recording(std::size_t playerCount) : players(playerCount) {
  traces.Intern("", [] { return std::string(); }); // index 0: nothing printed
}

void Recording::SetBrain(const std::string& name, bool phases) {
  module = name;
  phased = phases;
}

void Recording::Add(const Pose& pose, const std::vector<Player>& world, const Body& body,
                    bool collided, const std::string& trace, PhaseReading phase) {
  Step step{};
  key.clear();
  for (const Command& c : body.commands) {
    key += c.what;
    for (float f : {c.yaw, c.pitch, c.direction.x, c.direction.y, c.direction.z})
      AppendBytes(key, f);
  }
  step[0] = commands.Intern(key, [&] { return body.commands; });

  key.clear();
  AppendLines(key, body.lines);
  key += '|';
  AppendLines(key, body.points);
  step[1] = drawings.Intern(key, [&] { return Drawing{body.lines, body.points}; });
  key.clear();
  for (uint32_t i : body.seen) AppendBytes(key, i);
  step[2] = seen.Intern(key, [&] { return body.seen; });
  step[3] = traces.Intern(trace, [&] { return trace; });
  step[4] = collided ? kCollided : 0;
  step[5] = static_cast<uint32_t>(phase.phase);
  step[6] = static_cast<uint32_t>(phase.countdown);

  key.assign(reinterpret_cast<const char*>(step.data()), sizeof(step));
  replay::PutUnsigned(columns, steps.Intern(key, [&] { return step; }));
  animat.x.Put(columns, replay::Fixed(pose.position.x));
  animat.y.Put(columns, replay::Fixed(pose.position.y));
  animat.heading.Put(columns, replay::Fixed(unwrap(pose.heading)));
  animat.z.Put(columns, replay::Fixed(pose.z));
  animat.linear.Put(columns, replay::Fixed(pose.linear));
  for (std::size_t i = 0; i < players.size() && i < world.size(); ++i) {
    Mover& m = players[i];
    const Player& p = world[i];
    m.columns.x.Put(columns, replay::Fixed(p.position.x));
    m.columns.y.Put(columns, replay::Fixed(p.position.y));
    m.columns.z.Put(columns, replay::Fixed(p.position.z));
    m.columns.heading.Put(columns, replay::Fixed(m.unwrap(p.heading)));
  }
  ++ticks;
}

}} // namespace zelk::sim
