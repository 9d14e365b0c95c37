#include "replay/replay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string_view>

#include "replay_page.h" // generated: kReplayPageText
#include "run/stage.h"
#include "system/atomic_file.h"

namespace zelk { namespace sim {

namespace {

// Keys stay in the order they are written, so the page's data reads as it always has.
using Json = nlohmann::ordered_json;

const char kMarker[] = "/*@REPLAY_DATA@*/";
const char kDataOpen[] = "<script id=\"replay-data\" type=\"application/json\">";
const char kDataClose[] = "</script>";
// The format of a replay of one animat (and of several, as they were first kept), and of
// several animats each with its parts (replay_format.h).
const char kFormat[] = "zelk-replay 2";
const char kFormatOfParts[] = "zelk-replay 3";

// Three decimals are more than the page shows; rounding before storing keeps the shortest
// round-trip form short and the bytes the same from run to run.  No NaN (it would be
// null) and no "-0".
double Round(double v) {
  if (!std::isfinite(v)) return 0;
  if (std::fabs(v) >= 1e15) return v; // no fraction left to round, and v * 1000 stays finite
  double r = std::round(v * 1000) / 1000;
  return r == 0 ? 0.0 : r;
}

Json Nums(std::initializer_list<double> values) {
  Json a = Json::array();
  for (double v : values) a.push_back(Round(v));
  return a;
}

Json StylesJson(const std::vector<DebugStyle>& styles) {
  Json list = Json::array();
  for (const DebugStyle& s : styles) {
    Json style = {{"code", s.code}, {"name", s.name}};
    if (!s.colour.empty()) style["colour"] = s.colour;
    list.push_back(std::move(style));
  }
  return list;
}

Json WorldJson(const World& w) {
  Json walls = Json::array(), boxes = Json::array(), items = Json::array(), players = Json::array();
  for (const Wall& x : w.walls) walls.push_back(Nums({x.a.x, x.a.y, x.b.x, x.b.y, x.thickness}));
  for (const Box& b : w.boxes)
    boxes.push_back(Nums({b.min.x, b.min.y, b.max.x, b.max.y, b.height}));
  for (const Item& i : w.items)
    items.push_back({{"name", i.name},
                     {"kind", i.kind},
                     {"at", Nums({i.position.x, i.position.y, i.position.z})}});
  for (const Player& p : w.players) {
    Json route = Json::array();
    for (const Point3& r : p.route) route.push_back(Nums({r.x, r.y}));
    Json player = {{"name", p.name}, {"kind", p.kind}, {"route", std::move(route)}};
    if (!p.colour.empty()) player["colour"] = p.colour;
    players.push_back(std::move(player));
  }
  Json j;
  j["name"] = w.name;
  j["width"] = Round(w.width);
  j["depth"] = Round(w.depth);
  j["walls"] = std::move(walls);
  j["boxes"] = std::move(boxes);
  j["items"] = std::move(items);
  j["players"] = std::move(players);
  j["styles"] = StylesJson(w.styles);
  const AnimatSpec& first = w.animats.at(0);
  j["animat"] = {
      {"radius", Round(first.radius)}, {"range", Round(first.range)}, {"fov", Round(first.fov)}};
  return j;
}

// A brain, with the names it gave its styles when it gave any: any other brain's keeps
// its bytes.
Json BrainJson(const AnimatStart& brain, const std::vector<DebugStyle>& styles) {
  Json j = {{"module", brain.module}, {"label", brain.label}, {"phases", brain.phased}};
  if (!styles.empty()) j["styles"] = StylesJson(styles);
  return j;
}

// Each value that the brains reported; the animat's number only in a world of several.
Json ValuesJson(const World& w, const Recording& r) {
  Json list = Json::array();
  for (const ValueSeries& v : r.Values()) {
    Json value = {{"name", v.name}};
    if (w.animats.size() > 1) value["animat"] = v.animat;
    value["from"] = v.from;
    value["column"] = v.column;
    list.push_back(std::move(value));
  }
  return list;
}

// The "animats" member of a world of several.
Json AnimatsJson(const World& w, const Recording& r) {
  Json list = Json::array();
  for (std::size_t k = 0; k < w.animats.size(); ++k) {
    const AnimatSpec& a = w.animats[k];
    Json animat = {{"name", a.name}, {"kind", a.kind}};
    if (!a.colour.empty()) animat["colour"] = a.colour;
    animat["radius"] = Round(a.radius);
    animat["range"] = Round(a.range);
    animat["fov"] = Round(a.fov);
    animat["brain"] =
        BrainJson(k < r.Brains().size() ? r.Brains()[k]
                                        : AnimatStart{a.name, r.Module(), r.Label(), r.Phased()},
                  r.BrainStyles(k));
    list.push_back(std::move(animat));
  }
  return list;
}

Json CommandJson(const Command& c) {
  Json j = Json::array({std::string(1, c.what)});
  if (c.what == 'm')
    for (float f : {c.direction.x, c.direction.y, c.direction.z}) j.push_back(Round(f));
  if (c.what == 't')
    for (float f : {c.yaw, c.pitch}) j.push_back(Round(f));
  return j;
}

Json DrawingJson(const Drawing& d) {
  Json shapes = Json::array();
  for (const DrawnLine& l : d.lines) {
    Json line = Nums({l.from.x, l.from.y, l.from.z, l.to.x, l.to.y, l.to.z});
    line.push_back(l.style);
    shapes.push_back(std::move(line));
  }
  for (const DrawnLine& p : d.points) {
    Json point = Nums({p.from.x, p.from.y, p.from.z});
    point.push_back(p.style);
    shapes.push_back(std::move(point));
  }
  return shapes;
}

// The values from index `from` on.
template <class T, class F>
Json ListJson(const std::vector<T>& values, F each, std::size_t from = 0) {
  Json a = Json::array();
  for (std::size_t i = from; i < values.size(); ++i) a.push_back(each(values[i]));
  return a;
}

// The text of one value, ready for the page.  The data sits in a <script> element: no
// "<" may reach the page as itself, or a name or trace line holding "</script>" or "<!--"
// would end or derail the element.  These bytes occur only inside strings, where the
// escapes mean the same characters.  Bytes that are not UTF-8 (a brain may print
// anything) become U+FFFD, as a browser would show them, instead of failing the replay.
void AppendForPage(std::string& out, const Json& value) {
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::size_t from = 0;
  for (std::size_t at; (at = text.find_first_of("<>&", from)) != std::string::npos; from = at + 1) {
    out.append(text, from, at - from);
    out += text[at] == '<' ? "\\u003c" : text[at] == '>' ? "\\u003e" : "\\u0026";
  }
  out.append(text, from, std::string::npos);
}

void AppendMember(std::string& out, const char* name, const Json& value) {
  out += ",\n\"";
  out += name;
  out += "\":";
  AppendForPage(out, value);
}

Json EndJson(const RunEnd& end) {
  Json j;
  j["how"] = EndingName(end.how);
  j["tick"] = end.tick >= 0 ? Json(end.tick) : Json(nullptr);
  j["operation"] = end.operation;
  j["cause"] = end.cause;
  j["text"] = end.message;
  return j;
}

// The dictionaries in the document's order, each with its entries as JSON from `from`.
struct DictionaryJson {
  const char* name;
  std::size_t ReplayPosition::*have;
  std::function<Json(const Recording&, std::size_t from)> entries;
};
const DictionaryJson kDictionaries[] = {
    {"steps", &ReplayPosition::steps,
     [](const Recording& r, std::size_t from) {
       return ListJson(
           r.Steps(), [](const Step& s) { return Json(s); }, from);
     }},
    {"commands", &ReplayPosition::commands,
     [](const Recording& r, std::size_t from) {
       return ListJson(
           r.Commands(),
           [](const std::vector<Command>& list) { return ListJson(list, CommandJson); }, from);
     }},
    {"drawings", &ReplayPosition::drawings,
     [](const Recording& r, std::size_t from) {
       return ListJson(r.Drawings(), DrawingJson, from);
     }},
    {"seen", &ReplayPosition::seen,
     [](const Recording& r, std::size_t from) {
       return ListJson(
           r.Seen(), [](const std::vector<uint32_t>& s) { return Json(s); }, from);
     }},
    {"traces", &ReplayPosition::traces,
     [](const Recording& r, std::size_t from) {
       return ListJson(
           r.Traces(), [](const std::string& t) { return Json(t); }, from);
     }},
};

Json CutJson(const RecordingCut& cut) { return {{"tick", cut.tick}, {"reason", cut.reason}}; }

// The recording's reload marks from the one numbered `from` on.
Json ReloadsJson(const Recording& r, std::size_t from) {
  Json list = Json::array();
  for (std::size_t i = from; i < r.Reloads().size(); ++i) {
    const ReloadMark& m = r.Reloads()[i];
    list.push_back(Json{{"tick", m.tick}, {"build", m.build}, {"text", m.text}});
  }
  return list;
}

} // namespace

ReplayPosition PositionOf(const Recording& r) {
  ReplayPosition p;
  p.ticks = r.size();
  p.steps = r.Steps().size();
  p.commands = r.Commands().size();
  p.drawings = r.Drawings().size();
  p.seen = r.Seen().size();
  p.traces = r.Traces().size();
  p.columns = r.Columns().size();
  p.reloads = r.Reloads().size();
  for (const ValueSeries& v : r.Values()) p.values.push_back(v.column.size());
  p.cut = r.Cut().has_value();
  p.end = r.End().how != Ending::Completed;
  return p;
}

bool Behind(const ReplayPosition& from, const Recording& r) {
  const ReplayPosition now = PositionOf(r);
  return from.ticks < now.ticks || from.reloads < now.reloads || from.cut != now.cut ||
         from.end != now.end;
}

namespace {

// Each reported value, with the part of its column that a reader at `from` lacks.
Json ValuesGrowth(const Recording& r, const ReplayPosition& from) {
  Json list = Json::array();
  for (std::size_t i = 0; i < r.Values().size(); ++i) {
    const ValueSeries& v = r.Values()[i];
    const std::size_t at = i < from.values.size() ? std::min(from.values[i], v.column.size()) : 0;
    list.push_back({{"name", v.name},
                    {"animat", v.animat},
                    {"from", v.from},
                    {"at", at},
                    {"column", v.column.substr(at)}});
  }
  return list;
}

} // namespace

nlohmann::ordered_json ReplayGrowth(const Recording& r, const ReplayPosition& from) {
  const ReplayPosition now = PositionOf(r);
  Json at = Json::object();
  at["ticks"] = std::min(from.ticks, now.ticks);
  for (const DictionaryJson& d : kDictionaries) at[d.name] = std::min(from.*d.have, now.*d.have);
  at["columns"] = std::min(from.columns, now.columns);
  Json growth = Json::object();
  growth["from"] = at;
  growth["ticks"] = now.ticks;
  for (const DictionaryJson& d : kDictionaries)
    growth[d.name] = d.entries(r, at[d.name].get<std::size_t>());
  growth["columns"] = std::string(r.Columns().substr(at["columns"].get<std::size_t>()));
  if (!r.Values().empty()) growth["values"] = ValuesGrowth(r, from);
  Json styles = Json::array();
  bool named = false;
  for (std::size_t k = 0; k < std::max<std::size_t>(1, r.Brains().size()); ++k) {
    styles.push_back(StylesJson(r.BrainStyles(k)));
    named = named || !r.BrainStyles(k).empty();
  }
  if (named) growth["styles"] = std::move(styles);
  if (r.Cut()) growth["cut"] = CutJson(*r.Cut());
  if (now.end) growth["end"] = EndJson(r.End());
  if (now.reloads > 0) {
    at["reloads"] = std::min(from.reloads, now.reloads);
    growth["from"] = at;
    growth["reloads"] = ReloadsJson(r, at["reloads"].get<std::size_t>());
  }
  return growth;
}

namespace {

// Appends the run's JSON document to `out` up to the columns' digits (the head), or from
// after them to its end (the tail): the digits, the largest part of a long run's page,
// are the recording's own text, which the page's file takes as it is.
void AppendReplayHead(std::string& out, const World& world, const Recording& r) {
  out += "{\"format\":\"";
  out += r.Several() ? kFormatOfParts : kFormat;
  out += "\"";
  AppendMember(out, "world", WorldJson(world));
  AppendMember(out, "brain",
               BrainJson(AnimatStart{"", r.Module(), r.Label(), r.Phased()}, r.BrainStyles(0)));
  // Only a world of several animats lists them: a world of one keeps its bytes.
  if (world.animats.size() > 1) AppendMember(out, "animats", AnimatsJson(world, r));
  // Only a run that was asked to say who made it does: a default replay keeps its bytes.
  if (r.Origin())
    AppendMember(out, "origin",
                 {{"seed", r.Origin()->seed ? Json(*r.Origin()->seed) : Json(nullptr)},
                  {"version", ZELK_SIM_VERSION},
                  {"builds", r.Origin()->builds}});
  AppendMember(out, "ticks", r.size());
  for (const DictionaryJson& d : kDictionaries) AppendMember(out, d.name, d.entries(r, 0));
  // Base-64 digits only: nothing to escape.
  out += ",\n\"columns\":\"";
}
void AppendReplayTail(std::string& out, const World& world, const Recording& r) {
  out += "\"";
  // Only brains that reported values have them.
  if (!r.Values().empty()) AppendMember(out, "values", ValuesJson(world, r));
  // Only a replay that lacks ticks, or a run that did not complete, says more.
  if (r.Cut()) AppendMember(out, "cut", CutJson(*r.Cut()));
  if (r.End().how != Ending::Completed) AppendMember(out, "end", EndJson(r.End()));
  if (!r.Reloads().empty()) AppendMember(out, "reloads", ReloadsJson(r, 0));
  out += "}";
}

// The page in five pieces: its text up to the document (the program's own, not copied),
// the document's head, the columns' digits (the recording's, not copied), the document's
// tail, and the rest of its text.
struct PagePieces {
  std::string_view textBefore;
  std::string head;
  std::string_view columns;
  std::string tail;
  std::string_view textAfter;
};
PagePieces MakePage(const World& world, const Recording& recording) {
  const std::string_view text(kReplayPageText, sizeof(kReplayPageText) - 1);
  std::size_t at = text.find(kMarker);
  if (at == std::string_view::npos) at = text.size(); // cannot happen with the shipped page
  PagePieces page;
  page.textBefore = text.substr(0, at);
  // Room for what the dictionaries hold (their JSON about as large as the budget counts
  // them), so that a long run's head is not copied as it grows.
  page.head.reserve(recording.Bytes() - recording.Columns().size() + 4096);
  page.head += kDataOpen;
  AppendReplayHead(page.head, world, recording);
  page.columns = recording.Columns();
  AppendReplayTail(page.tail, world, recording);
  page.tail += kDataClose;
  if (at < text.size()) page.textAfter = text.substr(at + sizeof(kMarker) - 1);
  return page;
}

} // namespace

std::string ReplayJson(const World& world, const Recording& recording) {
  std::string out;
  AppendReplayHead(out, world, recording);
  out += recording.Columns();
  AppendReplayTail(out, world, recording);
  return out;
}

std::string ReplayPage(const World& world, const Recording& recording) {
  const PagePieces p = MakePage(world, recording);
  std::string page;
  page.reserve(p.textBefore.size() + p.head.size() + p.columns.size() + p.tail.size() +
               p.textAfter.size());
  for (std::string_view piece :
       {p.textBefore, std::string_view(p.head), p.columns, std::string_view(p.tail), p.textAfter})
    page += piece;
  return page;
}

bool WriteReplay(const std::string& path, const World& world, const Recording& recording,
                 std::string* reason) {
  // The old replay is replaced only once the whole page was written; running out of
  // memory or disk leaves it as it was.  The page is written in its pieces, so that it
  // is never held whole beside the recording's columns, nor its text copied.
  std::string failure;
  try {
    const PagePieces p = MakePage(world, recording);
    failure = WriteFileAtomically(path, {p.textBefore, p.head, p.columns, p.tail, p.textAfter});
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  }
  if (reason != nullptr) *reason = failure;
  return failure.empty();
}

std::string ExtractReplayJson(const std::string& page) {
  std::size_t open = page.find(kDataOpen);
  if (open == std::string::npos) return "";
  open += sizeof(kDataOpen) - 1;
  std::size_t close = page.find(kDataClose, open);
  if (close == std::string::npos) return "";
  return page.substr(open, close - open);
}

namespace {

const char* PhaseText(uint32_t code) {
  switch (static_cast<Phase>(code)) {
    case Phase::Wander: return "wander";
    case Phase::Detect: return "detect";
    case Phase::FleeTurning:
    case Phase::FleeRunning: return "flee";
    case Phase::None: break;
  }
  return nullptr;
}

// Reads the tick columns back, in the order that Recording::Add writes them.
class ColumnReader {
public:
  explicit ColumnReader(const std::string& text) : text(text) {}
  uint64_t Unsigned() {
    uint64_t v = 0;
    if (!replay::GetUnsigned(text, at, v)) Fail();
    return v;
  }
  double Value(replay::DeltaColumn& column) {
    int64_t v = 0;
    if (!replay::GetSigned(text, at, v)) Fail();
    return static_cast<double>(column.Next(v)) / replay::kScale;
  }
  bool AtEnd() const { return at == text.size(); }

private:
  [[noreturn]] static void Fail() { throw std::runtime_error("the replay's columns end early"); }
  const std::string& text;
  std::size_t at = 0;
};

double Wrapped(double degrees) {
  double d = std::remainder(degrees, 360.0);
  return d == -180 ? 180 : d;
}

// What leads an animat's numbers in a world of several: its parts, each against its
// last tick, read into the step that they make.
struct Parts {
  std::array<uint64_t, 4> last{}; // commands, drawing, seen, trace: one more than the index
  int64_t countdown = 0;

