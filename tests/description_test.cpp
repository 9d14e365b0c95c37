// The one walk of an architecture description: what it reports, with which scopes, in
// which order, and where it stops.
#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zelk/data.h>
#include <zelk/description.h>

#include "support/temp_dir.h"

namespace {

using ::testing::ElementsAre;

// Turns each callback into one line of text, with the scope first, so a test can compare a whole
// walk as a list. It leaves the callback for ignored elements to the base class, so those elements
// leave no trace here.
class Recorder : public zelk::DescriptionVisitor {
public:
  void OnComponent(const std::string& scope, const std::string& name,
                   const std::string& type) override {
    events.push_back(scope + ": component " + name + " (" + type + ")");
  }
  void OnInterface(const std::string& scope, const std::string& name, const std::string& type,
                   const std::string& source) override {
    events.push_back(scope + ": interface " + name + " = " + source + "." + type);
  }
  void OnUpdate(const std::string& scope, const std::string& period, int32_t interval) override {
    events.push_back(scope + ": update " + period + " -> " + std::to_string(interval));
  }
  // Lines stand in call order, and ElementsAre checks both order and count, so a missing, extra or
  // misplaced report fails the test.
  std::vector<std::string> events;
};

// The temporary directory lasts only for this call; the returned tree holds its own strings and
// children and needs the file no more.
DataNode Parse(const std::string& xml) {
  TempDir dir;
  return DataNode(dir.Write("Architecture.xml", xml));
}

TEST(DescriptionWalk, ReportsEveryElementInDocumentOrderWithItsScope) {
  // The scope and import wrappers add no scope of their own: Terrain is reported under legs and
  // the period -3 under knee. A component or interface without a name goes by its type, hence
  // "knee (knee)".
  const DataNode root = Parse(R"(<a name="root">
    <update period="1e10"/>
    <component name="legs" type="walker">
      <update period="0.7"/>
      <scope name="unused"><interface type="Terrain" source="eyes"/></scope>
      <component type="knee"><import><update period="-3"/></import></component>
    </component>
    <ignored><component name="hidden" type="x"/></ignored>
    <component type="eyes"/>
    <interface name="stride" type="Move" source="legs"/>
  </a>)");
  Recorder recorder;
  zelk::WalkDescription(root, "root", recorder);
  // Periods become tenfold integers held within limits: 1e10 stops at the largest int32_t and -3
  // is raised to 1. The 0.7 must give 6, not 7, so rounding to nearest would fail here.
  EXPECT_THAT(recorder.events,
              ElementsAre("root: update 1e10 -> 2147483647", "root: component legs (walker)",
                          "legs: update 0.7 -> 6", "legs: interface Terrain = eyes.Terrain",
                          "legs: component knee (knee)", "knee: update -3 -> 1",
                          "root: component eyes (eyes)", "root: interface stride = legs.Move"));
}

TEST(DescriptionWalk, ABadPeriodStopsTheWalkBeforeTheVisitorSeesIt) {
  const DataNode root = Parse(R"(<a><component name="c" type="t"/><update period="fast"/>
                                 <component name="after" type="t"/></a>)");
  Recorder recorder;
  EXPECT_THROW(zelk::WalkDescription(root, "a", recorder), boost::bad_lexical_cast);
  // What was reported before the throw stays reported: c is kept, while the component after the
  // bad period never arrives.
  EXPECT_THAT(recorder.events, ElementsAre("a: component c (t)"));
}

TEST(DescriptionWalk, EveryPeriodIsConvertedForItselfEvenWhenTheTextRepeats) {
  // The last period begins with the text of the one before it, so a conversion reused on a
  // matching prefix would miss the error.
  const DataNode root = Parse(R"(<a><update period="0.5"/><update period="0.5"/>
    <update period="2"/><update period="0.5"/><update period="0.5x"/></a>)");
  Recorder recorder;
  EXPECT_THROW(zelk::WalkDescription(root, "a", recorder), boost::bad_lexical_cast);
  EXPECT_THAT(recorder.events, ElementsAre("a: update 0.5 -> 5", "a: update 0.5 -> 5",
                                           "a: update 2 -> 20", "a: update 0.5 -> 5"));
}

// What no rule reads is told to the visitor once, at its place in the walk, and nothing
// inside it is walked; attributes, read or not, are no elements.
TEST(DescriptionWalk, ElementsThatNoRuleReadsAreReportedAndSkipped) {
  // Shares the inherited list, so ignored elements appear interleaved with the read ones and their
  // place in the walk is checked too.
  class Skips : public Recorder {
  public:
    void OnIgnored(const std::string& scope, const DataNode& element) override {
      events.push_back(scope + ": ignored " + element.FirstValue());
    }
  };
  // An update is read directly under a component but ignored inside an interface. With its single
  // CDATA section, the later element has the same name-and-value shape as an attribute's node;
  // attributes precede child elements, so its place after another element tells them apart.
  const DataNode root = Parse(R"(<a name="root" colour="red">
    <updte period="1"/>
    <componet name="typo" type="t"><component name="inside" type="t"/></componet>
    <component name="legs" type="walker" size="9">
      <interface type="Terrain" source="eyes"><update period="2"/></interface>
      <note>text adds nothing</note>
      <update period="0.5"><![CDATA[kept text]]><extra/></update>
    </component>
    <scope><first/><later><![CDATA[one section, after another element]]></later></scope>
  </a>)");
  Skips skips;
  zelk::WalkDescription(root, "root", skips);
  EXPECT_THAT(skips.events,
              ElementsAre("root: ignored updte", "root: ignored componet",
                          "root: component legs (walker)", "legs: interface Terrain = eyes.Terrain",
                          "legs: ignored update", "legs: ignored note", "legs: update 0.5 -> 5",
                          "legs: ignored extra", "root: ignored first", "root: ignored later"));
}

} // namespace
