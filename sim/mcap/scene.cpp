/*
 * Builds the JSON values for scene updates, frame transforms and log lines, and the JSON Schema
 * texts that describe them. The schema functions nest small helpers and return finished text,
 * while the builders return Json values for the caller to combine: primitives go into the arrays
 * of an Entity, and entities into a SceneUpdate. Field names and enum numbers appear both in a
 * schema and in its builder, so a change to one needs the same change in the other.
 */
#include "mcap/scene.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

namespace zelk { namespace mcap {

namespace {

// Positions and sizes to a thousandth, turns and colours to a millionth: finer than any
// viewer shows, and the messages stay short.  No NaN (JSON has none) and no "-0".
double Rounded(double v, double scale) {
  if (!std::isfinite(v)) return 0;
  // At this size a double has hardly any fraction bits left; the test also catches a product that
  // overflowed to infinity, and v is returned unchanged.
  if (std::fabs(v) * scale >= 1e15) return v; // no fraction left to round
  const double r = std::round(v * scale) / scale;
  // At scale 1e3, -0.0004 rounds to -0, which compares equal to 0 and is replaced by a plain 0.
  return r == 0 ? 0.0 : r;
}
double Length(double v) { return Rounded(v, 1e3); }
double Fraction(double v) { return Rounded(v, 1e6); }

// ---- JSON Schema pieces.
Json Object(Json properties) { return {{"type", "object"}, {"properties", std::move(properties)}}; }
Json Number() { return {{"type", "number"}}; }
Json Integer() { return {{"type", "integer"}}; }
Json String() { return {{"type", "string"}}; }
Json Boolean() { return {{"type", "boolean"}}; }
Json ArrayOf(Json items) { return {{"type", "array"}, {"items", std::move(items)}}; }
// Copies the schema's keys behind the title; the ordered Json keeps insertion order, so the title
// comes first in the text.
Json Titled(const char* title, Json schema) {
  Json titled = {{"title", title}};
  for (auto& [key, value] : schema.items()) titled[key] = value;
  return titled;
}
Json Xyz(const char* title) {
  return Titled(title, Object({{"x", Number()}, {"y", Number()}, {"z", Number()}}));
}
Json TimeSchema() { return Titled("time", Object({{"sec", Integer()}, {"nsec", Integer()}})); }
Json PoseSchema() {
  return Titled(
      "foxglove.Pose",
      Object({{"position", Xyz("foxglove.Vector3")},
              {"orientation", Titled("foxglove.Quaternion", Object({{"x", Number()},
                                                                    {"y", Number()},
                                                                    {"z", Number()},
                                                                    {"w", Number()}}))}}));
}
Json ColourSchema() {
  return Titled("foxglove.Color",
                Object({{"r", Number()}, {"g", Number()}, {"b", Number()}, {"a", Number()}}));
}
// A primitive with a pose, a size and a colour (cube, sphere).
Json Solid(const char* title) {
  return Titled(title, Object({{"pose", PoseSchema()},
                               {"size", Xyz("foxglove.Vector3")},
                               {"color", ColourSchema()}}));
}

} // namespace

// Works from the inside out: line and text primitives, then the entity that lists them, then the
// update. Kinds that have no builder here, such as arrows and models, are declared as arrays of
// objects without named properties.
std::string SceneUpdateSchema() {
  const Json line = Titled(
      "foxglove.LinePrimitive",
      Object({{"type", Titled("foxglove.LineType", {{"oneOf",
                                                     {{{"title", "LINE_STRIP"}, {"const", 0}},
                                                      {{"title", "LINE_LOOP"}, {"const", 1}},
                                                      {{"title", "LINE_LIST"}, {"const", 2}}}}})},
              {"pose", PoseSchema()},
              {"thickness", Number()},
              {"scale_invariant", Boolean()},
              {"points", ArrayOf(Xyz("foxglove.Point3"))},
              {"color", ColourSchema()},
              {"colors", ArrayOf(ColourSchema())},
              {"indices", ArrayOf(Integer())}}));
  const Json text = Titled("foxglove.TextPrimitive", Object({{"pose", PoseSchema()},
                                                             {"billboard", Boolean()},
                                                             {"font_size", Number()},
                                                             {"scale_invariant", Boolean()},
                                                             {"color", ColourSchema()},
                                                             {"text", String()}}));
  const Json entity = Titled(
      "foxglove.SceneEntity",
      Object({{"timestamp", TimeSchema()},
              {"frame_id", String()},
              {"id", String()},
              {"lifetime", Titled("duration", Object({{"sec", Integer()}, {"nsec", Integer()}}))},
              {"frame_locked", Boolean()},
              {"metadata", ArrayOf(Titled("foxglove.KeyValuePair",
                                          Object({{"key", String()}, {"value", String()}})))},
              {"arrows", ArrayOf(Object(Json::object()))},
              {"cubes", ArrayOf(Solid("foxglove.CubePrimitive"))},
              {"spheres", ArrayOf(Solid("foxglove.SpherePrimitive"))},
              {"cylinders", ArrayOf(Object(Json::object()))},
              {"lines", ArrayOf(line)},
              {"triangles", ArrayOf(Object(Json::object()))},
              {"texts", ArrayOf(text)},
              {"models", ArrayOf(Object(Json::object()))}}));
  return Titled(kSceneUpdate, Object({{"deletions", ArrayOf(Object(Json::object()))},
                                      {"entities", ArrayOf(entity)}}))
      .dump();
}

std::string FrameTransformSchema() {
  return Titled(kFrameTransform,
                Object({{"timestamp", TimeSchema()},
                        {"parent_frame_id", String()},
                        {"child_frame_id", String()},
                        {"translation", Xyz("foxglove.Vector3")},
                        {"rotation", Titled("foxglove.Quaternion", Object({{"x", Number()},
                                                                           {"y", Number()},
                                                                           {"z", Number()},
                                                                           {"w", Number()}}))}}))
      .dump();
}

std::string LogSchema() {
  Json levels = Json::array();
  // Each constant is the array's length before the push, so the names must stay in the order of
  // LogLevel: WARNING is added when three are present and gets 3.
  for (const char* name : {"UNKNOWN", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"})
    levels.push_back({{"title", name}, {"const", levels.size()}});
  return Titled(kLog, Object({{"timestamp", TimeSchema()},
                              {"level", Titled("foxglove.LogLevel", {{"oneOf", levels}})},
                              {"message", String()},
                              {"name", String()},
                              {"file", String()},
                              {"line", Integer()}}))
      .dump();
}

Colour ParseColour(const std::string& text, Colour otherwise) {
  // The check comes before strtoul because strtoul alone would accept a sign, leading spaces or a
  // 0x prefix, and would stop quietly at a bad digit.
  if (text.size() != 7 || text[0] != '#' ||
      text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
    return otherwise;
  const unsigned long rgb = std::strtoul(text.c_str() + 1, nullptr, 16);
  // "#ff8000" gives red 255 / 255 = 1, green 128 / 255, about 0.502, and blue 0; alpha is fixed at
  // 1.
  return {(rgb >> 16 & 0xFF) / 255.0, (rgb >> 8 & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1};
}

Json Time(uint64_t nanoseconds) {
  return {{"sec", nanoseconds / 1000000000u}, {"nsec", nanoseconds % 1000000000u}};
}

Json PointJson(Point p) { return {{"x", Length(p.x)}, {"y", Length(p.y)}, {"z", Length(p.z)}}; }

Json Pose(Point at, double yaw) {
  // A unit quaternion for a turn about z holds the sine and cosine of half the angle: a yaw of pi
  // / 2 gives z and w of about 0.707107, and a yaw of 0 gives z 0 and w 1.
  const double half = yaw / 2;
  return {{"position", PointJson(at)},
          {"orientation",
           {{"x", 0}, {"y", 0}, {"z", Fraction(std::sin(half))}, {"w", Fraction(std::cos(half))}}}};
}

Json ColourJson(Colour c) {
  return {{"r", Fraction(c.r)}, {"g", Fraction(c.g)}, {"b", Fraction(c.b)}, {"a", Fraction(c.a)}};
}

Json Entity(uint64_t time, const std::string& frame, const std::string& id) {
  // A lifetime of zero means that the entity does not expire; it stays until one with the same id
  // replaces it.
  Json e = {{"timestamp", Time(time)}, {"frame_id", frame},     {"id", id},
            {"lifetime", Time(0)},     {"frame_locked", false}, {"metadata", Json::array()}};
  // Each kind starts as an empty array, so a caller can append to those it uses and the rest still
  // have the type that SceneUpdateSchema declares.
  for (const char* kind :
       {"arrows", "cubes", "spheres", "cylinders", "lines", "triangles", "texts", "models"})
    e[kind] = Json::array();
  return e;
}

Json Cube(Point centre, Point size, Colour colour, double yaw) {
  return {{"pose", Pose(centre, yaw)}, {"size", PointJson(size)}, {"color", ColourJson(colour)}};
}

Json Sphere(Point centre, double diameter, Colour colour) {
  return {{"pose", Pose(centre)},
          {"size", PointJson({diameter, diameter, diameter})},
          {"color", ColourJson(colour)}};
}

Json LineList(const Json& points, Colour colour, double thickness) {
  // Type 2 is LINE_LIST in SceneUpdateSchema: points are taken in pairs, so four points make two
  // separate segments. The default pose leaves them in the entity's frame, and empty colors and
  // indices mean one colour for all and the points in their given order.
  return {{"type", 2},
          {"pose", Pose({})},
          {"thickness", Length(thickness)},
          {"scale_invariant", true},
          {"points", points},
          {"color", ColourJson(colour)},
          {"colors", Json::array()},
          {"indices", Json::array()}};
}

Json Text(Point at, const std::string& text, Colour colour, double pixels) {
  return {{"pose", Pose(at)},        {"billboard", true},           {"font_size", pixels},
          {"scale_invariant", true}, {"color", ColourJson(colour)}, {"text", text}};
}

Json SceneUpdate(Json entities) {
  return {{"deletions", Json::array()}, {"entities", std::move(entities)}};
}

Json FrameTransform(uint64_t time, const std::string& parent, const std::string& child, Point at,
                    double yaw) {
  // Going through Pose gives the transform the same rounding and half-angle turn as an entity's
  // pose.
  const Json pose = Pose(at, yaw);
  return {{"timestamp", Time(time)},
          {"parent_frame_id", parent},
          {"child_frame_id", child},
          {"translation", pose.at("position")},
          {"rotation", pose.at("orientation")}};
}

// The level goes out as its number, matching the constants in LogSchema; file and line are left
// blank, as no source position is passed in.
Json LogLine(uint64_t time, LogLevel level, const std::string& message, const std::string& name) {
  return {{"timestamp", Time(time)},
          {"level", static_cast<int>(level)},
          {"message", message},
          {"name", name},
          {"file", ""},
          {"line", 0}};
}

}} // namespace zelk::mcap