  nlohmann::json Step(ColumnReader& in) {
    const uint64_t commands = Pick(in.Unsigned(), 0), drawing = Pick(in.Unsigned(), 1),
                   seen = Pick(in.Unsigned(), 2), state = in.Unsigned(),
                   trace = Pick(state >> 4, 3);
    countdown += replay::Unfold(in.Unsigned());
    return {commands, drawing, seen, trace, state & 1, (state >> 1) & 7, countdown};
  }
  uint64_t Pick(uint64_t picked, std::size_t part) {
    if (picked != 0) last[part] = picked;
    if (last[part] == 0) throw std::runtime_error("the replay's parts name no last value");
    return last[part] - 1;
  }
};

// One animat's share of a tick: its step (given in `parts` in a world of several), then
// its numbers.
nlohmann::json DecodeAnimat(const nlohmann::json& run, ColumnReader& in,
                            replay::AnimatColumns& animat, Parts* parts) {
  using nlohmann::json;
  const json step = parts ? parts->Step(in) : run.at("steps").at(in.Unsigned());
  json f;
  f["x"] = in.Value(animat.x);
  f["y"] = in.Value(animat.y);
  f["h"] = Wrapped(in.Value(animat.heading));
  f["z"] = in.Value(animat.z);
  f["linear"] = in.Value(animat.linear);
  const char* phase = PhaseText(step.at(5).get<uint32_t>());
  f["phase"] = phase ? json(phase) : json(nullptr);
  f["countdown"] = step.at(6);
  f["cmd"] = run.at("commands").at(step.at(0).get<std::size_t>());
  f["lines"] = json::array();
  f["points"] = json::array();
  for (const json& shape : run.at("drawings").at(step.at(1).get<std::size_t>()))
    f[shape.size() == 7 ? "lines" : "points"].push_back(shape);
  f["seen"] = run.at("seen").at(step.at(2).get<std::size_t>());
  f["trace"] = run.at("traces").at(step.at(3).get<std::size_t>());
  f["collided"] = step.at(4).get<uint32_t>() & kCollided ? 1 : 0;
  return f;
}

// Each frame's reported values, by name ({"name": number} for the values it has): an
// animat's in its own share of the frame in a world of several, and the first animat's
// in the frame itself, as its other members are.
void DecodeValues(const nlohmann::json& series, std::size_t animats, nlohmann::json& frames) {
  auto valuesOf = [&](nlohmann::json& frame, std::size_t k) -> nlohmann::json& {
    return animats > 1 ? frame["animats"].at(k)["values"] : frame["values"];
  };
  for (nlohmann::json& f : frames)
    for (std::size_t k = 0; k < animats; ++k) {
      valuesOf(f, k) = nlohmann::json::object();
      if (k == 0 && animats > 1) f["values"] = nlohmann::json::object();
    }
  for (const nlohmann::json& s : series) {
    const std::string name = s.at("name").get<std::string>();
    const std::size_t k = s.value("animat", std::size_t(0));
    if (k >= animats) throw std::runtime_error("the value " + name + " is of no animat");
    const std::string column = s.at("column").get<std::string>();
    ColumnReader in(column);
    replay::GapColumn unpacker;
    for (std::size_t t = s.at("from").get<std::size_t>(); t < frames.size(); ++t) {
      int64_t v = 0;
      if (!unpacker.Next(in.Unsigned(), v)) continue;
      const double value = static_cast<double>(v) / replay::kScale;
      valuesOf(frames[t], k)[name] = value;
      if (k == 0 && animats > 1) frames[t]["values"][name] = value;
    }
    if (!in.AtEnd())
      throw std::runtime_error("the column of the value " + name + " holds more than its ticks");
  }
}

nlohmann::json Decode(const std::string& text) {
  using nlohmann::json;
  json run = json::parse(text);
  const std::string format = run.value("format", "");
  if (format != kFormat && format != kFormatOfParts)
    throw std::runtime_error("not a replay of this format");
  std::size_t players = run.at("world").at("players").size();
  const json listed = run.value("animats", json(nullptr));
  const std::size_t animats = listed.is_null() ? 1 : listed.size();
  if (animats == 0) throw std::runtime_error("the replay lists no animat");
  std::string columns = run.at("columns").get<std::string>();
  ColumnReader in(columns);
  std::vector<replay::AnimatColumns> tracks(animats);
  std::vector<replay::PlayerColumns> movers(players);
  std::vector<Parts> parts(format == kFormatOfParts ? animats : 0);
  json frames = json::array();
  for (std::size_t t = 0, n = run.at("ticks").get<std::size_t>(); t < n; ++t) {
    json each = json::array();
    for (std::size_t k = 0; k < animats; ++k)
      each.push_back(DecodeAnimat(run, in, tracks[k], parts.empty() ? nullptr : &parts[k]));
    // The first animat's members are the frame's own, as in a replay of one.
    json f = each[0];
    f["players"] = json::array();
    for (replay::PlayerColumns& m : movers) {
      double px = in.Value(m.x), py = in.Value(m.y), pz = in.Value(m.z);
      f["players"].push_back({px, py, pz, Wrapped(in.Value(m.heading))});
    }
    if (animats > 1) f["animats"] = std::move(each);
    frames.push_back(std::move(f));
  }
  if (!in.AtEnd()) throw std::runtime_error("the replay's columns hold more than its ticks");
  if (run.contains("values")) DecodeValues(run.at("values"), animats, frames);
  json out;
  out["world"] = run.at("world");
  out["brain"] = run.at("brain");
  out["animats"] = listed;
  out["frames"] = std::move(frames);
  out["origin"] = run.value("origin", json(nullptr));
  out["cut"] = run.value("cut", json(nullptr));
  out["end"] = run.value("end", json(nullptr));
  out["reloads"] = run.value("reloads", json(nullptr));
  return out;
}

} // namespace

nlohmann::json DecodeReplay(const std::string& page) {
  std::string text = ExtractReplayJson(page);
  if (text.empty()) throw std::runtime_error("the page holds no replay data");
  try {
    return Decode(text);
  } catch (const nlohmann::json::exception& e) {
    // Not JSON, or a member missing, of another type or an index past its dictionary.
    throw std::runtime_error(std::string("the replay's data is damaged: ") + e.what());
  }
}

}} // namespace zelk::sim
