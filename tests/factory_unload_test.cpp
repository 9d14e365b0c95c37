// A library factory maps its library for the first component and unmaps it after the
// last, as the loader itself sees it.  Each case runs in a process of its own, which
// must not hold the probe library before the case begins.
#include <string>

#include <gtest/gtest.h>

#include <zelk/component.h>
#include <zelk/exception.h>
#include <zelk/factory.h>

#include "components/probe.h"
#include "support/cerr_capture.h"
#include "support/mapped_library.h"

namespace {

// The probe library counts into these; they outlive every load of it.
const bool countersInstalled = probe::InstallCounters();

using zelk::Component;
using zelk::DllFactory;
using zelk::Factory;

const std::string kProbe = ZELK_PROBE_LIBRARY;

class Unload : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(countersInstalled);
    ASSERT_FALSE(IsMapped(kProbe)) << "something in this process already holds the probe";
    loads = probe::Count(probe::kLoads);
    unloads = probe::Count(probe::kUnloads);
    factory = new DllFactory(kProbe, "Probe");
    ASSERT_FALSE(IsMapped(kProbe)) << "a factory loads nothing until asked to create";
  }
  void TearDown() override {
    // Handed back here, so that the next case in the same process starts afresh.
    auto& modules = Factory::Registry().modules;
    auto found = modules.find("Probe");
    if (factory != nullptr && found != modules.end() && found->second == factory) {
      modules.erase(found);
      delete factory;
    }
  }
  // Loads and unloads of the probe since this case began.
  int Loads() const { return probe::Count(probe::kLoads) - loads; }
  int Unloads() const { return probe::Count(probe::kUnloads) - unloads; }

  DllFactory* factory = nullptr;
  int loads = 0;
  int unloads = 0;
};

TEST_F(Unload, MappedWhileAComponentLivesAndUnmappedAfterTheLast) {
  Component* first = Factory::Create("Probe");
  EXPECT_TRUE(IsMapped(kProbe));
  EXPECT_EQ(Loads(), 1);
  Component* second = Factory::Create("Probe");
  EXPECT_EQ(Loads(), 1);
  EXPECT_EQ(factory->GetUseCount(), 2);

  Factory::Delete(first);
  EXPECT_TRUE(IsMapped(kProbe));
  EXPECT_EQ(Unloads(), 0);
  Factory::Delete(second);
  EXPECT_FALSE(IsMapped(kProbe));
  EXPECT_FALSE(factory->IsLoaded());
  EXPECT_EQ(factory->GetUseCount(), 0);
  EXPECT_EQ(Unloads(), 1); // its static objects were destroyed
}

TEST_F(Unload, ALibraryBuiltByTheModuleFunctionGoesWithoutAWord) {
  Component* component = Factory::Create("Probe");
  ASSERT_TRUE(IsMapped(kProbe));
  std::string said;
  {
    CerrCapture cerr;
    Factory::Delete(component);
    said = cerr.Text();
  }
  EXPECT_FALSE(IsMapped(kProbe));
  EXPECT_EQ(said, "");
}

TEST_F(Unload, NextCreateMapsAgainAndRunsStaticInitialisationAgain) {
  Factory::Delete(Factory::Create("Probe"));
  ASSERT_FALSE(IsMapped(kProbe));

  Component* again = Factory::Create("Probe");
  EXPECT_TRUE(IsMapped(kProbe));
  EXPECT_EQ(Loads(), 2);
  zelk::Interface* exported = again->Export("probe");
  auto* probe = dynamic_cast<probe::iProbe*>(exported);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->LoadNumber(), loads + 2); // a fresh copy of the library's statics
  exported->Release();
  Factory::Delete(again);
  EXPECT_FALSE(IsMapped(kProbe));
  EXPECT_EQ(Unloads(), 2);
}

TEST_F(Unload, ExceptionsAndCastsAcrossTheBoundaryDoNotPinTheLibrary) {
  Component* component = Factory::Create("Probe");
  zelk::Interface* exported = component->Export("probe");
  auto* probe = dynamic_cast<probe::iProbe*>(exported);
  ASSERT_NE(probe, nullptr);
  bool caught = false;
  try {
    probe->Fail();
  } catch (const zelk::Exception& e) {
    caught = e.message == "The probe failed.";
  }
  EXPECT_TRUE(caught);
  EXPECT_THROW(component->Export("nothing"), zelk::Exception);
  exported->Release();
  Factory::Delete(component);
  EXPECT_FALSE(IsMapped(kProbe));
}

TEST_F(Unload, OpenTakesOneHoldAndTheFactoryReleasesItWhenDestroyed) {
  factory->OpenLibrary();
  factory->OpenLibrary(); // already open: no second hold on the library
  ASSERT_TRUE(IsMapped(kProbe));
  factory->CloseLibrary();
  EXPECT_FALSE(IsMapped(kProbe));

  factory->OpenLibrary();
  ASSERT_TRUE(IsMapped(kProbe));
  Factory::Registry().modules.erase("Probe");
  delete factory;
  factory = nullptr;
  EXPECT_FALSE(IsMapped(kProbe));
}

} // namespace
