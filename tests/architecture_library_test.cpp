// An architecture living in a component library of its own, whose registry is empty,
// gets its children from a shared library that only the program's factory can load.
#include <zelk/architecture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zelk/factory.h>
#include <zelk/services/execute.h>

#include "arch_probe.h"
#include "support/architecture_fakes.h"
#include "support/mapped_library.h"

namespace {

using fakes::Config;
using fakes::Fixture;
using ::testing::ElementsAre;

zelk::DllFactory& ChildFactory() {
  static zelk::DllFactory* factory = [] {
    new zelk::DllFactory(ZELK_ARCH_INNER_LIBRARY, "arch-inner");
    return new zelk::DllFactory(ZELK_ARCH_CHILD_LIBRARY, "arch-child");
  }();
  return *factory;
}

zelk::Architecture* MakeInner() {
  ChildFactory();
  auto* inner = dynamic_cast<zelk::Architecture*>(zelk::Factory::Create("arch-inner"));
  EXPECT_NE(inner, nullptr);
  return inner;
}

const arch_probe::iProbe& Probe(const zelk::Architecture& a, const std::string& name) {
  auto* probe =
      dynamic_cast<arch_probe::iProbe*>(a.GetComponents().at(name).component->Export("probe"));
  if (probe == nullptr) throw std::runtime_error("no probe on " + name);
  return *probe;
}

TEST(ArchitectureLibraryTest, ChildrenComeThroughTheParentChain) {
  zelk::Architecture outer("Outer"); // served by the program's registry
  zelk::Architecture* inner = MakeInner();
  ASSERT_NE(inner, nullptr);
  EXPECT_FALSE(IsMapped(ZELK_ARCH_CHILD_LIBRARY));

  inner->Init(Config(Fixture("dll")), &outer);
  EXPECT_TRUE(IsMapped(ZELK_ARCH_CHILD_LIBRARY));
  EXPECT_EQ(ChildFactory().GetUseCount(), 2);
  std::vector<std::string> names;
  for (const auto& record : inner->GetComponents()) names.push_back(record.first);
  EXPECT_THAT(names, ElementsAre("inner", "left", "right"));
  EXPECT_EQ(inner->GetComponents().at("left").component->GetName(), "ArchChild");

  // Wired to its sibling, and polled every second tick through the inner's own Execute.
  EXPECT_EQ(Probe(*inner, "right").LastImport(), "peer<-signal");
  EXPECT_EQ(Probe(*inner, "left").LastImport(), "");
  auto* tick = dynamic_cast<zelk::services::iExecute*>(inner->Export("Execute"));
  ASSERT_NE(tick, nullptr);
  for (int i = 0; i < 5; ++i) tick->Execute();
  EXPECT_EQ(Probe(*inner, "left").Executes(), 3);
  EXPECT_EQ(Probe(*inner, "right").Executes(), 0);
  EXPECT_EQ(inner->GetPollTick(), 5);

  // Removal goes up the same chain, and the last delete unmaps the child library.
  DataNode data;
  inner->Done(data);
  EXPECT_EQ(ChildFactory().GetUseCount(), 0);
  EXPECT_FALSE(IsMapped(ZELK_ARCH_CHILD_LIBRARY));
  zelk::Factory::Delete(inner);
  EXPECT_FALSE(IsMapped(ZELK_ARCH_INNER_LIBRARY));
}

TEST(ArchitectureLibraryTest, WithoutParentTheLibrarysOwnRegistryHasNothing) {
  zelk::Architecture* inner = MakeInner();
  ASSERT_NE(inner, nullptr);
  try {
    inner->Init(Config(Fixture("dll")), nullptr);
    ADD_FAILURE() << "the inner registry is empty";
  } catch (const zelk::Exception& e) {
    EXPECT_EQ(e.message, "Cannot retrieve component arch-child");
    EXPECT_EQ(e.file, "architecture");
  }
  EXPECT_FALSE(IsMapped(ZELK_ARCH_CHILD_LIBRARY));
  DataNode data;
  inner->Done(data);
  zelk::Factory::Delete(inner);
}

} // namespace
