/*
 * Turns the XML text of a world into a World, refusing bad input with a WorldError that names the
 * source and, where one is known, the line. Both loaders end in Parse, which builds a data tree
 * from a path and scans the same text again with expat for line numbers and attribute counts.
 * Reader then joins the two by position: its Take consumes one scan entry per tree node, so both
 * must list the elements in the same order. Read checks the joined tree and fills the World in a
 * fixed order, because later elements are tested against earlier ones.
 */
#include "world_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <expat.h>
#include <sys/mman.h>
#include <unistd.h>

#include <boost/lexical_cast.hpp>

#include <zelk/data.h>
#include <zelk/exception.h>

#include "default_world.h" // generated: kDefaultWorldText

namespace zelk { namespace sim {

namespace {

// Where each element starts and how many attributes it has, in document order; the
// data tree carries no line numbers, so a second pass with the parser supplies them.
struct ElementInfo {
  int line;
  // Tells Take how many leading children of the tree node are attributes; the rest are elements.
  int attributes;
};

// A world is at most three levels deep (world, player, waypoint); anything much deeper
// is refused before the tree is converted, so no file can exhaust the stack.
constexpr int kDeepestNesting = 8;

struct Scan {
  std::vector<ElementInfo> elements;
  int tooDeepLine = 0; // the line of the first element nested deeper than allowed
};

// The handlers are captureless lambdas, as expat's C interface takes plain function pointers, so
// everything they share travels through the user data pointer to `state`.
Scan ScanElements(const std::string& text) {
  struct State {
    XML_Parser parser;
    Scan scan;
    int depth = 0;
  } state;
  state.parser = XML_ParserCreate(nullptr);
  XML_SetUserData(state.parser, &state);
  XML_SetElementHandler(
      state.parser,
      [](void* data, const XML_Char*, const XML_Char** atts) {
        auto* s = static_cast<State*>(data);
        const int line = static_cast<int>(XML_GetCurrentLineNumber(s->parser));
        // The depth is raised before the test, so the root counts as 1 and an element at depth 9
        // is the first to be refused. The zero test keeps the earliest such line when more follow.
        if (++s->depth > kDeepestNesting && s->scan.tooDeepLine == 0) s->scan.tooDeepLine = line;
        // expat passes names and values alternately and ends the array with a null, so the name of
        // attribute n is at 2 * n.
        int n = 0;
        while (atts[2 * n]) ++n;
        s->scan.elements.push_back({line, n});
      },
      [](void* data, const XML_Char*) { --static_cast<State*>(data)->depth; });
  XML_Parse(state.parser, text.data(), static_cast<int>(text.size()), 1);
  XML_ParserFree(state.parser);
  return state.scan;
}

// One element of the tree with its line and its attributes split from its children.
struct Element {
  std::string tag;
  int line = 0;
  std::map<std::string, std::string> attributes;
  std::vector<std::string> order; // attribute names in file order
  std::vector<Element> children;
};

// Good for a single Read, since `next` only moves forward. Each Read... method below validates its
// element completely before appending to the World or, for the arena and the animat, writes
// straight into it; a failure throws, so no half-filled World is returned.
class Reader {
public:
  Reader(const std::string& shown, const std::vector<std::string>& kinds,
         std::vector<ElementInfo> info)
      : shown(shown), kinds(kinds), info(std::move(info)) {}

  World Read(const DataNode& root) {
    Element world = Take(root);
    if (world.tag != "world")
      Fail(world, "the root element must be <world>, not <" + world.tag + ">");
    Allow(world, {"name", "ticks"});
    World w;
    if (Has(world, "name")) w.name = world.attributes["name"];
    if (Has(world, "ticks")) w.ticks = Integer(world, "ticks", 1, 100000000);
    const std::vector<Element>& elements = world.children;
    // The arena comes first whatever the order in the file: everything else is checked
    // against it.
    const Element* arena = nullptr;
    const Element* animat = nullptr;
    // This pass only checks tags and remembers the two single elements. The pointers stay valid
    // because `world.children` is not changed after Take.
    for (const Element& e : elements) {
      if (e.tag == "arena") {
        if (arena) Fail(e, "a second <arena>; a world has one");
        arena = &e;
      } else if (e.tag == "animat") {
        if (animat) Fail(e, "a second <animat>; a world has one");
        animat = &e;
      } else if (e.tag != "wall" && e.tag != "box" && e.tag != "player" && e.tag != "item") {
        Fail(e,
             "unknown element <" + e.tag + "> (expected arena, animat, wall, box, player or item)");
      }
    }
    if (!arena) Fail(world, "<world> has no <arena>");
    if (!animat) Fail(world, "<world> has no <animat>");
    // Sets the width and depth that InArena compares against, so it must precede the animat,
    // players and items.
    ReadArena(*arena, w);
    for (const Element& e : elements) {
      if (e.tag == "wall")
        ReadWall(e, w);
      else if (e.tag == "box")
        ReadBox(e, w);
    }
    // Needs all walls and boxes in place, as it tests the start position against them. An <animat>
    // written above a <wall> in the file is therefore still checked against that wall.
    ReadAnimat(*animat, w);
    for (const Element& e : elements) {
      if (e.tag == "player")
        ReadPlayer(e, w);
      else if (e.tag == "item")
        ReadItem(e, w);
    }
    return w;
  }

private:
  [[noreturn]] void Fail(const Element& e, const std::string& what) const {
    throw WorldError(shown + ":" + std::to_string(e.line) + ": " + what);
  }

