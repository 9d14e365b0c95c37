// What the bodies of one world perceive and meet, kept once for all of them: a record
// for every player, item and animat, numbered players first, then items, then animats,
// each in world order (the numbers that vision hands out and the frames keep), and the
// things found by cell, so that vision and a step look at the few things near a body
// instead of at every one.
//
// The grid lists where each thing stood when it was listed (SpatialIndex's points).  A
// body that moves says where it now stands (Moved), the players' walks are noticed by
// the world's count of them, and every query reaches farther by the longest way that
// anything has gone since the listing, so an answer never misses a thing that has moved
// into its rectangle.  The grid is listed again once that reach passes a quarter of a
// cell: every few ticks of a run in which everything moves, each listing costing what the
// things do.  A world of few things is scanned instead, which costs less than the cells.
//
// Memory is the world's, not the bodies': a record a thing, a pointer and a position a
// body, a few cells a thing.  The crowd keeps where each body stands beside its record,
// so that a look reads the few bodies near it from one array instead of from the bodies
// themselves, each far from the others in memory: a body tells it with every change (its
// BeginTick and its EndTick), and a position set by hand must be told with Moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <zelk/taxonomy.h>

#include "world/geometry.h"
#include "world/sight.h"
#include "world/spatial_index.h"
#include "world/world.h"

namespace zelk { namespace sim {

class Body;

// The record behind every perceived entity pointer: it begins with the Entity.
struct PerceivedRecord {
  Entity entity;
  uint32_t index; // the thing's number
};

class Crowd {
public:
  // A crowd of the world's players and items; kinds come from entityTaxonomy.  The world
  // outlives the crowd.
  explicit Crowd(const World& world);
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  // The bodies of every animat of the world, in world order: a record for each, and
  // their positions from now on.  Not owned; they outlive the crowd's use.
  void Join(const std::vector<const Body*>& bodies);
  const std::vector<const Body*>& Bodies() const { return bodies; }

  // Every record, by number.
  const std::vector<PerceivedRecord>& Records() const { return records; }
  // The number of the world's first animat (the players' and items' count).
  uint32_t FirstAnimat() const { return firstAnimat; }
  // Where the thing numbered `index` stands now.
  Point3 PositionOf(uint32_t index) const;
  // The largest radius of the world's animats.
  double LargestRadius() const { return largestRadius; }

  // The thing numbered `index` stands at `at` now.
  void Moved(uint32_t index, const Point3& at);
  // The numbers, `first` or more, of the things that may stand in the rectangle from lo
  // to hi, in ascending order: every one that does, and some near it.
  void Near(Vec2 lo, Vec2 hi, uint32_t first, std::vector<uint32_t>& out);
  // How many numbers the queries of the grid have handed out: the work that they asked
  // of their callers (a scan hands out none).
  std::size_t Handed() const { return grid.Handed(); }

  // A world of this many things or fewer is scanned.
  static constexpr std::size_t kScanned = 16;

  // The walls and boxes of the look at hand: one look at a time, whichever body it is.
  Sight& Look() { return look; }
  // What Near gave for the look or the step at hand, held for the bodies of the world,
  // one call at a time, instead of in a buffer of each body's that goes cold between
  // its ticks.
  std::vector<uint32_t>& Nearby() { return nearby; }

private:
  // Lists every thing where it stands, and forgets how far anything had gone.
  void List();
  // The players' walks since the listing taken into the reach.
  void CatchUpPlayers();

  const World& world;
  std::vector<PerceivedRecord> records;
  std::vector<const Body*> bodies;
  std::vector<Point3> standing; // where each body stands, as it last told
  uint32_t firstAnimat = 0;
  double largestRadius = 0;

  SpatialIndex grid;
  std::vector<Vec2> listed; // where the listing placed each thing; empty before it
  double cell = 1;          // the grid's cells: about a quarter of the mean sight
  double slack = 0;         // the longest way a thing has gone since the listing
  long walks = -1;          // the world's count of the players' walks at the listing
  Sight look;
  std::vector<uint32_t> nearby;
};

}} // namespace zelk::sim
