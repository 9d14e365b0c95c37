// A brain that asks of its body what no body can do, for the body's tests.  The last
// name of the "directory" given to Init says how:
//
//   moves      ten thousand moves ahead and a turn of the largest float every tick
//   infinite   every call with infinity or NaN in it, then one sound move ahead
//
// It takes every interface it is offered and uses "motion", "space" and "debug".
#include <cstdio>
#include <limits>
#include <string>

#include <zelk/body/motion.h>
#include <zelk/body/vision.h>
#include <zelk/component.h>
#include <zelk/data.h>
#include <zelk/module.h>
#include <zelk/services/debug.h>
#include <zelk/services/execute.h>

#include "test_brain.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class Hostile : public zelk::Component {
public:
  Hostile() : Component("Hostile") {}

  using zelk::Component::Init;
  void Init(const zelk::DataNode& data, zelk::Architecture*) override {
    std::string directory = data.Lookup("directory");
    while (!directory.empty() && (directory.back() == '/' || directory.back() == '\\'))
      directory.pop_back();
    how = directory.substr(directory.find_last_of("/\\") + 1);
  }
  bool Import(const std::string& name, zelk::Interface* interface) override {
    if (name == "motion") return testbrain::Take(interface, motion);
    if (name == "space") return testbrain::Take(interface, space);
    if (name == "debug") return testbrain::Take(interface, debug);
    return interface != nullptr; // taken, and not used
  }
  zelk::Interface* Export(const std::string& name) override;

  void Tick() {
    if (motion == nullptr || space == nullptr || debug == nullptr) return;
    if (how == "moves") {
      for (int i = 0; i < 10000; ++i) motion->Move(zelk::Vector3(1, 0, 0));
      motion->Turn(std::numeric_limits<float>::max(), 0);
    }
    if (how == "infinite") {
      motion->Move(zelk::Vector3(kInf, 0, 0));
      motion->Turn(kNaN, 0);
      debug->DrawLine(zelk::Vector3(0, 0, 0), zelk::Vector3(kInf, 0, 0), 1);
      debug->DrawPoint(zelk::Vector3(0, kNaN, 0), 2);
      std::printf("Hostile: free %g\n",
                  static_cast<double>(space->GetFreeDistance(zelk::Angles(0, kInf, 0))));
      motion->Move(zelk::Vector3(1, 0, 0));
    }
  }

private:
  std::string how;
  zelk::body::motion::iRelative* motion = nullptr; // not owned
  zelk::body::vision::iSpace* space = nullptr;     // not owned
  zelk::services::debug::iVisual* debug = nullptr; // not owned
};

zelk::Interface* Hostile::Export(const std::string& name) {
  return name == "Execute" ? new testbrain::TickingExecute<Hostile>(*this) : nullptr;
}

} // namespace

ZELK_COMPONENT_MODULE(Hostile)