  // Converts a node and, by recursion, everything below it. The entry is taken before the children
  // are visited, matching the order of start tags in the scan: the world takes entry 0, its first
  // child element entry 1, and that child's own children come next.
  Element Take(const DataNode& node) {
    Element e;
    e.tag = node.FirstValue();
    ElementInfo at = next < info.size() ? info[next] : ElementInfo{0, 0};
    ++next;
    e.line = at.line;
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      const DataNode& c = node.children[i];
      // For <world name="a" ticks="300"> the scan counted 2, so children 0 and 1 become attributes
      // and child 2 onwards become elements. Without the count, an attribute and an element could
      // not be told apart reliably here.
      if (static_cast<int>(i) < at.attributes && c.values.size() >= 2) {
        e.attributes[c.values[0]] = c.values[1];
        e.order.push_back(c.values[0]);
      } else {
        e.children.push_back(Take(c)); // depth first, in document order
      }
    }
    return e;
  }

  void Allow(const Element& e, std::initializer_list<const char*> names) const {
    // Walks `order` rather than the map so that the first unknown attribute in the file is the one
    // reported, not the first by alphabet.
    for (const std::string& a : e.order)
      if (std::none_of(names.begin(), names.end(), [&](const char* n) { return a == n; }))
        Fail(e, "<" + e.tag + "> has no attribute '" + a + "'");
  }
  void NoChildren(const Element& e) const {
    // Reports the line of the unexpected child, not that of its parent.
    if (!e.children.empty()) Fail(e.children[0], "<" + e.tag + "> holds no elements");
  }
  static bool Has(const Element& e, const std::string& key) { return e.attributes.count(key) > 0; }

  double Number(const Element& e, const std::string& key) const {
    auto found = e.attributes.find(key);
    if (found == e.attributes.end()) Fail(e, "<" + e.tag + "> needs the attribute '" + key + "'");
    double v = 0;
    try {
      v = boost::lexical_cast<double>(found->second);
    } catch (const boost::bad_lexical_cast&) {
      Fail(e, "<" + e.tag + "> " + key + "=\"" + found->second + "\" is not a number");
    }
    // lexical_cast accepts "nan" and "inf", and a NaN would slip through later comparisons such as
    // x < 0.
    if (!std::isfinite(v))
      Fail(e, "<" + e.tag + "> " + key + "=\"" + found->second + "\" is not a finite number");
    return v;
  }
  // The fallback covers a missing attribute only; one that is present but malformed still fails.
  double Number(const Element& e, const std::string& key, double fallback) const {
    return Has(e, key) ? Number(e, key) : fallback;
  }
  // Sizes and speeds: above 0 and no larger than a world can sensibly hold.
  double Positive(const Element& e, const std::string& key, double fallback,
                  double most = 1e6) const {
    double v = Number(e, key, fallback);
    if (!(v > 0)) Fail(e, "<" + e.tag + "> " + key + " must be greater than 0");
    if (v > most) Fail(e, "<" + e.tag + "> " + key + " must be at most " + Fmt(most));
    return v;
  }
  // The attribute must exist, since at() would otherwise throw std::out_of_range instead of a
  // WorldError; callers test Has first. Text such as "1.5" or "3000000000", which does not fit an
  // int, is reported as not a whole number.
  int Integer(const Element& e, const std::string& key, int least, int most) const {
    const std::string& text = e.attributes.at(key);
    int v = 0;
    try {
      v = boost::lexical_cast<int>(text);
    } catch (const boost::bad_lexical_cast&) {
      Fail(e, "<" + e.tag + "> " + key + "=\"" + text + "\" is not a whole number");
    }
    if (v < least) Fail(e, "<" + e.tag + "> " + key + " must be at least " + std::to_string(least));
    if (v > most) Fail(e, "<" + e.tag + "> " + key + " must be at most " + std::to_string(most));
    return v;
  }
  void InArena(const Element& e, const World& w, double x, double y) const {
    // The borders count as inside, and only the point is tested, not any radius around it.
    if (x < 0 || x > w.width || y < 0 || y > w.depth)
      Fail(e, "<" + e.tag + "> lies outside the arena (" + Fmt(x) + ", " + Fmt(y) + ")");
  }
  // Stream formatting keeps six significant digits, so 1000 prints as "1000" but the limit 1e6 as
  // "1e+06".
  static std::string Fmt(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
  }
  std::string Kind(const Element& e, const std::string& fallback) const {
    std::string kind = Has(e, "kind") ? e.attributes.at("kind") : fallback;
    // The fallback is checked as well: a <player> without a kind is refused if the list is not
    // empty and lacks "player". An empty list allows any kind.
    if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
      Fail(e, "<" + e.tag + "> kind '" + kind + "' is not in zelk/Entity.xml");
    return kind;
  }

