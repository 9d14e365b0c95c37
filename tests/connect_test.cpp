// The description walk and the wiring of pending imports, with the inputs that must end
// a load cleanly.
#include <zelk/architecture.h>

#include <algorithm>

#include <boost/lexical_cast.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/architecture_fakes.h"
#include "support/case_names.h"
#include "support/temp_dir.h"

namespace {

using fakes::CerrCapture;
using fakes::Config;
using fakes::Fixture;
using fakes::Log;
using fakes::Names;
using fakes::RecordingArchitecture;
using fakes::Render;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ConnectTest : public fakes::FakesTest {
protected:
  // Hands back whatever the failed load registered.
  void TearDown() override { brain.Done(data); }

  RecordingArchitecture brain;
  DataNode data;
};

std::vector<std::string> Imports(const zelk::Architecture& a, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& entry : a.GetComponents().at(name).imports)
    out.push_back(entry.first + "=" + entry.second.type + "@" + entry.second.source);
  return out;
}

TEST_F(ConnectTest, WalkRecordsScopesAndWiringFollowsTableOrder) {
  CerrCapture err;
  brain.Init(Config(Fixture("wiring")), nullptr);

  // Flat table; "never" sat below an unknown tag; the element named like the architecture
  // obtained nothing; a component without name is registered under its type.
  EXPECT_THAT(Names(brain), ElementsAre("fake", "hub", "inner", "left", "right"));
  EXPECT_EQ(brain.GetComponents().at("hub").component, &brain);
  EXPECT_THAT(Render({&brain}, "Create"),
              ElementsAre("left.Create", "inner.Create", "right.Create", "fake.Create"));

  // Below the root and inside the element named like it: the architecture's own imports.
  // Grouping elements keep the scope; the later "peer" replaced the earlier; a nameless
  // interface is imported under its type.
  EXPECT_THAT(Imports(brain, "hub"), ElementsAre("fromLeft=signal@left", "viaHub=h@right"));
  EXPECT_THAT(Imports(brain, "inner"), ElementsAre("bare=bare@left"));
  EXPECT_THAT(Imports(brain, "left"),
              ElementsAre("deep=d@hub", "grouped=g@right", "peer=second@right"));
  EXPECT_THAT(Imports(brain, "right"),
              ElementsAre("anon=y@", "lost=x@nobody", "nothing=none@left"));

  // Records in table order, imports in name order; a null export passes silently.
  std::vector<std::string> wiring;
  for (const std::string& e : Render({&brain}))
    if (e.find(".Export(") != std::string::npos || e.find(".Import(") != std::string::npos)
      wiring.push_back(e);
  EXPECT_THAT(wiring, ElementsAre("left.Export(signal)", "hub.Import(fromLeft<-signal)@left",
                                  "right.Export(h)", "hub.Import(viaHub<-h)@right",
                                  "left.Export(bare)", "inner.Import(bare<-bare)@left",
                                  "hub.Export(d)", "left.Import(deep<-d)@hub", "right.Export(g)",
                                  "left.Import(grouped<-g)@right", "right.Export(second)",
                                  "left.Import(peer<-second)@right", "left.Export(none)"));
  EXPECT_EQ(err.Text(), "Warning: Source component  not found.\n"
                        "Warning: Source component nobody not found.\n");
  // The imports were wired before any Init.
  const auto events = Render({&brain});
  const auto firstInit = std::find(events.begin(), events.end(), "fake.Init");
  const auto lastImport =
      std::find(events.begin(), events.end(), "left.Import(peer<-second)@right");
  EXPECT_LT(lastImport - events.begin(), firstInit - events.begin());
}

struct BadLoadCase {
  const char* fixture;
  std::vector<std::string> registered; // what the walk registered before it stopped
};

void PrintTo(const BadLoadCase& c, std::ostream* os) { *os << c.fixture; }

class BadLoadTest : public ConnectTest, public ::testing::WithParamInterface<BadLoadCase> {};

