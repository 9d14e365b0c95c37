// The beacon: a component that draws a regular polygon, one side per tick, on the debug
// service of its host.
//
// It is an architecture, so Init(data, parent) reads data/Architecture.xml (a polled
// child, "clock") and data/Knowledge.xml (its own "sides" and "radius").  It imports
// "debug" (zelk::services::debug::iVisual) and exports "Execute"
// (zelk::services::iExecute); every Execute() is one tick.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include <boost/lexical_cast.hpp>

#include <zelk/architecture.h>
#include <zelk/data.h>
#include <zelk/exception.h>
#include <zelk/module.h>
#include <zelk/services/debug.h>
#include <zelk/services/execute.h>
#include <zelk/vector.h>

namespace beacon {

constexpr double kPi = 3.14159265358979323846;

class Beacon : public zelk::Architecture {
public:
  Beacon() : Architecture("Beacon") {}

  // Runs twice: with the host's configuration node (from Init(data, parent)) and with
  // the knowledge node addressed to "beacon".  Only keys that are present count.
  void Load(const DataNode& data) override {
    const std::string sidesText = data.Lookup("sides");
    const std::string radiusText = data.Lookup("radius");
    // A bad number throws boost::bad_lexical_cast; the architecture reports it as
    // "beacon::Load() raised an exception." and the defaults stay.
    const int newSides = sidesText.empty() ? sides : boost::lexical_cast<int>(sidesText);
    const float newRadius = radiusText.empty() ? radius : boost::lexical_cast<float>(radiusText);
    if (newSides < 3 || !(newRadius > 0))
      throw zelk::Exception("A beacon needs at least 3 sides and a positive radius.", "beacon",
                            __LINE__);
    sides = newSides;
    radius = newRadius;
  }

  // Runs last, after every registered child has been started.
  void Init() override {
    std::printf("beacon: %d sides of radius %g\n", sides, static_cast<double>(radius));
  }

  void Save(DataNode& data) override { data.children.emplace_back("ticks", std::to_string(ticks)); }

  bool Import(const std::string& name, zelk::Interface* interface) override {
    using zelk::services::debug::iVisual;
    if (name != "debug" || interface == nullptr) return false;
    // The version test first (same major, at least our minor), then the type test.
    if (!zelk::IsCompatible(interface->GetVersion(), iVisual::kVersion)) return false;
    debug = dynamic_cast<iVisual*>(interface);
    return debug != nullptr;
  }

  zelk::Interface* Export(const std::string& name) override;

  // One tick: the due children first, then the beacon's own work.
  void Tick() {
    Poll();
    if (debug == nullptr) return;
    const int32_t style = ticks % 5;
    debug->DrawLine(Corner(ticks), Corner(ticks + 1), style);
    ++ticks;
  }

private:
  Vector3 Corner(int index) const {
    const double angle = 2 * kPi * (index % sides) / sides;
    return Vector3(radius * static_cast<float>(std::cos(angle)),
                   radius * static_cast<float>(std::sin(angle)), 0);
  }

  int sides = 3;
  float radius = 1;
  int ticks = 0;
  zelk::services::debug::iVisual* debug = nullptr; // not owned
};

// The interface object: zelk::Interface first, the service interface second.  A new
// one on every Export; its holder destroys it with Release().
class BeaconExecute : public zelk::Interface, public zelk::services::iExecute {
public:
  explicit BeaconExecute(Beacon* beacon) : Interface("Execute", kVersion), beacon(beacon) {}
  void Execute() override { beacon->Tick(); }

private:
  Beacon* beacon; // not owned
};

zelk::Interface* Beacon::Export(const std::string& name) {
  if (name == "Execute") return new BeaconExecute(this);
  return nullptr; // the architecture passes a null export over without a message
}

} // namespace beacon

// CreateComponent_Debug and DeleteComponent_Debug, the module's only exports.
ZELK_COMPONENT_MODULE(beacon::Beacon)
