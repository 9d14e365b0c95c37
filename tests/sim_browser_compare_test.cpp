// Two runs side by side on the replay page, in a real browser: a second replay opened
// with the page's file chooser, the first tick where the runs differ said in the panel,
// marked on the timeline and jumped to with a key; the same run twice, and a run of
// another world, say so.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/replay_browser.h"

using nlohmann::json;

namespace {

using namespace replaytest;

// What differs between two frames of decoded replays, in the page's words.
std::vector<std::string> Differences(const json& a, const json& b) {
  std::vector<std::string> what;
  if (a["x"] != b["x"] || a["y"] != b["y"] || a["z"] != b["z"]) what.emplace_back("position");
  if (a["h"] != b["h"]) what.emplace_back("heading");
  if (a["cmd"] != b["cmd"]) what.emplace_back("commands");
  if (a["lines"] != b["lines"] || a["points"] != b["points"]) what.emplace_back("drawings");
  if (a["trace"] != b["trace"]) what.emplace_back("trace");
  return what;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : ", ") + w;
  return s;
}

class CompareTest : public BrowserTest {
protected:
  // Records a replay of `world` (a file in the test's directory) into `name`, decoded.
  json RecordAs(const std::string& name, const std::string& world) {
    simtest::Outcome run =
        simtest::RunSim(dir.path().string(), "--quiet --replay " + name + " --world " + world);
    EXPECT_EQ(run.status, 0) << run.err;
    return zelk::sim::DecodeReplay(simtest::ReadFile((dir.path() / name).string()));
  }
  // The page's file chooser given the file `name`, as a person choosing it would.
  void SetFile(devtools::Browser& b, const std::string& name) {
    json root = b.Call("DOM.getDocument");
    json node = b.Call("DOM.querySelector",
                       {{"nodeId", root["root"]["nodeId"]}, {"selector", "#compare-file"}});
    b.Call("DOM.setFileInputFiles",
           {{"nodeId", node["nodeId"]}, {"files", {(dir.path() / name).string()}}});
  }
  // The file chosen, and the page's word on the comparison come.
  void Choose(devtools::Browser& b, const std::string& name) {
    SetFile(b, name);
    ASSERT_TRUE(b.WaitFor("!document.getElementById('compare').hidden"))
        << b.Eval("document.getElementById('notice').textContent");
  }
  // How many pixels of timeline column `x` (CSS pixels) have the first difference's
  // colour, as an expression of the page.
  static std::string MarkedPixels(int x) {
    return "(function () { var c = document.getElementById('timeline'),"
           " k = c.width / c.clientWidth, x = Math.round(" +
           std::to_string(x) +
           " * k), d = c.getContext('2d').getImageData(x, 0, 1, c.height).data, n = 0;"
           " for (var i = 0; i < d.length; i += 4)"
           " if (Math.abs(d[i] - 0xd8) < 12 && Math.abs(d[i + 1] - 0x1b) < 12 &&"
           " Math.abs(d[i + 2] - 0x60) < 12) ++n; return n; })()";
  }
};