// The conversion failure leaves the walk at once: later elements are not walked, no
// wiring and no Init takes place, and it reaches the caller.
TEST_P(BadLoadTest, BadPeriodEndsTheLoad) {
  EXPECT_THROW(brain.Init(Config(Fixture(GetParam().fixture)), nullptr), boost::bad_lexical_cast);
  EXPECT_EQ(Names(brain), GetParam().registered);
  EXPECT_THAT(Render({&brain}, "Import"), IsEmpty());
  EXPECT_THAT(Render({&brain}, "Init"), IsEmpty());
  EXPECT_THAT(brain.GetPollList(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BadLoadTest,
                         ::testing::Values(BadLoadCase{"bad_period", {"broken", "first", "slow"}},
                                           BadLoadCase{"bad_update_attribute", {"attr", "one"}}),
                         casenames::Named([](const BadLoadCase& c) { return c.fixture; }));

TEST_F(ConnectTest, PeriodsThatAreNotNumbersEndTheLoad) {
  for (const char* update : {R"(<update period="fast"/>)", R"(<update period=""/>)", "<update/>",
                             R"(<update period="1e39"/>)", R"(<update period="1.5x"/>)"}) {
    TempDir dir;
    dir.Write("Architecture.xml", std::string("<a name=\"p\">") + update + "</a>");
    RecordingArchitecture local;
    EXPECT_THROW(local.Init(Config(dir.path().string() + "/"), nullptr), boost::bad_lexical_cast)
        << update;
    EXPECT_THAT(local.GetPollList(), IsEmpty());
  }
}

TEST_F(ConnectTest, UnknownModuleEndsTheLoadFromTheOutermostArchitecture) {
  try {
    brain.Init(Config(Fixture("unknown_module")), nullptr);
    FAIL() << "nosuch is not a module";
  } catch (const zelk::Exception& e) {
    EXPECT_EQ(e.message, "Cannot retrieve component nosuch");
    EXPECT_EQ(e.file, "architecture");
  }
  EXPECT_THAT(Names(brain), ElementsAre("ok", "u"));
  EXPECT_THAT(Render({&brain}, "Init"), IsEmpty());
}

TEST_F(ConnectTest, DefaultExportEndsTheWiring) {
  TempDir dir;
  dir.Write("Architecture.xml",
            R"(<a name="nest"><interface name="i" type="t" source="nest"/></a>)");
  // A plain architecture inherits the Export that refuses every name.
  zelk::Architecture nest("Nest");
  try {
    nest.Init(Config(dir.path().string() + "/"), nullptr);
    FAIL() << "the default Export raises";
  } catch (const zelk::Exception& e) {
    EXPECT_EQ(e.message, "Abstract component Nest does not implement Export().  No interface found "
                         "with name t.");
    EXPECT_EQ(e.file, "component");
  }
  nest.Done(data);
}

// Scopes nested far deeper than a recursive walk could bear, alternating both grouping
// tags, with a component and an interface at the bottom and one more component after.
TEST_F(ConnectTest, DeeplyNestedScopesKeepDocumentOrder) {
  constexpr int kDepth = 100000;
  std::string text = R"(<a name="deep"><component name="owner" type="fake">)";
  text.reserve(32 * kDepth);
  for (int i = 0; i < kDepth; ++i) text += i % 2 == 0 ? "<scope name=\"s\">" : "<import>";
  text += R"(<interface name="i" type="t" source="bottom"/>)"
          R"(<component name="bottom" type="fake"><update period="0.1"/></component>)";
  for (int i = kDepth - 1; i >= 0; --i) text += i % 2 == 0 ? "</scope>" : "</import>";
  text += R"(</component><component name="after" type="fake"/></a>)";
  TempDir dir;
  dir.Write("Architecture.xml", text);

  brain.Init(Config(dir.path().string() + "/"), nullptr);
  EXPECT_THAT(Names(brain), ElementsAre("after", "bottom", "deep", "owner"));
  EXPECT_THAT(Render({&brain}, "Create"),
              ElementsAre("owner.Create", "bottom.Create", "after.Create"));
  EXPECT_THAT(Imports(brain, "owner"), ElementsAre("i=t@bottom"));
  EXPECT_THAT(Render({&brain}, "Import"), ElementsAre("owner.Import(i<-t)@bottom"));
  ASSERT_EQ(brain.GetPollList().size(), 1u);
  brain.Poll();
  EXPECT_THAT(Render({&brain}, "Execute"), ElementsAre("bottom.Execute"));
}

// Registers components of its own while the description is walked (the first time
// under the very name being obtained): the table changes under the walk.
class SelfRegistering : public RecordingArchitecture {
public:
  zelk::Component* RetrieveComponent(const std::string& type) override {
    zelk::Component* made = RecordingArchitecture::RetrieveComponent(type);
    if (calls++ == 0) AddComponent("legs", &helper);
    AddComponent("aa" + std::to_string(calls), &helper);
    return made;
  }
  fakes::Recorder helper{"Backend", {}}; // Backend: Done leaves it alone
  int calls = 0;
};

TEST_F(ConnectTest, ElementsLandInTheirScopesRecordWhileTheTableChangesUnderTheWalk) {
  TempDir dir;
  dir.Write("Architecture.xml", R"(<a name="self">
    <component name="legs" type="fake"><interface name="in" type="t" source="eyes"/>
      <update period="0.1"/></component>
    <component name="eyes" type="fake"><import><interface name="back" type="t" source="legs"/>
      </import></component>
    <interface name="top" type="t" source="legs"/></a>)");
  SelfRegistering self;
  self.Init(Config(dir.path().string() + "/"), nullptr);
  EXPECT_THAT(Names(self), ElementsAre("aa1", "aa2", "eyes", "legs", "self"));
  // What the factory made replaced what RetrieveComponent had put under the same name.
  EXPECT_NE(self.GetComponents().at("legs").component, &self.helper);
  EXPECT_THAT(Imports(self, "legs"), ElementsAre("in=t@eyes"));
  EXPECT_THAT(Imports(self, "eyes"), ElementsAre("back=t@legs"));
  EXPECT_THAT(Imports(self, "self"), ElementsAre("top=t@legs"));
  ASSERT_EQ(self.GetPollList().size(), 1u);
  EXPECT_EQ(self.GetPollList()[0].component, self.GetComponents().at("legs").component);
  self.Done(data);
}

} // namespace
