// The walls and boxes of a world by cell: a uniform grid of square cells over the arena,
// each listing the obstacles that reach into it, so that collision and sight test the
// obstacles near the body and along a line of sight instead of every one in the world.
//
// Obstacles are numbered in the order in which a scan of the world meets them: the walls
// first (0 to walls - 1), then the boxes.  A wall is listed in every cell that its
// thickness reaches, a box in every cell it covers.  Whatever lies outside the grid
// belongs to the nearest cells at its edge, so a query anywhere gets every obstacle that
// can matter to it: the grid makes the answer quick, never different.
//
// Memory is bounded whatever the world: at most MostCells() cells (a few for each
// obstacle, within fixed bounds), and at most kEntriesPerObstacle listings an obstacle
// on average; the cells grow until both hold.  The work of a query is the obstacles in
// the cells that it looks at.
//
// Things that move (players, items, animats) have a second grid of the same shape, made
// from their positions: each point is listed in the one cell it lies in, numbered in the
// order given, and the grid is listed again as they move; it has at most four cells a
// point (and no fewer than 256).  A query of the points
// answers with every point in a cell that meets its rectangle, so the caller tests the few points
// near it, never all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "world/geometry.h"

namespace zelk { namespace sim {

class SpatialIndex {
public:
  static constexpr std::size_t kEntriesPerObstacle = 16;
  // The most cells for a grid of `obstacles`: 8 for each, no fewer than 65,536 and no
  // more than 4,194,304.
  static std::size_t MostCells(std::size_t obstacles);

  SpatialIndex() = default;
  // A grid over [0, width] x [0, depth] with cells of at least `cell` units.
  SpatialIndex(const std::vector<Wall>& walls, const std::vector<Box>& boxes, double width,
               double depth, double cell);

  // A grid over [0, width] x [0, depth] with cells of at least `cell` units listing the
  // points; ListPoints lists them again, keeping the buffers of the last listing.
  SpatialIndex(const std::vector<Vec2>& points, double width, double depth, double cell);
  void ListPoints(const std::vector<Vec2>& points, double width, double depth, double cell);

  // The obstacles numbered `first` or more that reach a cell meeting the rectangle from
  // `lo` to `hi`, in ascending order, each once.
  void Near(Vec2 lo, Vec2 hi, uint32_t first, std::vector<uint32_t>& out) const;

  // The cells along the segment from a to b, one strip of cells at a time in the order
  // in which the segment passes them.  One walk or Near at a time.
  class Walk {
  public:
    // The next strip's obstacles not handed out before in this walk, in `out`, and in
    // `enter` the fraction of the way from a to b at which the strip begins (no point of
    // the segment in it comes earlier).  False when the strips have run out.
    bool Next(std::vector<uint32_t>& out, double& enter);

  private:
    friend class SpatialIndex;
    Walk(const SpatialIndex& index, Vec2 a, Vec2 b);
    const SpatialIndex& index;
    Vec2 a, b;
    bool xMajor = true, whole = false;
    int strip = 0, last = 0, step = 1;
  };
  Walk Along(Vec2 a, Vec2 b) const { return Walk(*this, a, b); }

  double Cell() const { return cell; }
  int Columns() const { return columns; }
  int Rows() const { return rows; }
  std::size_t Entries() const { return ids.size(); }
  // How many obstacles the queries have handed out since the index was made: the work
  // that they asked of the caller.
  std::size_t Handed() const { return handed; }

private:
  // The smallest cell of at least `cellHint` (doubled as often as it takes) with which a
  // grid over the extent has at most `mostCells` cells; sets the grid's shape.
  void Shape(double width, double depth, double cellHint, std::size_t mostCells);
  int CellOf(double v, int n) const;
  // Strip `s` of the segment a-b widened by `h` across: its cells across, lo to hi,
  // and the fraction of the way at which it begins.
  void StripCells(Vec2 a, Vec2 b, double h, bool xMajor, int s, int& lo, int& hi) const;
  double StripEnter(Vec2 a, Vec2 b, double h, bool xMajor, int s) const;
  // Calls add(column, row) for every cell of the wall or the box.
  template <class Add> void CellsOfWall(const Wall& wall, Add add) const;
  template <class Add> void CellsOfBox(const Box& box, Add add) const;
  // Lists the obstacles in cells of the current size; false when they would take more
  // than `most` listings.
  bool Fill(const std::vector<Wall>& walls, const std::vector<Box>& boxes, std::size_t most);
  // Hands out the obstacles of a cell not yet handed out in this query.
  void Collect(int column, int row, uint32_t first, std::vector<uint32_t>& out) const;
  // The same for the cells of a row from column `from` to `to`.
  void CollectRun(int from, int to, int row, uint32_t first, std::vector<uint32_t>& out) const;
  void BeginQuery() const;

  double cell = 1, margin = 0;
  int columns = 1, rows = 1;
  std::vector<uint32_t> starts{0, 0}; // of each cell's listings in `ids`, and the end
  std::vector<uint32_t> ids;
  std::vector<uint32_t> next;           // where the listing puts each cell's next entry
  bool single = false;                  // every entry listed in one cell only (the points' grid)
  mutable std::vector<uint32_t> stamps; // per obstacle: the query that last handed it out
  mutable uint32_t stamp = 0;
  mutable std::size_t handed = 0;
};

}} // namespace zelk::sim
