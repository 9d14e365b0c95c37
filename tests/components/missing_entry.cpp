// A library with only one of the two entry points: ZELK_OMIT_DELETE leaves out
// DeleteComponent_Debug, ZELK_OMIT_CREATE leaves out CreateComponent_Debug.
#include <zelk/module.h>

#ifndef ZELK_OMIT_CREATE
ZELK_MODULE_ENTRY zelk::Component* CreateComponent_Debug() { return nullptr; }
#endif

#ifndef ZELK_OMIT_DELETE
ZELK_MODULE_ENTRY void DeleteComponent_Debug(zelk::Component*) {}
#endif
