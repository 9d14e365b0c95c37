// A component library, built as every module is, whose component gives the thread that
// creates it an object of its own with a destructor (thread_local).  The C library keeps
// the library loaded while that thread lives, to run the destructor when it ends.
#include <new>

#include <zelk/component.h>
#include <zelk/module.h>

namespace {

struct PerThread {
  int components = 0;
  ~PerThread() { components = 0; }
};
thread_local PerThread perThread;

class ThreadHeld : public zelk::Component {
public:
  ThreadHeld() : Component("ThreadHeld") { ++perThread.components; }
};

} // namespace

ZELK_COMPONENT_MODULE(ThreadHeld)
