// What the simulator's test brains share: taking an offered interface after its version
// test, and the "Execute" interface that ticks its brain.
#pragma once

#include <zelk/component.h>
#include <zelk/services/execute.h>

namespace testbrain {

// Keeps `offered` in `field` when it is a `Service` of a version the brain can use.
template <typename Service> bool Take(zelk::Interface* offered, Service*& field) {
  if (offered == nullptr || !zelk::IsCompatible(offered->GetVersion(), Service::kVersion))
    return false;
  field = dynamic_cast<Service*>(offered);
  return field != nullptr;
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
