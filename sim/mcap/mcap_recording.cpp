/*
 * Turns a run's frames into an MCAP recording of JSON messages: the fixed arena once, then for
 * each tick a scene, the animats' transforms, their trace lines and values to plot. The stream is
 * begun on first need, usually by Start, and goes through the MCAP writer into a scratch file. A
 * failed write sets `failed` for good: later messages are dropped while the run goes on, and the
 * reason comes out of Commit. Commit must be called last, as it ends the stream and only then
 * copies it to `path`.
 */
#include "mcap/mcap_recording.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "mcap/scene.h"
#include "system/atomic_file.h"
#include "system/temporary_file.h"
#include "world/geometry.h"

namespace zelk { namespace sim {

namespace {

using mcap::Colour;
using mcap::Json;
using mcap::Point;

const char kWorldFrame[] = "world";
// With several animats this is only a prefix: Named adds "/" and the animat's name.
const char kAnimatFrame[] = "animat";
const char kValuesSchema[] = "zelk.Values";

// Walls have no height of their own; they are drawn as tall as this.
constexpr double kWallHeight = 64;
constexpr double kPlayerRadius = 16;
constexpr double kItemSize = 10;
// A diameter, in the units of the brain's body frame.
constexpr double kPointSize = 8;

const Colour kWall{0.36, 0.42, 0.5};
const Colour kBox{0.82, 0.71, 0.55};
const Colour kItem{0.6, 0.6, 0.6};
// A lone animat has this colour whatever the world says; one of several has it only as the
// fallback for its own.
const Colour kAnimat{0.95, 0.8, 0.1};
const Colour kNose{0, 0, 0};
const Colour kLabel{1, 1, 1};
// For players and debug styles that the world gives no colour.
const Colour kPalette[] = {{0.84, 0.37, 0},    {0, 0.45, 0.7}, {0, 0.62, 0.45},
                           {0.8, 0.47, 0.65},  {0.9, 0.62, 0}, {0.34, 0.71, 0.91},
                           {0.94, 0.89, 0.26}, {0, 0, 0}};
// Style numbers may be negative and % keeps the sign, so n is added before a second remainder: of
// 8 colours, -1 gives -1, then 7, the last one.
Colour FromPalette(long i) {
  const long n = static_cast<long>(std::size(kPalette));
  return kPalette[((i % n) + n) % n];
}

// No property is marked as required, because Values leaves out nearest_player when no player is
// seen and phase when the brain reports none.
std::string ValuesSchema() {
  const Json number = {{"type", "number"}};
  return Json{{"title", kValuesSchema},
              {"type", "object"},
              {"properties",
               {{"tick", {{"type", "integer"}}},
                {"linear", number},
                {"nearest_player", number},
                {"flee_countdown", {{"type", "integer"}}},
                {"collided", {{"type", "boolean"}}},
                {"phase", {{"type", "string"}}}}}}
      .dump();
}

// Null stands for no phase, which tells Values to leave the key out.
const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::Wander: return "wander";
    case Phase::Detect: return "detect";
    case Phase::FleeTurning: return "flee turning";
    case Phase::FleeRunning: return "flee running";
    case Phase::None: break;
  }
  return nullptr;
}

// The lines the brain printed on a tick; a last one without its line end counts too.
std::vector<std::string> Lines(const std::string& text) {
  // A line end closes a line and starts none: "a\nb" and "a\nb\n" both give two lines, "a\n\n"
  // gives "a" and an empty one, and empty text gives none.
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

Point At(const Vector3& v) { return {v.x, v.y, v.z}; }

} // namespace

// Touches no file; the scratch file is made by the first Open.
McapRecording::McapRecording(std::string path, const World& world)
    : world(world), path(std::move(path)) {}

McapRecording::~McapRecording() = default;

// Safe to call repeatedly: only the first call does the work, and `opened` is set before it, so a
// failure is not tried again. Later calls report whether the recording is still good.
bool McapRecording::Open() {
  if (opened) return !failed;
  opened = true;
  scratch.reset(OpenTemporaryFile());
  if (!scratch) {
    error = std::string("cannot make a scratch file: ") + std::strerror(errno);
    failed = true;
    return false;
  }
  // The callback keeps this object's address, so the recording must not move while the writer
  // lives.
  writer = std::make_unique<mcap::Writer>([this](std::string_view bytes) { return Scratch(bytes); },
                                          "", "zelk-sim");
  const uint16_t scene =
      writer->AddSchema(mcap::kSceneUpdate, "jsonschema", mcap::SceneUpdateSchema());
  const uint16_t transform =
      writer->AddSchema(mcap::kFrameTransform, "jsonschema", mcap::FrameTransformSchema());
  const uint16_t log = writer->AddSchema(mcap::kLog, "jsonschema", mcap::LogSchema());
  const uint16_t values = writer->AddSchema(kValuesSchema, "jsonschema", ValuesSchema());
  // The arena has a channel apart from the scene's, though of the same schema, since it is written
  // once and the scene on each tick.
  channels.arena = writer->AddChannel(scene, "/arena", "json");
  channels.scene = writer->AddChannel(scene, "/scene", "json");
  channels.transform = writer->AddChannel(transform, "/tf", "json");
  channels.log = writer->AddChannel(log, "/log", "json");
  channels.values = writer->AddChannel(values, "/values", "json");
  failed = !writer->Start();
  if (!failed) WriteArena();
  return !failed;
}

bool McapRecording::Scratch(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), scratch.get()) == bytes.size()) return true;
  error = std::string("cannot write the scratch file: ") + std::strerror(errno);
  return false;
}

