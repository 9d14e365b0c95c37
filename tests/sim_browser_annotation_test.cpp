// What a brain names and reports through the annotation service, as the replay page
// shows it in a real browser (headless Chromium through the DevTools protocol): its
// styles' names and colours in the legend and the arena, the world file's names over
// them, and a plot of each value in the timeline that the chooser under it hides.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "replay/recording.h"
#include "replay/replay.h"
#include "support/replay_browser.h"

using nlohmann::json;

namespace {

using namespace replaytest;

const Colour kPlot{0x00, 0x72, 0xb2}, kPlotFloor{0xff, 0xff, 0xff}, kBrainsLine{0xcc, 0x79, 0xa7};

class AnnotationTest : public BrowserTest {
protected:
  // The annotating brain (tests/components/annotating_brain.cpp) for 12 ticks, in a
  // world whose file names style 2 and leaves style 0 to the brain.
  std::string RecordAnnotator() {
    dir.Write("notes.xml", R"(<world name="notes" ticks="12">
  <arena width="1000" depth="600" wall="16"/>
  <animat x="300" y="300" heading="0"/>
  <style code="2" name="the world's point"/>
</world>)");
    return Record("--world notes.xml --brain " ZELK_ANNOTATING_BRAIN_LIBRARY);
  }
  // The timeline's row whose name begins with `prefix`, as the page lays it out ([top,
  // height] in the canvas), or null when it shows none.
  static json Row(devtools::Browser& b, const std::string& prefix) {
    for (const json& r : b.Eval("zelkReplay.rows()"))
      if (r["name"].get<std::string>().rfind(prefix, 0) == 0) return {r["y"], r["h"]};
    return nullptr;
  }
};

TEST_F(AnnotationTest, TheBrainsStylesNameTheLegendUnderTheWorldFilesNames) {
  std::string url = RecordAnnotator();
  ASSERT_EQ(replay["brain"]["styles"].size(), 2u);
  auto b = Open(url + "#tick=5");
  const std::string legend = Text(*b, "legend");
  EXPECT_NE(legend.find("heading"), std::string::npos) << legend;
  EXPECT_NE(legend.find("the world's point"), std::string::npos) << legend;
  EXPECT_EQ(legend.find("beside"), std::string::npos) << legend;
  EXPECT_EQ(legend.find("style 0"), std::string::npos) << legend;

  // The line ahead in the brain's own colour.
  b->Press("f");
  for (int i = 0; i < 5; ++i) b->Press("+");
  Image shot(b->Screenshot());
  const json& f = replay["frames"][5];
  const double h = f["h"].get<double>() * M_PI / 180;
  auto [lx, ly] =
      Screen(*b, f["x"].get<double>() + 60 * std::cos(h), f["y"].get<double>() + 60 * std::sin(h));
  EXPECT_TRUE(Is(shot, lx - 0.5, ly - 0.5, kBrainsLine, 40)) << lx << ", " << ly;
}

// Each value is plotted where its numbers lie, with gaps where the brain reported none;
// the chooser hides a plot, the address keeps it hidden, and the panel lists the tick's
// values.
TEST_F(AnnotationTest, EachReportedValueIsPlottedUntilTheChooserHidesIt) {
  std::string url = RecordAnnotator();
  auto b = Open(url + "#tick=7");
  EXPECT_EQ(Text(*b, "values"), "tick 3.5, odd ticks -7");
  b->Press("ArrowLeft");
  EXPECT_EQ(Text(*b, "values"), "tick 3");
  b->Press("Home"); // the cursor out of the way, at the far left

  const json tick = Row(*b, "tick (0 to 5.5)"), odd = Row(*b, "odd ticks (-11 to -5)");
  ASSERT_FALSE(tick.is_null()) << b->Eval("zelkReplay.rows()").dump();
  ASSERT_FALSE(odd.is_null()) << b->Eval("zelkReplay.rows()").dump();
  const json r = Rect(*b, "timeline");
  const double left = r[0], top = r[1], width = r[2].get<double>() - left;
  // The middle of the columns that show tick t, and the height of value v in a row of
  // values from lo to hi.
  auto middle = [&](int t) { return left + std::floor((t + 0.5) * width / 12); };
  auto at = [&](const json& row, double v, double lo, double hi) {
    return top + row[0].get<double>() + row[1].get<double>() * (1 - (v - lo) / (hi - lo));
  };
  Image shot(b->Screenshot());
  // A plotted number is a bar a pixel high: the plot's colour on one of the rows next to
  // its height.
  auto plotted = [&](double x, double y) {
    return Is(shot, x, y - 1, kPlot, 40) || Is(shot, x, y, kPlot, 40) ||
           Is(shot, x, y + 1, kPlot, 40);
  };
  EXPECT_TRUE(plotted(middle(11), at(tick, 5.5, 0, 5.5) + 0.5)) << "tick 11 at the top";
  EXPECT_TRUE(Is(shot, middle(11), at(tick, 1, 0, 5.5), kPlotFloor)) << "tick 11 not low";
  EXPECT_TRUE(plotted(middle(4), at(tick, 2, 0, 5.5))) << "tick 4 at 2";
  EXPECT_TRUE(Is(shot, middle(4), at(tick, 4, 0, 5.5), kPlotFloor)) << "tick 4 not at 4";
  for (int t : {7, 9}) {
    EXPECT_TRUE(plotted(middle(t), at(odd, -t, -11, -5))) << "odd tick " << t;
    EXPECT_TRUE(Is(shot, middle(t), at(odd, -t + 3, -11, -5), kPlotFloor)) << "odd tick " << t;
  }
  for (int t : {6, 8, 10}) // gaps: nothing reported
    for (double v = -10.5; v < -5; v += 1)
      EXPECT_TRUE(Is(shot, middle(t), at(odd, v, -11, -5), kPlotFloor))
          << "tick " << t << " at " << v;

  const int rows = b->Eval("zelkReplay.rows().length");
  b->Eval("document.querySelectorAll('#plots input')[0].click()");
  EXPECT_TRUE(Row(*b, "tick (").is_null());
  EXPECT_FALSE(Row(*b, "odd ticks (").is_null());
  EXPECT_EQ(b->Eval("zelkReplay.rows().length"), rows - 1);
  EXPECT_TRUE(b->WaitFor("location.hash.indexOf('hide=0') >= 0", 5)) << b->Eval("location.hash");

  auto again = Open(url + "#tick=3&hide=1");
  EXPECT_FALSE(Row(*again, "tick (").is_null());
  EXPECT_TRUE(Row(*again, "odd ticks (").is_null());
  EXPECT_EQ(again->Eval("document.querySelectorAll('#plots input')[1].checked"), false);
}

// Among several animats the timeline, the chooser and the legend are the selected
// animat's brain's: the first reports nothing, the second names its styles and values.
TEST_F(AnnotationTest, TheSelectedAnimatsBrainGivesThePlotsAndTheNames) {
  dir.Write("two.xml", R"(<world name="two" ticks="8">
  <arena width="1000" depth="600" wall="16"/>
  <animat name="plain" x="200" y="300" library=")" ZELK_SKETCH_BRAIN_LIBRARY
                       R"(" module="Sketcher"/>
  <animat name="noted" x="700" y="300" library=")" ZELK_ANNOTATING_BRAIN_LIBRARY
                       R"(" module="Annotator"/>
</world>)");
  const std::string url = Record("--world two.xml");
  auto b = Open(url + "#tick=5");
  EXPECT_EQ(b->Eval("document.getElementById('plots').hidden"), true);
  EXPECT_TRUE(Row(*b, "tick (").is_null());
  EXPECT_NE(Text(*b, "legend").find("style 0"), std::string::npos) << Text(*b, "legend");
  b->Press("]"); // the next animat
  ASSERT_EQ(b->Eval("zelkReplay.animat()"), 1);
  EXPECT_EQ(b->Eval("document.getElementById('plots').hidden"), false);
  EXPECT_FALSE(Row(*b, "tick (0 to 3.5)").is_null());
  EXPECT_EQ(Text(*b, "values"), "tick 2.5, odd ticks -5");
  const std::string legend = Text(*b, "legend");
  EXPECT_NE(legend.find("heading"), std::string::npos) << legend;
  EXPECT_EQ(legend.find("style 0"), std::string::npos) << legend;
}

// A growing run (the live view's page): the values and the style names that come with
// its new ticks join the plots, the chooser, the panel and the legend.
TEST_F(AnnotationTest, AGrowingRunsNewValuesAndNamesJoinThePage) {
  zelk::sim::World world = simtest::OpenWorld();
  zelk::sim::Recording recording(0);
  auto add = [&](int from, int to) {
    for (int t = from; t < to; ++t) {
      zelk::sim::Frame f;
      f.tick = t;
      f.animats.resize(1);
      f.animats[0].lines = {zelk::sim::DrawnLine{Vector3(0, 0, 0), Vector3(50, 0, 0), 6}};
      zelk::sim::Annotations& notes = f.animats[0].notes;
      if (t == 0) notes.names = {"early"};
      if (t == 6) notes.names = {"late"};
      if (t == 6) notes.styles = {zelk::sim::DebugStyle{6, "named late", ""}};
      notes.values = {static_cast<double>(t)};
      if (t >= 6) notes.values.push_back(10.0 * t);
      recording.Add(f);
    }
  };
  add(0, 4);
  ASSERT_TRUE(zelk::sim::WriteReplay((dir.path() / "growing.html").string(), world, recording));
  const zelk::sim::ReplayPosition had = zelk::sim::PositionOf(recording);
  add(4, 10);
  const json more = zelk::sim::ReplayGrowth(recording, had);

  auto b = Open("file://" + (dir.path() / "growing.html").string());
  EXPECT_FALSE(Row(*b, "early (0 to 3)").is_null());
  EXPECT_NE(Text(*b, "legend").find("style 6"), std::string::npos);
  EXPECT_EQ(b->Eval("zelkReplay.grow([" + more.dump() + "])"), true);
  EXPECT_EQ(b->Eval("zelkReplay.ticks"), 10);
  EXPECT_FALSE(Row(*b, "early (0 to 9)").is_null()) << b->Eval("zelkReplay.rows()").dump();
  EXPECT_FALSE(Row(*b, "late (60 to 90)").is_null()) << b->Eval("zelkReplay.rows()").dump();
  EXPECT_EQ(b->Eval("document.querySelectorAll('#plots input').length"), 2);
  b->Eval("zelkReplay.go(8)");
  EXPECT_EQ(Text(*b, "values"), "early 8, late 80");
  const std::string legend = Text(*b, "legend");
  EXPECT_NE(legend.find("named late"), std::string::npos) << legend;
  EXPECT_EQ(legend.find("style 6"), std::string::npos) << legend;
}

// A brain that reports nothing has no chooser and no row of values in its panel.
TEST_F(AnnotationTest, ABrainWithoutValuesHasNoChooser) {
  auto b = Open(Record("--ticks 5"));
  EXPECT_EQ(b->Eval("document.getElementById('plots').hidden"), true);
  EXPECT_EQ(b->Eval("document.getElementById('values-row').hidden"), true);
}

} // namespace
