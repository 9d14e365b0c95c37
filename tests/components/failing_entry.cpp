// A library whose create entry makes nothing: it returns null, or with ZELK_ENTRY_THROWS
// it throws a zelk::Exception out of the library.
#include <zelk/component.h>
#include <zelk/exception.h>
#include <zelk/module.h>

ZELK_MODULE_ENTRY zelk::Component* CreateComponent_Debug() {
#ifdef ZELK_ENTRY_THROWS
  throw zelk::Exception("The create entry failed.", "failing", 7);
#else
  return nullptr;
#endif
}

ZELK_MODULE_ENTRY void DeleteComponent_Debug(zelk::Component* component) { delete component; }