// The callers may ignore the result: after one failure the writer is not called again, and Open
// and Commit see `failed`.
bool McapRecording::Write(uint16_t channel, uint64_t time, const std::string& json) {
  if (failed || !writer->Write(channel, time, json)) failed = true;
  return !failed;
}

void McapRecording::WriteArena() {
  Json walls = mcap::Entity(0, kWorldFrame, "walls");
  for (const Wall& w : world.walls) {
    const Vec2 d = w.b - w.a;
    const double yaw = std::atan2(d.y, d.x);
    // The cube is longer than the wall by one thickness, half at each end, so that walls meeting
    // at a corner leave no notch. A wall from (0, 0) to (100, 0), 8 thick, becomes 108 by 8,
    // centred on (50, 0).
    walls["cubes"].push_back(
        mcap::Cube({(w.a.x + w.b.x) / 2, (w.a.y + w.b.y) / 2, kWallHeight / 2},
                   {std::hypot(d.x, d.y) + w.thickness, w.thickness, kWallHeight}, kWall, yaw));
  }
  Json boxes = mcap::Entity(0, kWorldFrame, "boxes");
  for (const Box& b : world.boxes)
    boxes["cubes"].push_back(
        mcap::Cube({(b.min.x + b.max.x) / 2, (b.min.y + b.max.y) / 2, b.height / 2},
                   {b.max.x - b.min.x, b.max.y - b.min.y, b.height}, kBox));
  Json items = mcap::Entity(0, kWorldFrame, "items");
  for (const Item& it : world.items) {
    // Raised by half its size, the cube stands on the item's position: at z 0 its centre is at 5
    // and its label at 15.
    const Point at{it.position.x, it.position.y, it.position.z + kItemSize / 2};
    items["cubes"].push_back(mcap::Cube(at, {kItemSize, kItemSize, kItemSize}, kItem));
    items["texts"].push_back(
        mcap::Text({at.x, at.y, at.z + kItemSize}, it.name + " (" + it.kind + ")", kLabel, 12));
  }
  Write(channels.arena, 0, mcap::SceneUpdate({walls, boxes, items}).dump());
}

void McapRecording::Start(const RunStart& start) {
  labels.clear();
  for (const AnimatStart& a : start.animats)
    labels.push_back(start.animats.size() == 1 ? a.label : a.name);
  Open();
}

// The transforms and the drawings both take their frame name from here; the two must agree, or the
// drawings hang on a frame that nothing places. `animat` has to be a valid index into the world's
// animats.
std::string McapRecording::Named(const char* what, std::size_t animat) const {
  if (world.animats.size() == 1) return what;
  return std::string(what) + "/" + world.animats[animat].name;
}

// Falls back when Start gave no label for this animat. The fallback is static because a reference
// to it is returned.
const std::string& McapRecording::Label(std::size_t animat) const {
  static const std::string brain = "brain";
  return animat < labels.size() ? labels[animat] : brain;
}

