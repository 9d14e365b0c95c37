// A well-formed component library that records its loads, unloads and deletes, exports
// the "probe" interface, and throws from inside itself on request.
#include <zelk/component.h>
#include <zelk/exception.h>
#include <zelk/module.h>

#include "probe.h"

namespace {

// Runs when the library is mapped and again after every unmap and remap.
struct LoadMark {
  LoadMark() : number(probe::Bump(probe::kLoads)) {}
  ~LoadMark() { probe::Bump(probe::kUnloads); }
  int number;
};
LoadMark loadMark;

class ProbeInterface : public zelk::Interface, public probe::iProbe {
public:
  ProbeInterface() : Interface("probe", 0x10000) {}
  int LoadNumber() const override { return loadMark.number; }
  void Fail() override { throw zelk::Exception("The probe failed.", "probe", 42); }
};

class ProbeComponent : public zelk::Component {
public:
  ProbeComponent() : Component("Probe") {}
  zelk::Interface* Export(const std::string& requested) override {
    if (requested == "probe") return new ProbeInterface();
    return Component::Export(requested);
  }
};

} // namespace

ZELK_MODULE_ENTRY zelk::Component* CreateComponent_Debug() {
  return new (std::nothrow) ProbeComponent();
}

ZELK_MODULE_ENTRY void DeleteComponent_Debug(zelk::Component* component) {
  probe::Bump(probe::kDeletes);
  delete static_cast<ProbeComponent*>(component);
}
