// The tick profiler's component module: a library of its own for any host to load.
#include <zelk/module.h>

#include "profiler/tick_profiler.h"

ZELK_MODULE_ENTRY zelk::Component* CreateComponent_Debug() { return zelk::sim::NewTickProfiler(); }
ZELK_MODULE_ENTRY void DeleteComponent_Debug(zelk::Component* component) {
  zelk::sim::DeleteTickProfiler(component);
}