std::string McapRecording::Scene(const Frame& frame, uint64_t time) const {
  Json entities = Json::array();
  for (std::size_t k = 0; k < frame.animats.size() && k < world.animats.size(); ++k) {
    const AnimatFrame& af = frame.animats[k];
    const Pose& pose = af.pose;
    const double radius = world.animats[k].radius;
    Json animat = mcap::Entity(time, kWorldFrame, Named(kAnimatFrame, k));
    const Point centre{pose.position.x, pose.position.y, pose.z + radius};
    const Colour colour =
        world.animats.size() == 1 ? kAnimat : mcap::ParseColour(world.animats[k].colour, kAnimat);
    animat["spheres"].push_back(mcap::Sphere(centre, 2 * radius, colour));
    // The nose starts at the centre and is 1.7 radii long, so 0.7 of a radius shows outside the
    // sphere: 7 units for a radius of 10.
    const double h = Radians(pose.heading);
    animat["lines"].push_back(
        mcap::LineList({mcap::PointJson(centre),
                        mcap::PointJson({centre.x + 1.7 * radius * std::cos(h),
                                         centre.y + 1.7 * radius * std::sin(h), centre.z})},
                       kNose, 3));
    animat["metadata"] = {{{"key", "collided"}, {"value", af.collided ? "yes" : "no"}}};
    entities.push_back(std::move(animat));
  }

  for (std::size_t i = 0; i < frame.players.size() && i < world.players.size(); ++i) {
    const Player& player = world.players[i];
    const PlayerPose& p = frame.players[i];
    // One mark for all animats: it is enough that any of them has this player's index in its
    // `seen` list.
    bool seen = false;
    for (const AnimatFrame& af : frame.animats)
      for (uint32_t s : af.seen) seen = seen || s == i;
    Json e = mcap::Entity(time, kWorldFrame, "player/" + player.name);
    const Point at{p.position.x, p.position.y, p.position.z + kPlayerRadius};
    e["spheres"].push_back(
        mcap::Sphere(at, 2 * kPlayerRadius,
                     mcap::ParseColour(player.colour, FromPalette(static_cast<long>(i)))));
    e["texts"].push_back(
        mcap::Text({at.x, at.y, at.z + 2 * kPlayerRadius}, player.name, kLabel, 14));
    e["metadata"] = {{{"key", "seen"}, {"value", seen ? "yes" : "no"}}};
    entities.push_back(std::move(e));
  }

  // Each brain's drawing, in its body frame: one line list and a sphere a point, by style.
  auto colourOf = [this](int32_t style) {
    // A style the world does not list takes its colour from its number, so it keeps that colour
    // from tick to tick.
    for (const DebugStyle& s : world.styles)
      if (s.code == style) return mcap::ParseColour(s.colour, FromPalette(style));
    return FromPalette(style);
  };
  for (std::size_t k = 0; k < frame.animats.size() && k < world.animats.size(); ++k) {
    const AnimatFrame& af = frame.animats[k];
    std::map<int32_t, Json> lines;
    Json drawings = mcap::Entity(time, Named(kAnimatFrame, k), Named("drawings", k));
    for (const DrawnLine& l : af.lines) {
      // Points go in as pairs, a pair to a segment: two lines of one style make four points in a
      // single line list.
      Json& points = lines[l.style];
      points.push_back(mcap::PointJson(At(l.from)));
      points.push_back(mcap::PointJson(At(l.to)));
    }
    for (const auto& [style, points] : lines)
      drawings["lines"].push_back(mcap::LineList(points, colourOf(style), 2));
    // A point comes as a DrawnLine of which only `from` is used.
    for (const DrawnLine& p : af.points)
      drawings["spheres"].push_back(mcap::Sphere(At(p.from), kPointSize, colourOf(p.style)));
    entities.push_back(std::move(drawings));
  }
  return mcap::SceneUpdate(std::move(entities)).dump();
}

