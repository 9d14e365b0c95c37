/*
 * Turns one world with ranges into many worlds with plain numbers. The parsed tree is searched for
 * attributes that hold a range, the combinations are counted through, and each is written from a
 * fresh copy of the tree. The tree's fixed search order ties everything together: the r-th range
 * found is the r-th bound, the r-th value of a point and the r-th line of the legend.
 */
#include "batch/grid.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <boost/scoped_array.hpp>

#include "batch/statistics.h"
#include "framework/extensions/input_file.h"
#include "system/atomic_file.h"
#include "world/world_file.h"
#include "world/world_xml.h"

namespace zelk { namespace sim {

namespace {

// A whole text that is one finite number.
bool ParseNumber(const std::string& text, double& value) {
  // strtod skips leading white space by itself, so it has to be refused beforehand.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  // The end pointer rules out trailing text, errno a number out of range, and isfinite the "inf"
  // and "nan" that strtod accepts.
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

// "low..high", low first, as the world file's ranges are written.
bool ParseRange(const std::string& text, double& low, double& high) {
  // The first ".." divides the text, so "0...5" reads as 0 to .5. Equal ends are a range too.
  const std::size_t dots = text.find("..");
  return dots != std::string::npos && ParseNumber(text.substr(0, dots), low) &&
         ParseNumber(text.substr(dots + 2), high) && low <= high;
}

// Every range of the tree, as the attribute values that hold one.
void FindRanges(WorldElement& e, std::vector<std::string*>& values,
                std::vector<std::string>& names) {
  // An element's own attributes come before its children's, and both lists grow together. The
  // pointers lead into the tree itself, so they hold only while its elements and attributes stay
  // where they are.
  for (auto& attribute : e.attributes) {
    double low = 0, high = 0;
    if (!ParseRange(attribute.second, low, high)) continue;
    values.push_back(&attribute.second);
    names.push_back("<" + e.tag + "> " + attribute.first + " (line " + std::to_string(e.line) +
                    "): " + attribute.second);
  }
  for (WorldElement& child : e.children) FindRanges(child, values, names);
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // An XML parser turns a literal tab or line break in an attribute into a space; a character
      // reference survives.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

// The tree as XML again (its text and comments were not kept, and no world needs them).
void Write(const WorldElement& e, int depth, std::string& out) {
  out += std::string(std::size_t(2 * depth), ' ') + "<" + e.tag;
  for (const auto& attribute : e.attributes)
    out += " " + attribute.first + "=\"" + Escaped(attribute.second) + "\"";
  if (e.children.empty()) {
    out += "/>\n";
    return;
  }
  out += ">\n";
  for (const WorldElement& child : e.children) Write(child, depth + 1, out);
  out += std::string(std::size_t(2 * depth), ' ') + "</" + e.tag + ">\n";
}

std::string Number(double value) {
  char text[40];
  // Seventeen significant digits are enough for a double to be read back exactly.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

} // namespace

Grid WriteGrid(const std::string& world, std::size_t steps, const std::string& folder) {
  boost::scoped_array<char> buffer;
  int32_t length = 0;
  const files::FileResult read = files::ReadWholeFile(world, buffer, length, kLargestWorldFile);
  if (!read.Ok()) throw WorldError(world + ": the world file " + read.Describe());
  WorldElement root = ParseWorldXml(buffer.get(), std::size_t(length), world);
  std::vector<std::string*> values;
  Grid grid;
  FindRanges(root, values, grid.ranges);
  if (values.empty()) throw WorldError(world + ": the world has no ranges to make a grid of");
  std::vector<std::pair<double, double>> bounds;
  std::size_t count = 1;
  for (std::string* value : values) {
    double low = 0, high = 0;
    ParseRange(*value, low, high);
    bounds.emplace_back(low, high);
    // Dividing keeps the product from overflowing before it is tested. With 10 steps the quotient
    // is 1000, so a fourth range passes (10000 worlds) and a fifth throws.
    if (count > kLargestGrid / steps)
      throw WorldError(world + ": " + std::to_string(values.size()) + " ranges at " +
                       std::to_string(steps) + " steps make more than " +
                       std::to_string(kLargestGrid) + " worlds");
    count *= steps;
  }
  // The checks of the world come first, so a refused world creates no folder.
  std::filesystem::create_directories(folder);
  for (std::size_t index = 0; index < count; ++index) {
    GridPoint point;
    std::size_t rest = index;
    for (std::size_t r = 0; r < values.size(); ++r) {
      // The index is read as a number in base `steps`, the first range being its lowest digit:
      // with 3 steps and two ranges, index 5 gives steps 2 and 1.
      const std::size_t step = rest % steps;
      rest /= steps;
      const auto [low, high] = bounds[r];
      // The middle of the step's part: 900..1500 at 3 steps gives 1000, 1200 and 1400.
      point.values.push_back(low + (double(step) + 0.5) * (high - low) / double(steps));
    }
    // The root keeps its range texts, so each copy can be searched afresh and yields the same
    // ranges in the same order.
    WorldElement copy = root;
    std::vector<std::string*> places;
    std::vector<std::string> unused;
    FindRanges(copy, places, unused);
    for (std::size_t r = 0; r < places.size(); ++r) *places[r] = Number(point.values[r]);
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    Write(copy, 0, text);
    char name[32];
    std::snprintf(name, sizeof name, "%04zu.xml", index + 1);
    point.file = (std::filesystem::path(folder) / name).string();
    AtomicFile out(point.file);
    // A failure ends the whole grid, but the files of earlier points stay in the folder.
    if (!out.Open() || !out.Write(text) || !out.Commit())
      throw WorldError(point.file + ": " + out.Error());
    grid.points.push_back(std::move(point));
  }
  return grid;
}

std::string GridTable(const Grid& grid) {
  std::string text = "grid of " + std::to_string(grid.points.size()) + " worlds over:\n";
  for (std::size_t r = 0; r < grid.ranges.size(); ++r)
    text += "  [" + std::to_string(r + 1) + "] " + grid.ranges[r] + "\n";
  for (const GridPoint& point : grid.points) text += GridPointLabel(point) + "\n";
  return text;
}

std::string GridPointLabel(const GridPoint& point) {
  std::string label = point.file;
  for (std::size_t r = 0; r < point.values.size(); ++r)
    label += "  [" + std::to_string(r + 1) + "] " + FormatNumber(point.values[r]);
  return label;
}

}} // namespace zelk::sim
