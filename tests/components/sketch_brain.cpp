// A brain of another kind than the QuorlBrain, for the replay page's tests: on every tick
// it steps ahead and turns 10 degrees right, draws a line straight ahead (style 0) and a
// point ahead and to its left (style 2), and prints the tick's number through std::cout (as
// a brain written in C++ may; the others print with printf).  It takes "motion" and
// "debug" and refuses the other body interfaces.
#include <iostream>
#include <string>

#include <zelk/body/motion.h>
#include <zelk/component.h>
#include <zelk/module.h>
#include <zelk/services/debug.h>
#include <zelk/services/execute.h>

#include "test_brain.h"

namespace {

class Sketcher : public zelk::Component {
public:
  Sketcher() : Component("Sketcher") {}

  bool Import(const std::string& name, zelk::Interface* interface) override {
    if (name == "motion") return testbrain::Take(interface, motion);
    if (name == "debug") return testbrain::Take(interface, debug);
    return false;
  }
  zelk::Interface* Export(const std::string& name) override;

  void Tick() {
    testbrain::StepAndSketch(motion, debug, 80, 0);
    std::cout << "Sketcher: tick " << ticks++ << '\n';
  }

private:
  zelk::body::motion::iRelative* motion = nullptr; // not owned
  zelk::services::debug::iVisual* debug = nullptr; // not owned
  int ticks = 0;
};

zelk::Interface* Sketcher::Export(const std::string& name) {
  return name == "Execute" ? new testbrain::TickingExecute<Sketcher>(*this) : nullptr;
}

} // namespace

ZELK_COMPONENT_MODULE(Sketcher)
