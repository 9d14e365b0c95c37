// The world: a flat arena with walls and boxes, the animats, players walking their
// routes and items lying about.  Positions are world x/y (y to the left of +x)
// and z up; a heading is degrees counter-clockwise from +x.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "world/geometry.h"
#include "world/spatial_index.h"

namespace zelk { namespace sim {

struct Point3 {
  double x = 0, y = 0, z = 0;
};

// Where an animat's brain comes from.  An empty library takes the command line's brain
// (--brain, or the QuorlBrain beside the program) with its module and directory; beside a
// library, an empty module is kBrainModule's and an empty directory the command line's.
struct BrainSpec {
  std::string library;   // the brain's component library
  std::string module;    // the module name it is served under
  std::string directory; // the "directory" of its Init(data, parent)
  bool operator==(const BrainSpec& o) const {
    return library == o.library && module == o.module && directory == o.directory;
  }
};

struct AnimatSpec {
  std::string name = "animat";
  std::string kind = "animat"; // what the other animats perceive it as
  std::string colour;          // "#rrggbb" for the replay; empty: the replay picks one
  BrainSpec brain;
  Vec2 position{200, 200};
  double heading = 0; // degrees counter-clockwise from +x
  double radius = 16;
  double speed = 30;  // world units per step
  double range = 800; // how far it sees
  double fov = 120;   // full angle of view, degrees
};

struct Player {
  std::string name;
  std::string kind = "player";
  std::string colour;        // "#rrggbb" for the replay; empty: the replay picks one
  double speed = 10;         // world units per tick
  bool loop = true;          // back to the first waypoint after the last
  int delay = 0;             // ticks before it starts walking
  std::vector<Point3> route; // at least one waypoint; it starts on the first
  // Where it is now.
  Point3 position;
  double heading = 0;
  std::size_t target = 0; // index of the waypoint it walks to
};

struct Item {
  std::string name;
  std::string kind;
  Point3 position;
};

// What one step of the body achieved.
struct StepResult {
  Vec2 moved;            // displacement actually made
  bool collided = false; // stopped or deflected by an obstacle
};

// What the replay calls one of the brain's debug drawing styles, and how it draws it.
struct DebugStyle {
  int code = 0;
  std::string name;
  std::string colour; // "#rrggbb"; empty: the replay picks one
};

// Whether `text` is a colour as the replay takes one: "#" and six hexadecimal digits.
bool IsColour(const std::string& text);

struct World {
  std::string name = "world";
  double width = 2000, depth = 1500; // the arena spans [0, width] x [0, depth]
  int ticks = 300;                   // the run's length unless the command line says
  std::vector<Wall> walls;           // the four boundary walls come first
  std::vector<Box> boxes;
  std::vector<AnimatSpec> animats{AnimatSpec()}; // at least one, in the world file's order
  std::vector<Player> players;
  std::vector<Item> items;
  std::vector<DebugStyle> styles;

  // Puts the four walls along the arena's edges in front of the other walls.
  void AddBoundary(double thickness = 16);
  // The walls and boxes by cell, with cells about twice the size of the largest animat and
  // its step: a step looks at one to four cells, and a line of sight crosses half as many
  // strips of cells as it would with cells of one step, which is most of a herd's tick.
  // Made when first asked for and again when walls or boxes were added since; a wall or
  // box is not changed in place once the world is in use.
  const SpatialIndex& Obstacles() const;
  // Moves a circle from `from` by `delta`, pushing it out of walls and boxes as it
  // goes, so that it slides along them.
  StepResult Sweep(Vec2 from, Vec2 delta, double radius, Vec2& to) const;
  // True when no wall or box stands between the two points.
  bool LineOfSight(Vec2 from, Vec2 to) const;
  // The numbers of the walls and boxes (walls first, then boxes, as the index numbers
  // them) that come into the rectangle from lo to hi, a wall with its thickness, in
  // ascending order.
  void ObstaclesIn(Vec2 lo, Vec2 hi, std::vector<uint32_t>& out) const;
  // Whether the wall or box numbered `id` stands between the two points (LineOfSight's
  // test of one), and the bounds of what of it blocks sight: a wall's centre line, a box.
  bool Blocks(uint32_t id, Vec2 from, Vec2 to) const;
  void SightBounds(uint32_t id, Vec2& lo, Vec2& hi) const;
  // Distance from `from` along the unit direction to the first obstacle, or `limit`.
  double FreeDistance(Vec2 from, Vec2 dir, double limit) const;
  // Walks every player one tick along its route.
  void StepPlayers();
  // How many times StepPlayers has walked them.
  long playerWalks = 0;

private:
  // The test of the wall or box numbered `id` as the index numbers them.
  bool Pushes(uint32_t id, Vec2 centre, double radius, Vec2& push) const;
  double Ray(uint32_t id, Vec2 from, Vec2 dir) const;
  // A world of this many walls and boxes or fewer has its sight lines and its steps'
  // ways tested against every one: fewer tests than the cells that the index would visit,
  // and the same answers.
  static constexpr std::size_t kScanned = 16;
  uint32_t Count() const { return static_cast<uint32_t>(walls.size() + boxes.size()); }
  bool Few() const { return walls.size() + boxes.size() <= kScanned; }
  // Whether the wall or box numbered `id` comes into the rectangle from lo to hi.
  bool Reaches(uint32_t id, Vec2 lo, Vec2 hi) const;
  // True when no wall or box comes within `radius` of the way from `from` to `to` (with
  // room for rounding), so that no substep of a step along it is pushed.
  bool ClearWay(Vec2 from, Vec2 to, double radius) const;

  mutable SpatialIndex index;
  mutable std::size_t indexedWalls = 0, indexedBoxes = 0;
  mutable bool indexed = false;
  mutable std::vector<uint32_t> nearby; // the obstacles of the query at hand
};

// One tick of walking along a route: moves `player` by up to its speed, passing
// waypoints as it reaches them.
void StepAlongRoute(Player& player);

}} // namespace zelk::sim