// The default world twice, its red player setting off later in the second: the brain
// sees it later, and the runs part from that tick on.
TEST_F(CompareTest, TheFirstDifferenceOfTwoRunsIsSaidMarkedAndJumpedTo) {
  std::string world = simtest::ReadFile(ZELK_SIM_DATA "/worlds/default.xml");
  const std::string early = "delay=\"20\"";
  ASSERT_NE(world.find(early), std::string::npos);
  dir.Write("early.xml", world);
  dir.Write("late.xml", world.replace(world.find(early), early.size(), "delay=\"70\""));
  replay = RecordAs("replay.html", "early.xml");
  const json second = RecordAs("second.html", "late.xml");
  const json &a = replay["frames"], &b2 = second["frames"];
  ASSERT_EQ(a.size(), b2.size());
  std::size_t first = 0;
  while (first < a.size() && Differences(a[first], b2[first]).empty()) ++first;
  ASSERT_GT(first, 10u) << "the runs must agree for a while";
  ASSERT_LT(first, a.size() - 10) << "and then part";
  const std::size_t last = a.size() - 1;

  auto b = Open("file://" + (dir.path() / "replay.html").string());
  Choose(*b, "second.html");
  EXPECT_EQ(Text(*b, "compare"), "The runs differ from tick " + std::to_string(first) + ": " +
                                     Joined(Differences(a[first], b2[first])) + ".");
  EXPECT_EQ(b->Eval("zelkReplay.difference()"), first);
  // The mark on the timeline: in the first difference's column, not well before it.
  ASSERT_TRUE(b->WaitFor("document.getElementById('timeline').clientWidth > 100"));
  const int width = b->Eval("document.getElementById('timeline').clientWidth").get<int>();
  const int x = static_cast<int>(first * width / a.size());
  EXPECT_TRUE(b->WaitFor(MarkedPixels(x) + " >= 20")) << "column " << x;
  EXPECT_EQ(b->Eval(MarkedPixels(x - 8)), 0);
  // D jumps to it from anywhere.
  EXPECT_EQ(Text(*b, "tick"), TickText(0, last));
  b->Press("End");
  b->Press("d");
  EXPECT_EQ(Text(*b, "tick"), TickText(first, last));
}

// The same run twice (its file dropped on the page) agrees on every tick; a run of
// another world is not compared, only its path is shown.
TEST_F(CompareTest, TheSameRunTwiceAndARunOfAnotherWorldSaySo) {
  std::string world = simtest::ReadFile(ZELK_SIM_DATA "/worlds/default.xml");
  dir.Write("default.xml", world);
  dir.Write("small.xml", R"(<world name="small" ticks="20">
  <arena width="600" depth="400" wall="16"/>
  <animat x="300" y="200" heading="0" radius="16" speed="30" range="300" fov="100"/>
</world>)");
  replay = RecordAs("replay.html", "default.xml");
  RecordAs("again.html", "default.xml");
  RecordAs("small.html", "small.xml");
  const struct {
    const char* file;
    std::string said, onD;
  } cases[] = {
      {"again.html", "No difference: the runs agree on every tick.", "no difference"},
      {"small.html",
       "The second run (small.html) is of another world (small): only its path is shown.",
       "another world: not compared"},
  };
  auto b = Open("file://" + (dir.path() / "replay.html").string());
  const std::size_t last = replay["frames"].size() - 1;
  // The first dropped on the arena, as a file dragged there would be; the second chosen.
  const std::string dropped = simtest::ReadFile((dir.path() / cases[0].file).string());
  b->Eval("(function () { var d = new DataTransfer();"
          " d.items.add(new File([" +
          json(dropped).dump() + "], " + json(cases[0].file).dump() +
          ")); document.getElementById('view').dispatchEvent("
          "new DragEvent('drop', { dataTransfer: d, bubbles: true, cancelable: true })); })()");
  for (const auto& c : cases) {
    if (&c != &cases[0]) Choose(*b, c.file);
    ASSERT_TRUE(
        b->WaitFor("document.getElementById('compare').textContent === " + json(c.said).dump()))
        << Text(*b, "compare");
    EXPECT_EQ(b->Eval("zelkReplay.difference()"), -1) << c.file;
    b->Press("Home");
    b->Press("d");
    EXPECT_EQ(Text(*b, "tick"), TickText(0, last)) << c.file;
    EXPECT_EQ(Text(*b, "notice"), c.onD) << c.file;
  }
  // A file that is no replay is refused with its name and the second run kept.
  dir.Write("notes.html", "<p>not a replay</p>");
  SetFile(*b, "notes.html");
  EXPECT_TRUE(b->WaitFor("document.getElementById('notice').textContent === "
                         "'notes.html was not opened: it holds no replay'"))
      << Text(*b, "notice");
  EXPECT_EQ(Text(*b, "compare"), cases[1].said);
}

} // namespace
