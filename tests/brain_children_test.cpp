// Child components of the brain: obtained through its parent (the brain's own registry
// is empty), polled at the start of every tick before the brain thinks.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/brain_host.h"

namespace {

using brain_host::Host;
using brain_host::Log;
using brain_host::Then;
using Calls = std::vector<std::string>;
using ::testing::ElementsAre;

enum class Fault { kNone, kBadLexicalCast, kRuntimeError };

class ChildExecute : public zelk::Interface, public zelk::services::iExecute {
public:
  ChildExecute(std::string label, Fault fault)
      : zelk::Interface("Execute", 1), label(std::move(label)), fault(fault) {}
  void Execute() override {
    Log().push_back(label + ".Execute");
    if (fault == Fault::kBadLexicalCast) throw boost::bad_lexical_cast();
    if (fault == Fault::kRuntimeError) throw std::runtime_error("child failed");
  }

private:
  std::string label;
  Fault fault;
};

class Child : public zelk::Component {
public:
  Child(std::string label, Fault fault)
      : zelk::Component("BrainChild"), label(label), fault(fault) {}
  using zelk::Component::Init;
  void Init() override { Log().push_back(label + ".Init"); }
  zelk::Interface* Export(const std::string& name) override {
    if (name != "Execute") return nullptr;
    handed.push_back(std::make_unique<ChildExecute>(label, fault));
    return handed.back().get();
  }

  const std::string label;

private:
  Fault fault;
  std::vector<std::unique_ptr<ChildExecute>> handed; // the poll list does not own them
};

// Registered in the host program's registry; names its children child1, child2, ...
// and gives them the fault that `fault` names when they are made.
class ChildFactory : public zelk::Factory {
public:
  ChildFactory(const std::string& module, const Fault& fault)
      : zelk::Factory(module), fault(fault) {}
  zelk::Component* CreateComponent() override {
    return new Child("child" + std::to_string(++made), fault);
  }
  void DeleteComponent(zelk::Component* component) override {
    Log().push_back(static_cast<Child*>(component)->label + ".Delete");
    delete component;
  }

  static int made;
  const Fault& fault;
};
int ChildFactory::made = 0;

const Fault kNoFault = Fault::kNone;
Fault throwerFault = Fault::kBadLexicalCast;

class BrainChildrenTest : public ::testing::Test {
protected:
  void SetUp() override {
    static bool registered = [] {
      new ChildFactory("brain-probe", kNoFault); // the registry owns them
      new ChildFactory("brain-thrower", throwerFault);
      return true;
    }();
    (void)registered;
    ChildFactory::made = 0;
    Log().clear();
  }
};

const Calls kWander = {"GetVisible", "Move(1,0,0)", "Turn(30,0)"};

Calls Wander(std::initializer_list<std::string> polled) {
  Calls calls(polled);
  calls.insert(calls.end(), kWander.begin(), kWander.end());
  return Then(calls);
}

TEST_F(BrainChildrenTest, ChildrenArePolledBeforeTheBrainThinks) {
  zelk::Architecture outer("Host");
  {
    Host host(outer, "children");
    // Created in document order, started in the order of their registered names.
    EXPECT_THAT(Log(), ElementsAre("child2.Init", "child1.Init"));
    const auto& table = dynamic_cast<zelk::Architecture&>(*host.brain).GetComponents();
    ASSERT_EQ(table.count("reflex"), 1u);
    EXPECT_EQ(static_cast<Child*>(table.at("reflex").component)->label, "child1");
    EXPECT_EQ(static_cast<Child*>(table.at("planner").component)->label, "child2");

    host.ImportAll();
    EXPECT_EQ(host.Tick(), Wander({"child1.Execute", "child2.Execute"}));
    EXPECT_EQ(host.Tick(), Wander({"child1.Execute"}));
    EXPECT_EQ(host.Tick(), Wander({"child1.Execute"}));
    EXPECT_EQ(host.Tick(), Wander({"child1.Execute", "child2.Execute"}));
    Log().clear();
  }
  // Handed back through the same chain, in the order of their registered names.
  EXPECT_THAT(Log(), ElementsAre("child2.Delete", "child1.Delete"));
}

// A bad lexical cast out of a polled child ends that tick's polling; the brain still
// thinks, and the polling starts again on the next tick.
TEST_F(BrainChildrenTest, ABadCastEndsThePollingButNotTheTick) {
  throwerFault = Fault::kBadLexicalCast;
  zelk::Architecture outer("Host");
  Host host(outer, "faulty_child");
  host.ImportAll();
  EXPECT_EQ(host.Tick(), Wander({"child1.Execute"}));
  EXPECT_EQ(host.Tick(), Wander({"child1.Execute"}));
  EXPECT_EQ(dynamic_cast<zelk::Architecture&>(*host.brain).GetPollTick(), 0);
}

// Any other failure of a child goes to the host, before the brain has thought.
TEST_F(BrainChildrenTest, OtherFailuresOfAChildReachTheHost) {
  throwerFault = Fault::kRuntimeError;
  zelk::Architecture outer("Host");
  Host host(outer, "faulty_child");
  host.ImportAll();
  try {
    host.Tick();
    ADD_FAILURE() << "the child's failure did not reach the host";
  } catch (const zelk::HostError& e) {
    EXPECT_EQ(e.cause, zelk::HostError::Cause::kStandard);
    EXPECT_EQ(e.type, "std::runtime_error");
    EXPECT_EQ(e.message, "child failed");
  }
  EXPECT_THAT(Log(), ElementsAre("child1.Execute"));
}

// "Execute" objects that the brain made for its own architecture (polled, or handed to
// an Import) are destroyed with the brain; the host's own is released once, by the
// host.  The sanitizer build reports a leak or a second free as a failure.
TEST_F(BrainChildrenTest, ExecuteObjectsThatTheArchitectureHoldsGoWithTheBrain) {
  // Polled first, its own Execute thinks once more (its Poll does not run again).
  Calls selfPolled = Then(kWander);
  for (const std::string& call : Wander({"child1.Execute"})) selfPolled.push_back(call);
  const std::pair<const char*, Calls> cases[] = {
      {"self_polled", selfPolled},
      {"self_imported", Wander({"child1.Execute"})},
  };
  for (const auto& [fixture, tick] : cases) {
    SCOPED_TRACE(fixture);
    Log().clear();
    ChildFactory::made = 0;
    zelk::Architecture outer("Host");
    {
      Host host(outer, fixture);
      host.ImportAll();
      EXPECT_EQ(host.Tick(), tick);
      EXPECT_EQ(host.Tick(), tick);
      Log().clear();
    }
    EXPECT_THAT(Log(), ElementsAre("child1.Delete"));
  }
}

} // namespace
