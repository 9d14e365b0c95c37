// A host for the brain library, as zelk-sim drives it: the brain's life through
// zelk::HostedComponent, under an outer architecture, with recording fakes of the five
// body interfaces, ticked through its "Execute".
//
// Every fake writes each call, with its arguments, into one process-wide log, so that a
// test sees the order of calls across interfaces (and across brains).
#pragma once

#include <cstdio>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelk/architecture.h>
#include <zelk/body/motion.h>
#include <zelk/body/physics.h>
#include <zelk/body/vision.h>
#include <zelk/component.h>
#include <zelk/data.h>
#include <zelk/factory.h>
#include <zelk/host.h>
#include <zelk/services/debug.h>
#include <zelk/services/execute.h>
#include <zelk/taxonomy.h>
#include <zelk/vector.h>

#include "support/mapped_library.h"

namespace brain_host {

inline std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

inline std::string Num(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

inline std::string Text(const Vector3& v) { return Num(v.x) + "," + Num(v.y) + "," + Num(v.z); }

// Numbers of the last Turn calls, for checks finer than the log's six digits.
inline std::vector<float>& Turns() {
  static std::vector<float> turns;
  return turns;
}

class FakeMotion : public zelk::Interface, public zelk::body::motion::iRelative {
public:
  explicit FakeMotion(int32_t version = 4) : zelk::Interface("relative", version) {}
  void Move(const Vector3& d) override { Log().push_back("Move(" + Text(d) + ")"); }
  void Turn(float yaw, float pitch) override {
    Log().push_back("Turn(" + Num(yaw) + "," + Num(pitch) + ")");
    Turns().push_back(yaw);
  }
  void Stop() override { Log().push_back("Stop()"); }
  void Act() override { Log().push_back("Act()"); }
};

class FakePhysics : public zelk::Interface, public zelk::body::physics::iRelative {
public:
  explicit FakePhysics(int32_t version = 3) : zelk::Interface("relative", version) {}
  void GetLinear(Vector3& out) override {
    Log().push_back("GetLinear");
    out = linear;
  }
  Angles GetAngular() override {
    Log().push_back("GetAngular");
    return Angles(1, 2, 3);
  }
  bool Collided() override {
    Log().push_back("Collided");
    return false;
  }
  Vector3 linear{30, 0, 0}; // running free
};

class FakeSpace : public zelk::Interface, public zelk::body::vision::iSpace {
public:
  explicit FakeSpace(int32_t version = 1) : zelk::Interface("space", version) {}
  float GetFreeDistance(const Angles&) override {
    Log().push_back("GetFreeDistance");
    return 100;
  }
};

// Sees whatever the test puts in `seen`; positions are logged by index in that list.
class FakeVision : public zelk::Interface, public zelk::body::vision::iSymbolic {
public:
  struct Seen {
    Entity entity;
    PolarPosition where;
  };

  explicit FakeVision(int32_t version = 4) : zelk::Interface("symbolic", version) {}

  void GetVisible(zelk::body::vision::EntityList& list) override {
    Log().push_back(list.empty() ? "GetVisible" : "GetVisible(not empty)");
    for (const Seen& s : seen) list.push_back(&s.entity);
    if (withNull) list.push_back(nullptr);
  }
  void GetPosition(const Entity* entity, PolarPosition& out) override {
    for (size_t i = 0; i < seen.size(); ++i)
      if (&seen[i].entity == entity) {
        Log().push_back("GetPosition(#" + std::to_string(i) + ")");
        out = seen[i].where;
        return;
      }
    Log().push_back("GetPosition(unknown)");
  }

  void See(const char* kind, PolarPosition where) { seen.push_back(Seen{Entity(kind), where}); }

  std::deque<Seen> seen; // a deque keeps the entities' addresses while it grows
  bool withNull = false;
};

class FakeDebug : public zelk::Interface, public zelk::services::debug::iVisual {
public:
  explicit FakeDebug(int32_t version = 1) : zelk::Interface("visual", version) {}
  void DrawPoint(const Vector3& at, const int32_t& style) override {
    Log().push_back("DrawPoint(" + Text(at) + ";" + std::to_string(style) + ")");
  }
  void DrawLine(const Vector3& from, const Vector3& to, const int32_t& style) override {
    Log().push_back("DrawLine(" + Text(from) + ">" + Text(to) + ";" + std::to_string(style) + ")");
  }
};

// The five marker lines that close every tick.
inline std::vector<std::string> Markers() {
  return {"DrawLine(0,0,35>45.3,-45.3,35;1)", "DrawLine(0,0,35>64,0,35;3)",
          "DrawLine(0,0,35>45.3,45.3,35;2)", "DrawLine(0,0,0>45.3,-45.3,0;0)",
          "DrawLine(0,0,0>45.3,45.3,0;4)"};
}

inline std::vector<std::string> Then(std::vector<std::string> calls) {
  for (const std::string& m : Markers()) calls.push_back(m);
  return calls;
}

inline std::string FixtureDir(const std::string& name) {
  return std::string(ZELK_TEST_FIXTURES) + "/brain/" + name + "/";
}

// The entity kinds of the host and of the library must be numbered alike, so both load
// the fixture's zelk/Entity.xml: the library when it loads (from the working directory),
// the host's own table here.
inline void EnterTaxonomyDir() {
  static bool entered =
      (zelk::EnterDataDirectory(std::string(ZELK_TEST_FIXTURES) + "/brain"), true);
  (void)entered;
}

inline zelk::DllFactory& BrainFactory() {
  EnterTaxonomyDir();
  return zelk::ServeLibrary(ZELK_QUORLBRAIN_LIBRARY, "quorlbrain");
}

// Whether the loader has the brain library mapped right now.
inline bool BrainMapped() { return IsMapped(ZELK_QUORLBRAIN_LIBRARY); }

// One brain of the library, started in a fixture directory under `outer`, the host's
// own architecture and the brain's parent, and given recording fakes of the body.
class Host {
public:
  explicit Host(zelk::Architecture& outer, const std::string& fixture = "plain")
      : hosted((BrainFactory(), ZELK_QUORLBRAIN_LIBRARY), "quorlbrain"), brain(hosted.Get()) {
    hosted.Init(FixtureDir(fixture), &outer);
  }
  ~Host() {
    try {
      hosted.Shutdown();
    } catch (const zelk::HostError& e) {
      ADD_FAILURE() << "the brain did not shut down: " << e.what();
    }
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  void ImportAll() {
    const std::vector<std::string> refused = hosted.Import({{"motion", &motion},
                                                            {"physics", &physics},
                                                            {"space", &space},
                                                            {"visual", &vision},
                                                            {"debug", &debug}});
    EXPECT_EQ(refused, std::vector<std::string>{});
  }

  // One tick; the calls that it made.
  std::vector<std::string> Tick() {
    if (hosted.GetExecute() == nullptr) hosted.ExportExecute();
    Log().clear();
    Turns().clear();
    hosted.Tick();
    return Log();
  }

  zelk::HostedComponent hosted;
  zelk::Component* brain;
  FakeMotion motion;
  FakePhysics physics;
  FakeSpace space;
  FakeVision vision;
  FakeDebug debug;
};

} // namespace brain_host
