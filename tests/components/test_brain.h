// What the simulator's test brains share: taking an offered interface after its version
// test, and the "Execute" interface that ticks its brain.
#pragma once

#include <zelk/body/motion.h>
#include <zelk/component.h>
#include <zelk/services/debug.h>
#include <zelk/services/execute.h>

namespace testbrain {

// Keeps `offered` in `field` when it is a `Service` of a version the brain can use.
template <typename Service> bool Take(zelk::Interface* offered, Service*& field) {
  if (offered == nullptr || !zelk::IsCompatible(offered->GetVersion(), Service::kVersion))
    return false;
  field = dynamic_cast<Service*>(offered);
  return field != nullptr;
}

// The test brains' usual tick: a step ahead and a turn of 10 degrees, a line of `length`
// ahead in debug style `style` and a point in style 2 beside its middle; each only when
// the brain holds the interface.
inline void StepAndSketch(zelk::body::motion::iRelative* motion,
                          zelk::services::debug::iVisual* debug, float length, int style) {
  if (motion != nullptr) {
    motion->Move(zelk::Vector3(1, 0, 0));
    motion->Turn(10, 0);
  }
  if (debug != nullptr) {
    debug->DrawLine(zelk::Vector3(0, 0, 0), zelk::Vector3(length, 0, 0), style);
    debug->DrawPoint(zelk::Vector3(length / 2, length / 2, 0), 2);
  }
}

// A new one on every Export; its holder destroys it with Release().  Each call of
// Execute() is one Tick() of the brain.
template <typename Brain> class TickingExecute : public zelk::Interface,
                                                 public zelk::services::iExecute {
public:
  explicit TickingExecute(Brain& brain) : Interface("Execute", kVersion), brain(brain) {}
  void Execute() override { brain.Tick(); }

private:
  Brain& brain;
};

} // namespace testbrain
