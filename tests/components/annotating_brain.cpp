// A brain that annotates what it shows, for the tests of the annotation service.  As it
// imports "annotate1" it names its two drawing styles (0 "heading" in #cc79a7, 2
// "beside" in a colour of the host's) and the value "tick".  On every tick it steps
// ahead and turns 10 degrees right, draws a line ahead (style 0) and a point to its left
// (style 2), reports "tick" as half the tick's number and prints the tick's number.  On
// tick 4 it names "odd ticks", which it reports from then on as minus the tick's number,
// on odd ticks only.  It takes "motion", "debug" and "annotate1" and refuses the rest.
#include <cstdint>
#include <cstdio>
#include <string>

#include <zelk/body/motion.h>
#include <zelk/component.h>
#include <zelk/module.h>
#include <zelk/services/annotate.h>
#include <zelk/services/debug.h>
#include <zelk/services/execute.h>

#include "test_brain.h"

namespace {

using zelk::services::debug::iAnnotate1;

class Annotator : public zelk::Component {
public:
  Annotator() : Component("Annotator") {}

  bool Import(const std::string& name, zelk::Interface* interface) override {
    if (name == "motion") return testbrain::Take(interface, motion);
    if (name == "debug") return testbrain::Take(interface, debug);
    if (name != iAnnotate1::kName || !testbrain::Take(interface, notes)) return false;
    notes->NameStyle(0, "heading", "#cc79a7");
    notes->NameStyle(2, "beside", nullptr);
    notes->NameValue("tick");
    return true;
  }
  zelk::Interface* Export(const std::string& name) override;

  void Tick() {
    testbrain::StepAndSketch(motion, debug, 80, 0);
    if (notes != nullptr) {
      // Asked again each tick: the same name keeps its number.
      notes->ReportValue(notes->NameValue("tick"), ticks * 0.5);
      if (ticks == 4) odd = notes->NameValue("odd ticks"); // named on a tick without a report
      if (ticks > 4 && ticks % 2 == 1) notes->ReportValue(odd, -ticks);
    }
    std::printf("Annotator: tick %d\n", ticks++);
  }

private:
  zelk::body::motion::iRelative* motion = nullptr; // not owned
  zelk::services::debug::iVisual* debug = nullptr; // not owned
  iAnnotate1* notes = nullptr;                     // not owned
  int ticks = 0;
  int32_t odd = -1;
};

zelk::Interface* Annotator::Export(const std::string& name) {
  return name == "Execute" ? new testbrain::TickingExecute<Annotator>(*this) : nullptr;
}

} // namespace

ZELK_COMPONENT_MODULE(Annotator)
