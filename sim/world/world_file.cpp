#include "world/world_file.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include <boost/lexical_cast.hpp>

#include <zelk/taxonomy.h>

#include "default_world.h" // generated: kDefaultWorldText
#include "framework/extensions/input_file.h"
#include "framework/extensions/shortened.h"
#include "world/element_reader.h"
#include "world/seeded.h"

namespace zelk { namespace sim {

namespace {

class WorldReader {
public:
  // `folder`: where the world file lies, for the paths it gives; empty: the working
  // directory.
  WorldReader(const std::string& shown, const std::vector<std::string>& kinds,
              std::optional<uint64_t> seed, std::string folder)
      : shown(shown),
        kinds(kinds),
        known(kinds.begin(), kinds.end()),
        seed(seed),
        folder(std::move(folder)) {}

  World Read(const WorldElement& root);

private:
  // One kind of element below <world>, and how it is read.
  struct Kind {
    const char* tag;
    void (WorldReader::*read)(ElementReader& e, World& w);
    bool once;   // at most one in every world
    bool needed; // at least one in every world
  };
  static const Kind kKinds[];

  void CheckElements(const ElementReader& world) const;

  // The stream of the entity of `kind` named `name`: the seed's, for the how-manieth
  // entity of that kind and name it is.  Only asked for with a seed.
  // The entity's stream; none without a seed, where ranges take their midpoints (and
  // making a stream, its engine seeded, would be a good part of reading the world).
  std::optional<SeedStream> Stream(EntityStream kind, const std::string& name) {
    const uint32_t occurrence = streams[{static_cast<uint32_t>(kind), name}]++;
    if (!seed) return std::nullopt;
    return SeedStream(*seed, kind, name, occurrence);
  }

  void InArena(const ElementReader& e, const World& w, double x, double y) const {
    if (x < 0 || x > w.width || y < 0 || y > w.depth)
      e.Fail(e.Tag() + " lies outside the arena (" + Fmt(x) + ", " + Fmt(y) + ")");
  }
  std::string EntityKind(ElementReader& e, const std::string& fallback) const {
    std::string kind = e.Text("kind", fallback);
    if (!kinds.empty() && known.count(kind) == 0)
      e.Fail(e.Tag() + " kind '" + Shortened(kind) +
             "' is not in zelk/Entity.xml (known kinds: " + List(kinds) + ")");
    return kind;
  }

