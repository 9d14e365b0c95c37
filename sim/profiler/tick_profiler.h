// The tick profiler component, which a brain's description lists and polls on every
// tick.  Two homes serve it: its own component module (profiler_module.cpp), and the
// simulator, which serves its own copy to the brain through the parent chain.
#pragma once

#include <zelk/component.h>

namespace zelk { namespace sim {

// A new profiler; null when memory ran out.  Handed back through DeleteTickProfiler.
Component* NewTickProfiler();
void DeleteTickProfiler(Component* profiler);

}} // namespace zelk::sim
