// The run's messages in the widely used scene schemas that robotics viewers draw: scene
// updates of entities made of cubes, spheres, lines and texts, transforms between frames,
// log lines; with the JSON Schema of each, as a file of JSON messages carries it.  Field
// names are those of the published schemas; these build only what the run needs.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace zelk { namespace mcap {

using Json = nlohmann::ordered_json;

// The schema names that viewers recognise, and the JSON Schema text of each.
constexpr const char* kSceneUpdate = "foxglove.SceneUpdate";
constexpr const char* kFrameTransform = "foxglove.FrameTransform";
constexpr const char* kLog = "foxglove.Log";
std::string SceneUpdateSchema();
std::string FrameTransformSchema();
std::string LogSchema();

// The levels of a log line.
enum class LogLevel : uint8_t {
  Unknown = 0,
  Debug = 1,
  Info = 2,
  Warning = 3,
  Error = 4,
  Fatal = 5
};

struct Colour {
  double r = 0, g = 0, b = 0, a = 1;
};
// "#rrggbb", or `otherwise` when the text is not one.
Colour ParseColour(const std::string& text, Colour otherwise);

struct Point {
  double x = 0, y = 0, z = 0;
};

Json Time(uint64_t nanoseconds);
// A position, turned `yaw` radians counter-clockwise about z.
Json Pose(Point at, double yaw = 0);
Json ColourJson(Colour c);

// An entity with no primitives yet, in `frame`, until it is replaced.
Json Entity(uint64_t time, const std::string& frame, const std::string& id);
// Primitives to add to an entity's "cubes", "spheres", "lines" and "texts".
Json Cube(Point centre, Point size, Colour colour, double yaw = 0);
Json Sphere(Point centre, double diameter, Colour colour);
// Line segments, two points each, `thickness` in pixels.
Json LineList(const Json& points, Colour colour, double thickness);
Json Text(Point at, const std::string& text, Colour colour, double pixels);
Json PointJson(Point p);

Json SceneUpdate(Json entities);
// `child` stands at `at` in `parent`, turned `yaw` radians counter-clockwise about z.
Json FrameTransform(uint64_t time, const std::string& parent, const std::string& child, Point at,
                    double yaw);
Json LogLine(uint64_t time, LogLevel level, const std::string& message, const std::string& name);

}} // namespace zelk::mcap