  void ReadArena(ElementReader& e, World& w) {
    e.NoChildren();
    w.width = e.Positive("width", w.width);
    w.depth = e.Positive("depth", w.depth);
    for (const auto& [name, size] :
         {std::pair<const char*, double>{"width", w.width}, {"depth", w.depth}})
      if (size < kSmallestArena)
        e.Fail(e.Tag() + " " + name + " must be at least " + Fmt(kSmallestArena) +
               ", the smallest arena that the replay page draws");
    w.AddBoundary(e.NotNegative("wall", 16));
  }
  void ReadWall(ElementReader& e, World& w) {
    e.NoChildren();
    Wall wall{{e.Coordinate("x1"), e.Coordinate("y1")},
              {e.Coordinate("x2"), e.Coordinate("y2")},
              e.NotNegative("thickness", 16)};
    if ((wall.b - wall.a).Length() <= 0)
      e.Fail("<wall> has no length: both ends are the same point");
    w.walls.push_back(wall);
  }
  void ReadBox(ElementReader& e, World& w) {
    e.NoChildren();
    const double x1 = e.Coordinate("x1"), y1 = e.Coordinate("y1");
    const double x2 = e.Coordinate("x2"), y2 = e.Coordinate("y2");
    Box box{{std::min(x1, x2), std::min(y1, y2)},
            {std::max(x1, x2), std::max(y1, y2)},
            e.Positive("height", 64)};
    if (box.min.x == box.max.x || box.min.y == box.max.y)
      e.Fail("<box> is flat: it needs a width and a depth");
    w.boxes.push_back(box);
  }
  void ReadAnimat(ElementReader& e, World& w) {
    e.NoChildren();
    AnimatSpec a;
    const std::size_t number = w.animats.size() + 1;
    a.name = e.Text("name", animatElements == 1 ? a.name : "animat " + std::to_string(number));
    if (a.name.empty()) e.Fail("<animat> name must not be empty");
    if (!animatNames.insert(a.name).second)
      e.Fail("a second <animat> named '" + Shortened(a.name) + "'");
    // The kind matters only where another animat perceives it.
    if (e.Has("kind") || animatElements > 1) a.kind = EntityKind(e, a.kind);
    a.colour = e.Colour("colour");
    ReadBrain(e, a.brain);
    std::optional<SeedStream> draws = Stream(EntityStream::Animat, a.name);
    e.Draw(draws ? &*draws : nullptr);
    a.position = {e.Varied("x"), e.Varied("y")};
    a.heading = WrapDegrees(e.Varied("heading", 0));
    a.radius = e.Positive("radius", a.radius, 1000);
    a.speed = e.Positive("speed", a.speed, 1000);
    a.range = e.Positive("range", a.range);
    a.fov = e.Positive("fov", a.fov, 360);
    InArena(e, w, a.position.x, a.position.y);
    Vec2 push;
    for (const Wall& wall : w.walls)
      if (Penetration(a.position, a.radius, wall, push)) e.Fail("<animat> starts inside a wall");
    for (const Box& box : w.boxes)
      if (Penetration(a.position, a.radius, box, push)) e.Fail("<animat> starts inside a box");
    Place(e, w, a);
    w.animats.push_back(a);
    animatLines.push_back(e.e.line);
  }
  // Refuses `a` where it overlaps an animat before it, and keeps its place.  Each animat
  // is kept in the cells that its circle's box covers, a large one in a list of its own,
  // so that a herd's check takes a few looks an animat, not one at every other.
  void Place(const ElementReader& e, const World& w, const AnimatSpec& a) {
    const auto overlaps = [&](std::size_t k) {
      const AnimatSpec& other = w.animats[k];
      if ((other.position - a.position).Length() < other.radius + a.radius)
        e.Fail("<animat> '" + Shortened(a.name) + "' starts overlapping <animat> '" +
               Shortened(other.name) + "' (line " + std::to_string(animatLines[k]) + ")");
    };
    for (std::size_t k : largeAnimats) overlaps(k);
    const bool large = a.radius > kLargeAnimat;
    // Inside the arena, so that the cells' numbers are small.
    const auto cell = [](double v) { return static_cast<int64_t>(std::floor(v / kAnimatCell)); };
    const int64_t x0 = cell(a.position.x - a.radius), x1 = cell(a.position.x + a.radius);
    const int64_t y0 = cell(a.position.y - a.radius), y1 = cell(a.position.y + a.radius);
    for (int64_t x = x0; x <= x1; ++x)
      for (int64_t y = y0; y <= y1; ++y) {
        const uint64_t key = (static_cast<uint64_t>(x) << 32) ^ static_cast<uint32_t>(y);
        const auto here = animatCells.find(key);
        if (here != animatCells.end())
          for (std::size_t k : here->second) overlaps(k);
        if (!large) animatCells[key].push_back(w.animats.size());
      }
    if (large) largeAnimats.push_back(w.animats.size());
  }
  // The brain an animat names: its library, found from the world file's folder, its module
  // and its directory; none named, the command line's.
  void ReadBrain(ElementReader& e, BrainSpec& brain) const {
    const bool named = e.Has("library");
    brain.library = e.Text("library", "");
    brain.module = e.Text("module", "");
    brain.directory = e.Text("directory", "");
    if (!named) {
      if (!brain.module.empty() || !brain.directory.empty())
        e.Fail("<animat> names a module or a directory but no library");
      return;
    }
    brain.library = Beside(brain.library);
    std::error_code error;
    if (brain.library.empty() || !std::filesystem::is_regular_file(brain.library, error))
      e.Fail("<animat> library '" + Shortened(e.Text("library", "")) +
             "' is no brain library: no such file");
    if (!brain.directory.empty()) brain.directory = Beside(brain.directory);
  }
  // A path as the world file gives it, relative ones taken from the file's folder.
  std::string Beside(const std::string& path) const {
    if (path.empty() || folder.empty() || std::filesystem::path(path).is_absolute()) return path;
    return (std::filesystem::path(folder) / path).lexically_normal().string();
  }
  void ReadPlayer(ElementReader& e, World& w) {
    Player p;
    p.name = e.Text("name", "player " + std::to_string(w.players.size() + 1));
    p.kind = EntityKind(e, p.kind);
    p.colour = e.Colour("colour");
    std::optional<SeedStream> draws = Stream(EntityStream::Player, p.name);
    e.Draw(draws ? &*draws : nullptr);
    p.speed = e.Varied("speed", p.speed);
    if (p.speed < 0) e.Fail(e.Tag() + " speed must not be negative");
    if (p.speed > 1e6) e.Fail(e.Tag() + " speed must be at most " + Fmt(1e6));
    p.loop = e.Flag("loop", p.loop);
    p.delay = e.Integer("delay", p.delay, 0, 100000000);
    for (const WorldElement& child : e.e.children) {
      ElementReader wp(child, shown);
      if (child.tag != "waypoint")
        wp.Fail("unknown element " + wp.Tag() + " in <player> (expected waypoint)");
      wp.NoChildren();
      wp.Draw(draws ? &*draws : nullptr); // a route's points draw from their player's stream
      const Point3 at{wp.Varied("x"), wp.Varied("y"), wp.Within("z", wp.Varied("z", 0))};
      wp.Finish();
      InArena(wp, w, at.x, at.y);
      p.route.push_back(at);
    }
    if (p.route.empty()) e.Fail("<player> '" + Shortened(p.name) + "' has no <waypoint>");
    p.position = p.route[0];
    p.target = p.route.size() > 1 ? 1 : 0;
    w.players.push_back(p);
  }
  void ReadItem(ElementReader& e, World& w) {
    e.NoChildren();
    if (!e.Has("kind")) e.Fail("<item> needs the attribute 'kind'");
    Item item;
    item.kind = EntityKind(e, "");
    item.name = e.Text("name", item.kind);
    std::optional<SeedStream> draws = Stream(EntityStream::Item, item.name);
    e.Draw(draws ? &*draws : nullptr);
    item.position = {e.Varied("x"), e.Varied("y"), e.Within("z", e.Varied("z", 0))};
    InArena(e, w, item.position.x, item.position.y);
    w.items.push_back(item);
  }

