#include "replay.h"

#include <cmath>
#include <fstream>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "replay_page.h" // generated: kReplayPageText

namespace zelk { namespace sim {

namespace {

// Keys stay in the order they are written, so the page's data reads as it always has.
using Json = nlohmann::ordered_json;

const char kMarker[] = "/*@REPLAY_DATA@*/";
const char kDataOpen[] = "<script id=\"replay-data\" type=\"application/json\">";
const char kDataClose[] = "</script>";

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
    players.push_back({{"name", p.name}, {"kind", p.kind}, {"route", std::move(route)}});
  }
  Json j;
  j["name"] = w.name;
  j["width"] = Round(w.width);
  j["depth"] = Round(w.depth);
  j["walls"] = std::move(walls);
  j["boxes"] = std::move(boxes);
  j["items"] = std::move(items);
  j["players"] = std::move(players);
  j["animat"] = {{"radius", Round(w.animat.radius)},
                 {"range", Round(w.animat.range)},
                 {"fov", Round(w.animat.fov)}};
  return j;
}

Json FrameJson(const Frame& f) {
  Json commands = Json::array(), players = Json::array(), lines = Json::array(),
       trace = Json::array();
  for (const Command& c : f.commands) {
    Json command = Json::array({std::string(1, c.what)});
    if (c.what == 't') command.push_back(Round(c.yaw));
    commands.push_back(std::move(command));
  }
  for (std::size_t i = 0; i < f.players.size(); ++i)
    players.push_back(Nums({f.players[i].x, f.players[i].y, f.playerHeadings[i]}));
  for (const DrawnLine& l : f.lines) {
    Json line = Nums({l.from.x, l.from.y, l.from.z, l.to.x, l.to.y, l.to.z});
    line.push_back(l.style);
    lines.push_back(std::move(line));
  }
  // One string per printed line; a last newline ends a line, it does not start one.
  std::size_t at = 0;
  while (at < f.trace.size()) {
    std::size_t end = f.trace.find('\n', at);
    if (end == std::string::npos) end = f.trace.size();
    trace.push_back(f.trace.substr(at, end - at));
    at = end + 1;
  }
  Json j;
  j["x"] = Round(f.position.x);
  j["y"] = Round(f.position.y);
  j["z"] = Round(f.z);
  j["h"] = Round(f.heading);
  j["phase"] = PhaseName(f.phase);
  j["cmd"] = std::move(commands);
  j["collided"] = f.collided ? 1 : 0;
  j["linear"] = Round(f.linear);
  j["seen"] = f.seen;
  j["players"] = std::move(players);
  j["lines"] = std::move(lines);
  j["trace"] = std::move(trace);
  return j;
}

// The text of one value, ready for the page.  The data sits in a <script> element: no
// "<" may reach the page as itself, or a name or trace line holding "</script>" or "<!--"
// would end or derail the element.  These bytes occur only inside strings, where the
// escapes mean the same characters.  Bytes that are not UTF-8 (a brain may print
// anything) become U+FFFD, as a browser would show them, instead of failing the replay.
void AppendForPage(std::string& out, const Json& value) {
  for (char c : value.dump(-1, ' ', false, Json::error_handler_t::replace)) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
}

} // namespace

std::string ReplayJson(const World& world, const std::vector<Frame>& frames) {
  // {"world":...,"frames":[...]} with a line per frame.  The frames go out one at a
  // time, so that a long run is held as text and never as one whole tree.
  std::string out = "{\"world\":";
  AppendForPage(out, WorldJson(world));
  out += ",\"frames\":[\n";
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i > 0) out += ",\n";
    AppendForPage(out, FrameJson(frames[i]));
  }
  out += "\n]}";
  return out;
}

std::string ReplayPage(const World& world, const std::vector<Frame>& frames) {
  std::string page(kReplayPageText, sizeof(kReplayPageText) - 1);
  std::string data = std::string(kDataOpen) + ReplayJson(world, frames) + kDataClose;
  std::size_t at = page.find(kMarker);
  if (at == std::string::npos) return page + data; // cannot happen with the shipped page
  page.replace(at, sizeof(kMarker) - 1, data);
  return page;
}

bool WriteReplay(const std::string& path, const World& world, const std::vector<Frame>& frames) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << ReplayPage(world, frames);
  out.close();
  return static_cast<bool>(out);
}

std::string ExtractReplayJson(const std::string& page) {
  std::size_t open = page.find(kDataOpen);
  if (open == std::string::npos) return "";
  open += sizeof(kDataOpen) - 1;
  std::size_t close = page.find(kDataClose, open);
  if (close == std::string::npos) return "";
  return page.substr(open, close - open);
}

}} // namespace zelk::sim