  void ReadArena(const Element& e, World& w) {
    Allow(e, {"width", "depth", "wall"});
    NoChildren(e);
    w.width = Positive(e, "width", w.width);
    w.depth = Positive(e, "depth", w.depth);
    double thickness = Number(e, "wall", 16);
    if (thickness < 0) Fail(e, "<arena> wall must not be negative");
    w.AddBoundary(thickness);
  }
  void ReadWall(const Element& e, World& w) {
    Allow(e, {"x1", "y1", "x2", "y2", "thickness"});
    NoChildren(e);
    Wall wall{{Number(e, "x1"), Number(e, "y1")},
              {Number(e, "x2"), Number(e, "y2")},
              Number(e, "thickness", 16)};
    if (wall.thickness < 0) Fail(e, "<wall> thickness must not be negative");
    // Wall ends are not tested against the arena, only against each other.
    if ((wall.b - wall.a).Length() <= 0)
      Fail(e, "<wall> has no length: both ends are the same point");
    w.walls.push_back(wall);
  }
  void ReadBox(const Element& e, World& w) {
    Allow(e, {"x1", "y1", "x2", "y2", "height"});
    NoChildren(e);
    double x1 = Number(e, "x1"), y1 = Number(e, "y1"), x2 = Number(e, "x2"), y2 = Number(e, "y2");
    // Any two opposite corners will do: x1="50" x2="10" gives min.x 10 and max.x 50. After this,
    // only equal coordinates can make the box flat.
    Box box{{std::min(x1, x2), std::min(y1, y2)},
            {std::max(x1, x2), std::max(y1, y2)},
            Positive(e, "height", 64)};
    if (box.min.x == box.max.x || box.min.y == box.max.y)
      Fail(e, "<box> is flat: it needs a width and a depth");
    w.boxes.push_back(box);
  }
  void ReadAnimat(const Element& e, World& w) {
    Allow(e, {"x", "y", "heading", "radius", "speed", "range", "fov"});
    NoChildren(e);
    AnimatSpec& a = w.animat;
    a.position = {Number(e, "x"), Number(e, "y")};
    a.heading = WrapDegrees(Number(e, "heading", 0));
    a.radius = Positive(e, "radius", a.radius, 1000);
    a.speed = Positive(e, "speed", a.speed, 1000);
    a.range = Positive(e, "range", a.range);
    a.fov = Positive(e, "fov", a.fov);
    // Positive's own limit of 1e6 is far too wide for an angle, hence this second test.
    if (a.fov > 360) Fail(e, "<animat> fov must be at most 360 degrees");
    InArena(e, w, a.position.x, a.position.y);
    // Penetration requires this argument; only its yes or no answer is used here.
    Vec2 push;
    for (const Wall& wall : w.walls)
      if (Penetration(a.position, a.radius, wall, push)) Fail(e, "<animat> starts inside a wall");
    for (const Box& box : w.boxes)
      if (Penetration(a.position, a.radius, box, push)) Fail(e, "<animat> starts inside a box");
  }
  void ReadPlayer(const Element& e, World& w) {
    Allow(e, {"name", "kind", "speed", "loop", "delay"});
    Player p;
    // The number counts named players too, so an unnamed third player becomes "player 3".
    p.name =
        Has(e, "name") ? e.attributes.at("name") : "player " + std::to_string(w.players.size() + 1);
    p.kind = Kind(e, "player");
    p.speed = Number(e, "speed", p.speed);
    // Unlike the animat's speed, 0 is allowed here.
    if (p.speed < 0) Fail(e, "<player> speed must not be negative");
    if (Has(e, "loop")) {
      const std::string& v = e.attributes.at("loop");
      if (v != "true" && v != "false")
        Fail(e, "<player> loop must be true or false, not '" + v + "'");
      p.loop = v == "true";
    }
    if (Has(e, "delay")) p.delay = Integer(e, "delay", 0, 100000000);
    for (const Element& wp : e.children) {
      if (wp.tag != "waypoint")
        Fail(wp, "unknown element <" + wp.tag + "> in <player> (expected waypoint)");
      Allow(wp, {"x", "y", "z"});
      NoChildren(wp);
      Point3 at{Number(wp, "x"), Number(wp, "y"), Number(wp, "z", 0)};
      InArena(wp, w, at.x, at.y);
      p.route.push_back(at);
    }
    if (p.route.empty()) Fail(e, "<player> '" + p.name + "' has no <waypoint>");
    p.position = p.route[0];
    // `target` is an index into the route. The player already stands on waypoint 0, so it heads
    // for 1; with a single waypoint, index 1 would be out of range and it stays at 0.
    p.target = p.route.size() > 1 ? 1 : 0;
    w.players.push_back(p);
  }
  void ReadItem(const Element& e, World& w) {
    Allow(e, {"name", "kind", "x", "y", "z"});
    NoChildren(e);
    if (!Has(e, "kind")) Fail(e, "<item> needs the attribute 'kind'");
    Item item;
    // The fallback is never used, because a missing kind has just been refused.
    item.kind = Kind(e, "");
    item.name = Has(e, "name") ? e.attributes.at("name") : item.kind;
    item.position = {Number(e, "x"), Number(e, "y"), Number(e, "z", 0)};
    InArena(e, w, item.position.x, item.position.y);
    w.items.push_back(item);
  }

