// A grid over a world's ranges: where a sweep over seeds draws each range's number at
// random, a grid takes each range at evenly spaced points (the middles of N equal parts)
// and gives every combination a world file of its own, with plain numbers in place of
// the ranges.  The seeds then vary what the grid leaves alone (nothing, today: every
// range is on the grid), and the sweep runs each point of the grid with each seed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zelk { namespace sim {

// The most worlds that one grid makes.
constexpr std::size_t kLargestGrid = 10000;

struct GridPoint {
  std::string file;           // its world file
  std::vector<double> values; // one a range, in the order of Grid::ranges
};

struct Grid {
  std::vector<std::string> ranges; // "<animat> x (line 7): 900..1500"
  std::vector<GridPoint> points;
};

// Reads the world file `world`, takes each of its ranges at `steps` points and writes
// one world file a combination into `folder` (made when missing; "0001.xml" onwards,
// each whole or not at all).  Throws WorldError for a world that cannot be read, has no
// ranges, or would make more than kLargestGrid worlds.
Grid WriteGrid(const std::string& world, std::size_t steps, const std::string& folder);

// The grid's legend: each point's file and the number that each range takes there.
std::string GridTable(const Grid& grid);

// One point's line of the legend, without its line end: "<file>  [1] 350  [2] 60".
std::string GridPointLabel(const GridPoint& point);

}} // namespace zelk::sim
