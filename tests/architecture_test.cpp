// The architecture's life cycle: loading, knowledge, start and stop, retrieval and
// removal along the parent chain, broadcasting.
#include <zelk/architecture.h>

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

class ArchitectureTest : public fakes::FakesTest {};

TEST_F(ArchitectureTest, LoadInitAndDoneRunInTheirOrders) {
  RecordingArchitecture brain;
  DataNode data;
  CerrCapture err;
  brain.Init(Config(Fixture("order")), nullptr);

  // The table is ordered by registered name in byte order, so the capital letter puts Backend
  // ahead of alpha. The architecture has a record in its own table, here under m.
  EXPECT_THAT(Names(brain), ElementsAre("Backend", "alpha", "beta", "keeper", "m", "zulu"));
  EXPECT_EQ(brain.GetComponents().at("m").component, &brain);
  // Own Load with the configuration; components made in document order; knowledge in
  // file order (attribute nodes first, unknown names skipped, repeats delivered); Init()
  // by registered name with the architecture's own last.
  EXPECT_THAT(Render({&brain}),
              ElementsAre("m.Load()", "zulu.Create", "alpha.Create", "keeper.Create", "beta.Create",
                          "Backend.Create", "zulu.Load(attr)", "alpha.Load(one)", "m.Load(self)",
                          "alpha.Load(two)", "Backend.Init", "alpha.Init", "beta.Init",
                          "keeper.Init", "zulu.Init", "m.Init"));

  // Clearing the log here leaves the next Render with just what Done() adds, without the creation
  // and Init entries above.
  Log().clear();
  brain.Done(data);
  // Done() at each registered name's place, its own included; Save; then the owned ones
  // are deleted: not the architecture, not the one whose own name is Backend (registered
  // as keeper), but the one registered as Backend whose own name is Fake.
  EXPECT_THAT(Render({&brain}),
              ElementsAre("Backend.Done", "alpha.Done", "beta.Done", "keeper.Done", "m.Done",
                          "zulu.Done", "m.Save", "Backend.Delete", "alpha.Delete", "beta.Delete",
                          "zulu.Delete"));
  EXPECT_EQ(err.Text(), "");
  // The records of the four deleted components still hold their old pointers, so after Done() a
  // lookup by name is fine but those components must not be touched.
  EXPECT_EQ(brain.GetComponents().size(), 6u); // the records stay

  // The keeper was not ours to delete.
  zelk::Factory::Delete(brain.GetComponents().at("keeper").component);
}

TEST_F(ArchitectureTest, FailuresAreReportedOnceUnderTheRegisteredName) {
  RecordingArchitecture brain;
  DataNode data;
  CerrCapture err;
  brain.Init(Config(Fixture("failing")), nullptr);
  // Warnings name the component as the description registers it, not by its own name. A failing
  // Load() gives two lines here, the second with the text "load", while the failing Init() gives
  // one.
  EXPECT_EQ(err.Text(), "Warning: loud-load::Load() raised an exception.\n"
                        "Warning: loud-load::Load() raised: load\n"
                        "Warning: shaky-init::Init() raised an exception.\n");
  // Each loop went on after the failure.
  EXPECT_THAT(Render({&brain}, "Load"),
              ElementsAre("host.Load()", "loud-load.Load(a)", "quiet.Load(b)"));
  // The architecture is started last although host sorts before loud-load; the other four follow
  // the order of their names.
  EXPECT_THAT(Render({&brain}, "Init"),
              ElementsAre("loud-load.Init", "quiet.Init", "shaky-done.Init", "shaky-init.Init",
                          "host.Init"));

  Log().clear();
  brain.Done(data);
  // The capture runs from before Init() and is not reset, so the first three lines are the ones
  // already checked and the shaky-done line is all that Done() added.
  EXPECT_EQ(err.Text(), "Warning: loud-load::Load() raised an exception.\n"
                        "Warning: loud-load::Load() raised: load\n"
                        "Warning: shaky-init::Init() raised an exception.\n"
                        "Warning: shaky-done::Done() raised an exception.\n");
  // A component that failed in Load(), Init() or Done() is still deleted, shaky-done included, so
  // a failure does not leak it.
  EXPECT_THAT(Render({&brain}, "Delete"), ElementsAre("loud-load.Delete", "quiet.Delete",
                                                      "shaky-done.Delete", "shaky-init.Delete"));
}

