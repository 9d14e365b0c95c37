// A component library built on purpose without the module function's options, so that
// the static local of PinnedCalls() keeps it loaded after its last component is gone.
#include <new>

#include <zelk/component.h>
#include <zelk/module.h>

#include "pinned.h"

namespace {

class PinnedComponent : public zelk::Component {
public:
  PinnedComponent() : Component("Pinned") { ++PinnedCalls(); }
};

} // namespace

ZELK_MODULE_ENTRY zelk::Component* CreateComponent_Debug() {
  return new (std::nothrow) PinnedComponent();
}

ZELK_MODULE_ENTRY void DeleteComponent_Debug(zelk::Component* component) {
  delete static_cast<PinnedComponent*>(component);
}