  std::string shown;
  // Held by reference, so the caller's list must outlive the Reader.
  const std::vector<std::string>& kinds;
  std::vector<ElementInfo> info;
  // Index of the scan entry that the next call of Take will use.
  std::size_t next = 0;
};

std::string ReadText(const std::string& path, const std::string& shown) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw WorldError(shown + ": cannot open the world file");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// `path` and `text` must hold the same document: the tree comes from the first and the lines from
// the second, and nothing but position links them.
World Parse(const std::string& path, const std::string& text, const std::string& shown,
            const std::vector<std::string>& kinds) {
  DataNode root;
  try {
    root = DataNode(path);
  } catch (const Exception& e) {
    // Parsing errors carry the line of the XML text; a missing file has none.
    if (e.file == "<string>") throw WorldError(shown + ":" + e.line + ": " + e.message);
    throw WorldError(shown + ": " + e.message);
  }
  Scan scan = ScanElements(text);
  if (scan.tooDeepLine != 0)
    throw WorldError(shown + ":" + std::to_string(scan.tooDeepLine) +
                     ": elements nested more than " + std::to_string(kDeepestNesting) +
                     " levels deep; a world needs three (world, player, waypoint)");
  return Reader(shown, kinds, std::move(scan.elements)).Read(root);
}

} // namespace

World LoadWorldFile(const std::string& path, const std::string& shownName,
                    const std::vector<std::string>& kinds) {
  // Reading first means that a file that cannot be opened is reported by ReadText's message.
  std::string text = ReadText(path, shownName);
  return Parse(path, text, shownName, kinds);
}

World LoadWorldText(const std::string& text, const std::string& shownName,
                    const std::vector<std::string>& kinds) {
  // The data tree reads files only; an anonymous in-memory file serves it the text.
  int fd = memfd_create("zelk-world", MFD_CLOEXEC);
  if (fd < 0) throw WorldError(shownName + ": cannot hold the world text in memory");
  // Closes the descriptor on return and on a throw alike. It must stay open until Parse is done,
  // as the path below exists only while it is.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than asked, so the loop continues from what was stored.
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) throw WorldError(shownName + ": cannot hold the world text in memory");
    done += static_cast<std::size_t>(n);
  }
  // On Linux, opening this path gives a new file description that starts at offset 0, so no seek
  // back is needed after the writes.
  return Parse("/proc/self/fd/" + std::to_string(fd), text, shownName, kinds);
}

const std::string& DefaultWorldText() {
  // sizeof gives the text's length only while kDefaultWorldText is an array; for a pointer it
  // would be the pointer's size. The string is built once, on the first call, so the returned
  // reference stays valid for later callers.
  static const std::string text(kDefaultWorldText, sizeof(kDefaultWorldText) - 1);
  return text;
}

}} // namespace zelk::sim