  void ReadStyle(ElementReader& e, World& w) {
    e.NoChildren();
    if (!e.Has("code")) e.Fail("<style> needs the attribute 'code'");
    DebugStyle style;
    style.code = e.Integer("code", 0, std::numeric_limits<int32_t>::min(),
                           std::numeric_limits<int32_t>::max());
    style.name = e.Text("name", "style " + std::to_string(style.code));
    style.colour = e.Colour("colour");
    if (!styleCodes.insert(style.code).second)
      e.Fail("a second <style> for code " + std::to_string(style.code));
    w.styles.push_back(style);
  }

  const std::string& shown;
  const std::vector<std::string>& kinds;       // in the taxonomy's order, for messages
  const std::unordered_set<std::string> known; // the same, to look a kind up
  std::unordered_set<int32_t> styleCodes;
  std::optional<uint64_t> seed;
  std::map<std::pair<uint32_t, std::string>, uint32_t> streams; // entities by kind and name
  std::string folder;
  std::size_t animatElements = 0; // in the file
  std::vector<int> animatLines;   // of those read, in order
  std::unordered_set<std::string> animatNames;
  // Where the animats read so far stand (Place): by cell, and the large ones.
  static constexpr double kAnimatCell = 64, kLargeAnimat = 256;
  std::unordered_map<uint64_t, std::vector<std::size_t>> animatCells;
  std::vector<std::size_t> largeAnimats;
};

// In reading order: walls and boxes before the animat, which must not start inside one.
const WorldReader::Kind WorldReader::kKinds[] = {
    {"arena", &WorldReader::ReadArena, true, true},
    {"wall", &WorldReader::ReadWall, false, false},
    {"box", &WorldReader::ReadBox, false, false},
    {"animat", &WorldReader::ReadAnimat, false, true},
    {"player", &WorldReader::ReadPlayer, false, false},
    {"item", &WorldReader::ReadItem, false, false},
    {"style", &WorldReader::ReadStyle, false, false},
};

World WorldReader::Read(const WorldElement& root) {
  ElementReader world(root, shown);
  if (root.tag != "world") world.Fail("the root element must be <world>, not " + world.Tag());
  World w;
  w.name = world.Text("name", w.name);
  w.ticks = world.Integer("ticks", w.ticks, 1, 100000000);
  world.Finish();
  CheckElements(world);
  w.animats.clear(); // the file's, in its order
  animatElements = static_cast<std::size_t>(
      std::count_if(root.children.begin(), root.children.end(),
                    [](const WorldElement& e) { return e.tag == "animat"; }));
  // The elements are read in the order of the table, whatever their order in the
  // file: the arena first, since everything else is checked against it.
  for (const Kind& kind : kKinds)
    for (const WorldElement& e : root.children)
      if (e.tag == kind.tag) {
        ElementReader element(e, shown);
        (this->*kind.read)(element, w);
        element.Finish();
      }
  return w;
}

// Every element below <world> is of a known kind, those that a world has one of stand
// there once, and those that it needs at least once.
void WorldReader::CheckElements(const ElementReader& world) const {
  const std::vector<WorldElement>& elements = world.e.children;
  std::vector<const Kind*> seen;
  for (const WorldElement& e : elements) {
    const Kind* kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                    [&](const Kind& k) { return e.tag == k.tag; });
    if (kind == std::end(kKinds)) {
      std::vector<std::string> known;
      for (const Kind& k : kKinds) known.emplace_back(k.tag);
      world.FailAt(e, "unknown element <" + Shortened(e.tag) + "> (expected " + List(known) + ")");
    }
    const bool again = std::find(seen.begin(), seen.end(), kind) != seen.end();
    if (again && kind->once) world.FailAt(e, "a second <" + e.tag + ">; a world has one");
    if (!again) seen.push_back(kind);
  }
  for (const Kind& kind : kKinds)
    if (kind.needed && std::find(seen.begin(), seen.end(), &kind) == seen.end())
      world.Fail("<world> has no <" + std::string(kind.tag) + ">");
}

World Read(const char* text, std::size_t length, const std::string& shownName,
           const std::vector<std::string>& kinds, std::optional<uint64_t> seed,
           const std::string& folder) {
  const WorldElement root = ParseWorldXml(text, length, shownName);
  return WorldReader(shownName, kinds, seed, folder).Read(root);
}

} // namespace

std::vector<std::string> TaxonomyKinds() {
  std::vector<std::string> kinds;
  kinds.reserve(entityTaxonomy.entries.size());
  for (const TaxonomyEntry& e : entityTaxonomy.entries) kinds.push_back(e.name);
  return kinds;
}

World LoadWorldFile(const std::string& path, const std::string& shownName,
                    const std::vector<std::string>& kinds, std::optional<uint64_t> seed) {
  boost::scoped_array<char> buffer;
  int32_t length = 0;
  const zelk::files::FileResult read =
      zelk::files::ReadWholeFile(path, buffer, length, kLargestWorldFile);
  if (read.status == zelk::files::FileStatus::kTooLarge)
    throw WorldError(shownName + ": the world file is too large (a world file holds at most " +
                     std::to_string(kLargestWorldFile >> 20) + " MiB)");
  if (!read.Ok()) throw WorldError(shownName + ": the world file " + read.Describe());
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  const std::string folder = error ? std::string() : absolute.parent_path().string();
  return Read(buffer.get(), static_cast<std::size_t>(length), shownName, kinds, seed, folder);
}

World LoadWorldText(const std::string& text, const std::string& shownName,
                    const std::vector<std::string>& kinds, std::optional<uint64_t> seed) {
  return Read(text.data(), text.size(), shownName, kinds, seed, "");
}

const std::string& DefaultWorldText() {
  static const std::string text(kDefaultWorldText, sizeof(kDefaultWorldText) - 1);
  return text;
}

}} // namespace zelk::sim
