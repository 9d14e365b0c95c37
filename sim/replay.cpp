#include "replay.h"

#include <cmath>
#include <cstdio>
#include <fstream>

#include "replay_page.h" // generated: kReplayPageText

namespace zelk { namespace sim {

namespace {

const char kMarker[] = "/*@REPLAY_DATA@*/";
const char kDataOpen[] = "<script id=\"replay-data\" type=\"application/json\">";
const char kDataClose[] = "</script>";

class Json {
public:
  std::string out;

  void Num(double v) {
    if (!std::isfinite(v)) v = 0;
    if (std::fabs(v) < 0.0005) v = 0; // no "-0.000"
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.3f", v);
    out += buf;
  }
  void Int(long v) { out += std::to_string(v); }
  void Str(const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '<': out += "\\u003c"; break; // never closes the script element
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    out += '"';
  }
  void Key(const char* k) {
    Str(k);
    out += ':';
  }
  void Comma(bool& first) {
    if (!first) out += ',';
    first = false;
  }
  template <class... T> void Nums(T... v) {
    out += '[';
    bool first = true;
    ((Comma(first), Num(v)), ...);
    out += ']';
  }
};

void WriteWorld(Json& j, const World& w) {
  j.out += '{';
  j.Key("name");
  j.Str(w.name);
  j.out += ',';
  j.Key("width");
  j.Num(w.width);
  j.out += ',';
  j.Key("depth");
  j.Num(w.depth);
  j.out += ',';
  j.Key("walls");
  j.out += '[';
  bool first = true;
  for (const Wall& x : w.walls) {
    j.Comma(first);
    j.Nums(x.a.x, x.a.y, x.b.x, x.b.y, x.thickness);
  }
  j.out += "],";
  j.Key("boxes");
  j.out += '[';
  first = true;
  for (const Box& b : w.boxes) {
    j.Comma(first);
    j.Nums(b.min.x, b.min.y, b.max.x, b.max.y, b.height);
  }
  j.out += "],";
  j.Key("items");
  j.out += '[';
  first = true;
  for (const Item& i : w.items) {
    j.Comma(first);
    j.out += '{';
    j.Key("name");
    j.Str(i.name);
    j.out += ',';
    j.Key("kind");
    j.Str(i.kind);
    j.out += ',';
    j.Key("at");
    j.Nums(i.position.x, i.position.y, i.position.z);
    j.out += '}';
  }
  j.out += "],";
  j.Key("players");
  j.out += '[';
  first = true;
  for (const Player& p : w.players) {
    j.Comma(first);
    j.out += '{';
    j.Key("name");
    j.Str(p.name);
    j.out += ',';
    j.Key("kind");
    j.Str(p.kind);
    j.out += ',';
    j.Key("route");
    j.out += '[';
    bool f2 = true;
    for (const Point3& r : p.route) {
      j.Comma(f2);
      j.Nums(r.x, r.y);
    }
    j.out += "]}";
  }
  j.out += "],";
  j.Key("animat");
  j.out += '{';
  j.Key("radius");
  j.Num(w.animat.radius);
  j.out += ',';
  j.Key("range");
  j.Num(w.animat.range);
  j.out += ',';
  j.Key("fov");
  j.Num(w.animat.fov);
  j.out += "}}";
}

void WriteFrame(Json& j, const Frame& f) {
  j.out += '{';
  j.Key("x");
  j.Num(f.position.x);
  j.out += ',';
  j.Key("y");
  j.Num(f.position.y);
  j.out += ',';
  j.Key("z");
  j.Num(f.z);
  j.out += ',';
  j.Key("h");
  j.Num(f.heading);
  j.out += ',';
  j.Key("phase");
  j.Str(PhaseName(f.phase));
  j.out += ',';
  j.Key("cmd");
  j.out += '[';
  bool first = true;
  for (const Command& c : f.commands) {
    j.Comma(first);
    j.out += '[';
    j.Str(std::string(1, c.what));
    if (c.what == 't') {
      j.out += ',';
      j.Num(c.yaw);
    }
    j.out += ']';
  }
  j.out += "],";
  j.Key("collided");
  j.Int(f.collided ? 1 : 0);
  j.out += ',';
  j.Key("linear");
  j.Num(f.linear);
  j.out += ',';
  j.Key("seen");
  j.out += '[';
  first = true;
  for (uint32_t s : f.seen) {
    j.Comma(first);
    j.Int(s);
  }
  j.out += "],";
  j.Key("players");
  j.out += '[';
  first = true;
  for (std::size_t i = 0; i < f.players.size(); ++i) {
    j.Comma(first);
    j.Nums(f.players[i].x, f.players[i].y, f.playerHeadings[i]);
  }
  j.out += "],";
  j.Key("lines");
  j.out += '[';
  first = true;
  for (const DrawnLine& l : f.lines) {
    j.Comma(first);
    j.Nums(l.from.x, l.from.y, l.from.z, l.to.x, l.to.y, l.to.z, static_cast<double>(l.style));
  }
  j.out += "],";
  j.Key("trace");
  j.out += '[';
  first = true;
  std::size_t at = 0;
  while (at < f.trace.size()) {
    std::size_t end = f.trace.find('\n', at);
    if (end == std::string::npos) end = f.trace.size();
    j.Comma(first);
    j.Str(f.trace.substr(at, end - at));
    at = end + 1;
  }
  j.out += "]}";
}

} // namespace

std::string ReplayJson(const World& world, const std::vector<Frame>& frames) {
  Json j;
  j.out += '{';
  j.Key("world");
  WriteWorld(j, world);
  j.out += ',';
  j.Key("frames");
  j.out += "[\n";
  bool first = true;
  for (const Frame& f : frames) {
    if (!first) j.out += ",\n";
    first = false;
    WriteFrame(j, f);
  }
  j.out += "\n]}";
  return j.out;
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
