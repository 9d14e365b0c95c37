// The replay's data: the shape the page reads, numbers short and stable, and names and
// trace lines that can hold anything without breaking out of the page's data element.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "replay.h"
#include "simulation.h"
#include "world.h"

using nlohmann::ordered_json;
using zelk::sim::Frame;
using zelk::sim::World;

namespace {

// A small world with one of everything, and one frame of it.
World SmallWorld() {
  World w;
  w.name = "small";
  w.width = 400;
  w.depth = 300;
  w.walls.push_back({{0, 0}, {400, 0}, 16});
  w.boxes.push_back({{10, 20}, {30, 40}, 48});
  w.items.push_back({"medkit", "health", {50, 60, 0}});
  zelk::sim::Player p;
  p.name = "red";
  p.route = {{1, 2, 0}, {3, 4, 0}};
  w.players.push_back(p);
  return w;
}

Frame SmallFrame() {
  Frame f;
  f.position = {100.25, 200.5};
  f.heading = 90;
  f.phase = zelk::sim::Phase::Flee;
  f.commands = {{'m', 0}, {'t', 15.5f}};
  f.lines.push_back({{1, 2, 3}, {4, 5, 6}, 3});
  f.seen = {0, 1};
  f.collided = true;
  f.linear = 23.5f;
  f.players = {{7, 8, 0}};
  f.playerHeadings = {45};
  f.trace = "first\n\nthird\n";
  return f;
}

std::vector<std::string> Keys(const ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(ReplayData, KeepsTheShapeThePageReads) {
  std::string text = zelk::sim::ReplayJson(SmallWorld(), {SmallFrame()});
  ordered_json run = ordered_json::parse(text);
  EXPECT_EQ(Keys(run), (std::vector<std::string>{"world", "frames"}));

  const ordered_json& w = run["world"];
  EXPECT_EQ(Keys(w), (std::vector<std::string>{"name", "width", "depth", "walls", "boxes", "items",
                                               "players", "animat"}));
  EXPECT_EQ(w["walls"], ordered_json::parse("[[0,0,400,0,16]]"));
  EXPECT_EQ(w["boxes"], ordered_json::parse("[[10,20,30,40,48]]"));
  EXPECT_EQ(w["items"],
            ordered_json::parse(R"([{"name":"medkit","kind":"health","at":[50,60,0]}])"));
  EXPECT_EQ(w["players"],
            ordered_json::parse(R"([{"name":"red","kind":"player","route":[[1,2],[3,4]]}])"));
  EXPECT_EQ(w["animat"], ordered_json::parse(R"({"radius":16,"range":800,"fov":120})"));

  ASSERT_EQ(run["frames"].size(), 1u);
  const ordered_json& f = run["frames"][0];
  EXPECT_EQ(Keys(f), (std::vector<std::string>{"x", "y", "z", "h", "phase", "cmd", "collided",
                                               "linear", "seen", "players", "lines", "trace"}));
  EXPECT_EQ(f["x"], 100.25);
  EXPECT_EQ(f["h"], 90);
  EXPECT_EQ(f["phase"], "flee");
  // A turn carries its yaw, the other commands only their letter.
  EXPECT_EQ(f["cmd"], ordered_json::parse(R"([["m"],["t",15.5]])"));
  EXPECT_EQ(f["collided"], 1);
  EXPECT_EQ(f["linear"], 23.5);
  EXPECT_EQ(f["seen"], ordered_json::parse("[0,1]"));
  EXPECT_EQ(f["players"], ordered_json::parse("[[7,8,45]]"));
  // The line's style is an index into the page's colours.
  EXPECT_EQ(f["lines"], ordered_json::parse("[[1,2,3,4,5,6,3]]"));
  EXPECT_TRUE(f["lines"][0][6].is_number_integer());
  // One string per printed line, an empty line kept, nothing after the last newline.
  EXPECT_EQ(f["trace"], ordered_json::parse(R"(["first","","third"])"));

  // No frames at all is still a run the page can read.
  ordered_json empty = ordered_json::parse(zelk::sim::ReplayJson(World(), {}));
  EXPECT_TRUE(empty["frames"].is_array());
  EXPECT_TRUE(empty["frames"].empty());
}

// The text of the frame's "x", as the page receives it.
std::string XText(double x) {
  Frame f = SmallFrame();
  f.position.x = x;
  std::string text = zelk::sim::ReplayJson(World(), {f});
  std::size_t at = text.find("{\"x\":", text.find("\"frames\":"));
  if (at == std::string::npos) return "<no x>";
  at += 5;
  return text.substr(at, text.find(',', at) - at);
}

TEST(ReplayData, NumbersAreRoundedToThreeDecimalsWithNoMinusZeroOrNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.23456, "1.235"}, {-12.3456, "-12.346"}, {0.1, "0.1"},      {2, "2.0"},
      {1600, "1600.0"},   {-0.0001, "0.0"},      {-0.0, "0.0"},     {std::nan(""), "0.0"},
      {inf, "0.0"},       {-inf, "0.0"},         {1e300, "1e+300"}, {0.0004999, "0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(XText(c.value), c.text) << c.value;
}

TEST(ReplayData, TheSameRunGivesTheSameBytes) {
  World w = SmallWorld();
  std::vector<Frame> frames(50, SmallFrame());
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i].position.x = 0.1 * i + 1.0 / 3;
  EXPECT_EQ(zelk::sim::ReplayPage(w, frames), zelk::sim::ReplayPage(w, frames));
}

TEST(ReplayData, NamesAndTraceLinesCannotLeaveTheDataElement) {
  World w = SmallWorld();
  w.name = "arena </script><b>bold</b>";
  w.players[0].name = "red</script><b>";
  w.players[0].kind = "a & b > c";
  w.items[0].name = "<!--<script>";
  Frame f = SmallFrame();
  // Quotes, backslashes, control characters, other scripts' text, and a byte that is
  // not UTF-8 (a brain may print anything).
  f.trace = std::string("say \"hi\" \\ back\ttab\x01 </SCRIPT> <!-- ") + "\xff" +
            " done\n"
            "</script><script>alert(1)</script>\n"
            "gr\xc3\xbc\xc3\x9f dich\n";
  std::string page = zelk::sim::ReplayPage(w, {f});

  std::string data = zelk::sim::ExtractReplayJson(page);
  ASSERT_FALSE(data.empty());
  // No "<" at all: neither "</script" nor "<!--" can reach the HTML parser.
  EXPECT_EQ(data.find('<'), std::string::npos) << data;
  // The element closes right where the data ends, and the page's own script follows.
  std::size_t end = page.find(data) + data.size();
  EXPECT_EQ(page.compare(end, 18, "</script>\n<script>"), 0) << page.substr(end, 40);

  // The page reads back exactly what was written; the stray byte shows as U+FFFD.
  ordered_json run = ordered_json::parse(data);
  EXPECT_EQ(run["world"]["name"], w.name);
  EXPECT_EQ(run["world"]["players"][0]["name"], w.players[0].name);
  EXPECT_EQ(run["world"]["players"][0]["kind"], w.players[0].kind);
  EXPECT_EQ(run["world"]["items"][0]["name"], w.items[0].name);
  const ordered_json& trace = run["frames"][0]["trace"];
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_EQ(trace[0], "say \"hi\" \\ back\ttab\x01 </SCRIPT> <!-- \xef\xbf\xbd done");
  EXPECT_EQ(trace[1], "</script><script>alert(1)</script>");
  EXPECT_EQ(trace[2], "gr\xc3\xbc\xc3\x9f dich"); // UTF-8 passes as it is
  EXPECT_NE(data.find("gr\xc3\xbc\xc3\x9f dich"), std::string::npos);
}

} // namespace