std::string McapRecording::Values(const Frame& frame, std::size_t animat) const {
  const AnimatFrame& af = frame.animats[animat];
  const Pose& pose = af.pose;
  Json values = {{"tick", frame.tick}};
  // All animats share the one values channel, so with several each message has to say whose it is.
  if (world.animats.size() > 1) values["animat"] = world.animats[animat].name;
  values["linear"] = pose.linear;
  bool any = false;
  double nearest = 0;
  for (uint32_t i : af.seen) {
    // An index without a pose in this frame is passed over rather than read out of bounds.
    if (i >= frame.players.size()) continue;
    const Point3& p = frame.players[i].position;
    const double d = std::sqrt((p.x - pose.position.x) * (p.x - pose.position.x) +
                               (p.y - pose.position.y) * (p.y - pose.position.y) +
                               (p.z - pose.z) * (p.z - pose.z));
    // `any` makes the first distance count as it is; the initial 0 would otherwise win each
    // comparison. Players at 50 and 30 give 50, then 30.
    nearest = any ? std::min(nearest, d) : d;
    any = true;
  }
  if (any) values["nearest_player"] = nearest;
  values["flee_countdown"] = af.phase.countdown;
  values["collided"] = af.collided;
  if (const char* phase = PhaseName(af.phase.phase)) values["phase"] = phase;
  return values.dump();
}

void McapRecording::Add(const Frame& frame) {
  if (!Open()) return;
  // Time is counted from the tick number, not read from a clock, so the recording plays in
  // simulated time however long the brain took. Tick 0 shares time 0 with the arena.
  const uint64_t time = static_cast<uint64_t>(frame.tick) * kTickNanoseconds;
  Write(channels.scene, time, Scene(frame, time));
  const std::size_t animats = std::min(frame.animats.size(), world.animats.size());
  for (std::size_t k = 0; k < animats; ++k) {
    const Pose& pose = frame.animats[k].pose;
    Write(channels.transform, time,
          mcap::FrameTransform(time, kWorldFrame, Named(kAnimatFrame, k),
                               {pose.position.x, pose.position.y, pose.z}, Radians(pose.heading))
              .dump());
  }
  for (std::size_t k = 0; k < animats; ++k)
    for (const std::string& line : Lines(frame.animats[k].trace))
      Write(channels.log, time, mcap::LogLine(time, mcap::LogLevel::Info, line, Label(k)).dump());
  for (std::size_t k = 0; k < animats; ++k) Write(channels.values, time, Values(frame, k));
  // One past the last frame added; Finish falls back on it.
  ticks = frame.tick + 1;
}

// Adds a last error line for a run that ended early with something to say; a completed run adds
// nothing.
void McapRecording::Finish(const RunEnd& end) {
  if (end.how == Ending::Completed || end.message.empty() || !Open()) return;
  // A negative tick means the end names none: after frames 0 to 41 the message is stamped with
  // tick 42.
  const long tick = end.tick >= 0 ? end.tick : ticks;
  const uint64_t time = static_cast<uint64_t>(tick) * kTickNanoseconds;
  Write(channels.log, time,
        mcap::LogLine(time, mcap::LogLevel::Error, end.message, Label(0)).dump());
}

std::string McapRecording::Commit() {
  // The order matters: if the scratch file could not be made there is no writer, and the failed
  // Open keeps it from being used. Opening here also gives a run without frames a recording of its
  // arena. The flush brings out write errors still hidden in the stream's buffer; it sets no
  // `error`, hence the general text.
  if (!Open() || !writer->Finish() || std::fflush(scratch.get()) != 0)
    return error.empty() ? "the scratch file could not be written" : error;
  // The scratch file, a block at a time, into the file's place.
  AtomicFile file(path);
  if (!file.Open()) return file.Error();
  // Reading after writing on the same stream needs a repositioning in between, here to the start.
  std::rewind(scratch.get());
  std::vector<char> block(std::size_t(1) << 20);
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), scratch.get());
    if (got > 0 && !file.Write(std::string_view(block.data(), got))) return file.Error();
    // A short read is the end or an error, told apart below. 2.5 blocks take three reads; exactly
    // 2 take a third that gets nothing.
    if (got < block.size()) break;
  }
  // Checked before the commit, so that a recording cut short by a read error is not put in place.
  if (std::ferror(scratch.get())) return "cannot read the scratch file back";
  if (!file.Commit()) return file.Error();
  return "";
}

}} // namespace zelk::sim