// One directory setting and what must come of it. The registered name and the knowledge text
// differ between the cases, so they show which pair of files was really read, not just which path
// was built.
struct PrefixCase {
  const char* directory; // appended to the prefix fixture's path
  const char* registered;
  const char* architectureFile;
  const char* knowledge;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter in
// messages; without it the struct would be printed as raw bytes.
void PrintTo(const PrefixCase& c, std::ostream* os) { *os << '"' << c.directory << '"'; }

class PrefixTest : public ArchitectureTest, public ::testing::WithParamInterface<PrefixCase> {};

// The directory is a plain string prefix. With "brain/" the description is
// prefix/brain/Architecture.xml, and with "brain" it is prefix/brainArchitecture.xml, a file
// beside that directory. Callers who mean a directory must therefore end it with a slash.
TEST_P(PrefixTest, DirectoryIsJoinedWithoutASeparator) {
  const std::string base = std::string(ZELK_TEST_FIXTURES) + "/architecture/prefix/";
  RecordingArchitecture brain;
  DataNode data;
  brain.Init(Config(base + GetParam().directory), nullptr);
  EXPECT_EQ(brain.GetArchitectureFile(), base + GetParam().architectureFile);
  EXPECT_THAT(Names(brain), ElementsAre(GetParam().registered));
  const std::string self = GetParam().registered;
  EXPECT_THAT(Render({&brain}, "Load"),
              ElementsAre(self + ".Load()", self + ".Load(" + GetParam().knowledge + ")"));
  brain.Done(data);
}

INSTANTIATE_TEST_SUITE_P(
    Directories, PrefixTest,
    ::testing::Values(PrefixCase{"brain/", "slash", "brain/Architecture.xml", "from-slash"},
                      PrefixCase{"brain", "joined", "brainArchitecture.xml", "from-joined"}),
    casenames::Named([](const PrefixCase& c) { return std::string(c.registered); }));

// A null directory and an empty one must behave alike. The test relies on being run from a
// directory that has no Architecture.xml, since the bare name is resolved against the working
// directory.
TEST_F(ArchitectureTest, WithoutDirectoryTheNamesStayRelative) {
  for (const char* directory : {static_cast<const char*>(nullptr), ""}) {
    RecordingArchitecture brain;
    try {
      brain.Init(Config(directory), nullptr);
      FAIL() << "the working directory holds no description";
    } catch (const zelk::Exception& e) {
      EXPECT_EQ(e.message, "There is no such file Architecture.xml");
      EXPECT_EQ(e.file, "data");
    }
    // Both names are readable after the failed Init(), so they are set before the description is
    // opened.
    EXPECT_EQ(brain.GetArchitectureFile(), "Architecture.xml");
    EXPECT_EQ(brain.GetKnowledgeFile(), "Knowledge.xml");
    EXPECT_THAT(Names(brain), IsEmpty());
  }
  EXPECT_THAT(Render({}, "Init"), IsEmpty());
}

// The component element is never closed, so the parse fails at the closing architecture tag.
// Unlike a broken knowledge file, a broken description makes Init() throw.
TEST_F(ArchitectureTest, BrokenDescriptionEndsInitWithNothingRegistered) {
  TempDir dir;
  dir.Write("Architecture.xml",
            "<architecture name=\"x\">\n<component type=\"fake\">\n</architecture>");
  RecordingArchitecture brain;
  try {
    // The slash has to be added by hand because the directory is joined to the file name without a
    // separator.
    brain.Init(Config(dir.path().string() + "/"), nullptr);
    FAIL() << "the description does not parse";
  } catch (const zelk::Exception& e) {
    EXPECT_EQ(e.message.rfind("Parsing error: ", 0), 0u) << e.message;
    EXPECT_EQ(e.file, "<string>");
  }
  EXPECT_THAT(Names(brain), IsEmpty());
  // The architecture never got as far as registering itself, so its Load() entry carries "?" in
  // place of a name.
  EXPECT_THAT(Render({}), ElementsAre("?.Load()")); // only its own configuration
}

TEST_F(ArchitectureTest, MissingOrBrokenKnowledgeIsSilent) {
  struct Case {
    const char* fixture;
    std::string self;
  };
  // The expected self name differs because the first description has no name on its root, which
  // leaves the architecture's own name, Recording, while the second one names it b.
  for (const Case& c : {Case{"missing_knowledge", "Recording"}, Case{"broken_knowledge", "b"}}) {
    // The log is shared by both passes, so it must be emptied before each one or the second would
    // also see the first one's entries.
    Log().clear();
    RecordingArchitecture brain;
    DataNode data;
    CerrCapture err;
    brain.Init(Config(Fixture(c.fixture)), nullptr);
    EXPECT_EQ(err.Text(), "") << c.fixture;
    // No Load but the architecture's own; every component still started.
    EXPECT_THAT(Render({&brain}, "Load"), ElementsAre(c.self + ".Load()")) << c.fixture;
    EXPECT_THAT(Render({&brain}, "Init"), ElementsAre("only.Init", c.self + ".Init")) << c.fixture;
    brain.Done(data);
  }
}

TEST_F(ArchitectureTest, RootWithoutNameRegistersUnderTheOwnName) {
  RecordingArchitecture brain("QuorlBrain");
  DataNode data;
  brain.Init(Config(Fixture("missing_knowledge")), nullptr);
  EXPECT_THAT(Names(brain), ElementsAre("QuorlBrain", "only"));
  EXPECT_EQ(brain.GetComponents().at("QuorlBrain").component, &brain);
  brain.Done(data);
}

// Init() puts the directory in front of the stored file names, which the first call has already
// prefixed. With directory D the second call looks for D + D + "Architecture.xml", which does not
// exist, so it throws. An architecture is therefore good for one Init().
TEST_F(ArchitectureTest, SecondInitPrefixesAgain) {
  RecordingArchitecture brain;
  const std::string directory = Fixture("single");
  brain.Init(Config(directory), nullptr);
  EXPECT_THROW(brain.Init(Config(directory), nullptr), zelk::Exception);
  EXPECT_EQ(brain.GetArchitectureFile(), directory + directory + "Architecture.xml");
  EXPECT_EQ(brain.GetKnowledgeFile(), directory + directory + "Knowledge.xml");
  DataNode data;
  // Done() still works after the failed second Init() and releases what the first one created.
  brain.Done(data);
}

// Makes the kind "parent-only", which no registry knows, and takes it back.
class ParentArchitecture : public RecordingArchitecture {
public:
  // Each request is recorded before it is served, so the log shows exactly which types reached
  // this architecture from below.
  zelk::Component* RetrieveComponent(const std::string& type) override {
    fakes::Record(this, "Retrieve(" + type + ")");
    if (type == "parent-only") return new fakes::Recorder("ParentMade", {});
    return RecordingArchitecture::RetrieveComponent(type);
  }
  void RemoveComponent(zelk::Component* component) override {
    fakes::Record(this, "Remove(" + component->GetName() + ")");
    // The match is on the component's own name, given at creation, because its registered name
    // (kid) is known to the inner table. The early return matters: the base version must not be
    // handed a component that is already deleted.
    if (component->GetName() == "ParentMade") {
      delete component;
      return;
    }
    RecordingArchitecture::RemoveComponent(component);
  }
};

TEST_F(ArchitectureTest, ParentServesWhatTheFactoryCannot) {
  ParentArchitecture outer;
  RecordingArchitecture inner;
  DataNode data;
  outer.AddComponent("outer", &outer); // names it in the log
  CerrCapture err;
  inner.Init(Config(Fixture("parent_only")), &outer);
  EXPECT_EQ(inner.GetParent(), &outer);
  EXPECT_EQ(inner.GetComponents().at("kid").component->GetName(), "ParentMade");
  // The component registered as local was made by the factory, so the parent is not asked for it;
  // the request for parent-only is the one that climbs.
  EXPECT_THAT(Render({&inner, &outer}, "Retrieve"), ElementsAre("outer.Retrieve(parent-only)"));

  inner.Done(data);
  // The factory deletes what it made; the rest goes up the chain.
  EXPECT_THAT(Render({&inner, &outer}, "Remove"), ElementsAre("outer.Remove(ParentMade)"));
  EXPECT_THAT(Render({&inner}, "Delete"), ElementsAre("local.Delete"));
  EXPECT_EQ(err.Text(), "");
}

// The inner architecture passes the request to its parent, and the outer one has none to ask, so
// it throws. Asking either of them gives the same message.
TEST_F(ArchitectureTest, RetrievalFailsAtTheOutermostArchitecture) {
  RecordingArchitecture outer;
  RecordingArchitecture inner;
  inner.Init(Config(Fixture("single")), &outer);
  for (zelk::Architecture* a :
       {static_cast<zelk::Architecture*>(&inner), static_cast<zelk::Architecture*>(&outer)}) {
    try {
      a->RetrieveComponent("parent-only");
      FAIL() << "no factory makes parent-only";
    } catch (const zelk::Exception& e) {
      EXPECT_EQ(e.message, "Cannot retrieve component parent-only");
      EXPECT_EQ(e.file, "architecture");
    }
  }
  DataNode data;
  inner.Done(data);
}

TEST_F(ArchitectureTest, RemovalOfAnUnknownComponentStopsDone) {
  RecordingArchitecture brain;
  fakes::Recorder stray("Stray", {});
  brain.Init(Config(Fixture("single")), nullptr);
  // The name aa sorts before zz, so Done() meets the stray first and throws before it has deleted
  // anything.
  brain.AddComponent("aa", &stray);
  DataNode data;
  try {
    brain.Done(data);
    FAIL() << "nobody made the stray";
  } catch (const zelk::Exception& e) {
    EXPECT_EQ(e.message, "Cannot remove component Stray");
    EXPECT_EQ(e.file, "architecture");
  }
  // The records after it keep their components.
  EXPECT_THAT(Render({&brain}, "Delete"), IsEmpty());
  // Done() stopped before reaching zz, so the test has to give that component back to the factory
  // itself.
  zelk::Factory::Delete(brain.GetComponents().at("zz").component);
}

TEST_F(ArchitectureTest, AddComponentReplacesAndForgetsPendingImports) {
  RecordingArchitecture brain;
  brain.Init(Config(Fixture("wiring")), nullptr);
  ASSERT_FALSE(brain.GetComponents().at("left").imports.empty());
  zelk::Component* old = brain.GetComponents().at("left").component;
  // The replacement lives on the stack, so Done() must not try to delete it. Its own name,
  // Backend, is what exempts it.
  fakes::Recorder replacement("Backend", {});
  // Adding under a name already in use swaps the whole record, so the imports still waiting for
  // the old component go with it. The old component is not deleted, which is why its pointer was
  // saved first.
  brain.AddComponent("left", &replacement);
  EXPECT_EQ(brain.GetComponents().at("left").component, &replacement);
  EXPECT_TRUE(brain.GetComponents().at("left").imports.empty());
  brain.AddComponent("extra", old); // keeps the forgotten one deletable by Done
  DataNode data;
  brain.Done(data);
}

TEST_F(ArchitectureTest, BroadcastIsDeliveredOutermostFirst) {
  RecordingArchitecture outer;
  RecordingArchitecture inner("Backend"); // not outer's to delete
  outer.Init(Config(Fixture("broadcast/outer")), nullptr);
  inner.Init(Config(Fixture("broadcast/inner")), &outer);
  outer.AddComponent("inner", &inner);
  // The message is just a recognisable value that the log prints as 42.
  zelk::Message message = reinterpret_cast<zelk::Message>(42);

  Log().clear();
  inner.Broadcast(message);
  // The broadcast climbs to outer, which delivers to its table in name order (a, b, inner, outer);
  // then inner delivers to its own (c, inner-self). Inner receives it twice because it is
  // registered in both tables.
  EXPECT_THAT(Render({&inner, &outer}),
              ElementsAre("a.Receive(42)", "b.Receive(42)", "inner-self.Receive(42)",
                          "outer.Receive(42)", "c.Receive(42)", "inner-self.Receive(42)"));

  // Receive is not passed down, and a registered plain component has no parent.
  Log().clear();
  outer.Broadcast(message);
  outer.GetComponents().at("a").component->Broadcast(message);
  inner.GetComponents().at("c").component->Broadcast(message);
  EXPECT_THAT(Render({&inner, &outer}), ElementsAre("a.Receive(42)", "b.Receive(42)",
                                                    "inner-self.Receive(42)", "outer.Receive(42)"));

  DataNode data;
  inner.Done(data);
  outer.Done(data);
}

} // namespace
