// A brain that fails in the way its directory's name asks for, for the supervised run's
// tests.  The last name of the "directory" given to Init is "<step>.<kind>[.<tick>]":
// step "init", "execute" (at the tick given, counted from 0) or "done"; kind
//
//   null      a write through a null pointer      abort     abort()
//   divide    an integer division by zero         loop      a loop that never ends
//   zelk      throws a zelk::Exception            standard  throws a std::runtime_error
//   other     throws the int 42                   exit      exit(0)
//   quit      _exit(7)                            stack     a recursion without end
//   pid       prints its process's id, so that no two runs are the same from there on
//
// Any other name fails nowhere.  On every tick it steps ahead and turns 10 degrees,
// draws a line ahead (style 1) and a point to its left (style 2), and prints the tick.
// It takes every interface it is offered and uses "motion" and "debug".
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <zelk/body/motion.h>
#include <zelk/component.h>
#include <zelk/data.h>
#include <zelk/exception.h>
#include <zelk/module.h>
#include <zelk/services/debug.h>
#include <zelk/services/execute.h>

#include "test_brain.h"

#ifdef _WIN32
#define ZELK_PROCESS_ID _getpid
#else
#define ZELK_PROCESS_ID getpid
#endif

#if defined(__GNUC__)
// The faults are the point: the sanitizers must let them happen as they would.
#define ZELK_FAULT __attribute__((noinline, no_sanitize("undefined", "address")))
#else
#define ZELK_FAULT
#endif

namespace {

struct Fault {
  std::string step, kind;
  long tick = 0;
};

// "/any/where/execute.null.3/" -> {"execute", "null", 3}
Fault ParseFault(std::string directory) {
  while (!directory.empty() && (directory.back() == '/' || directory.back() == '\\'))
    directory.pop_back();
  const std::size_t slash = directory.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? directory : directory.substr(slash + 1);
  Fault f;
  const std::size_t first = name.find('.');
  if (first == std::string::npos) return f;
  f.step = name.substr(0, first);
  const std::size_t second = name.find('.', first + 1);
  f.kind =
      name.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  if (second != std::string::npos) f.tick = std::strtol(name.c_str() + second + 1, nullptr, 10);
  return f;
}

int* volatile nowhere = nullptr;
volatile int one = 1, zero = 0; // both unknown, so that it takes a real division
volatile int spins = 0;
volatile bool deeper = true; // never false, but the compiler cannot know it

// Calls itself until the stack runs out: each call keeps a kilobyte of its own and uses
// it after the call returns, so that no call can become a jump.
ZELK_FAULT long Recurse(long depth) {
  volatile char room[1024];
  room[depth % sizeof room] = static_cast<char>(depth);
  const long below = deeper ? Recurse(depth + 1) : 0;
  return below + room[depth % sizeof room];
}

// A fault ends the process as the system ends it, even where a sanitizer has taken the
// signal to report it (and would then exit with a status of its own).
void SystemFaults() {
  for (int fault : {SIGSEGV, SIGFPE, SIGILL}) std::signal(fault, SIG_DFL);
#ifdef SIGBUS
  std::signal(SIGBUS, SIG_DFL);
#endif
}

ZELK_FAULT void Commit(const std::string& kind) {
  if (kind == "null" || kind == "divide") SystemFaults();
  if (kind == "null") *nowhere = 1;
  if (kind == "divide") spins = one / zero;
  if (kind == "abort") std::abort();
  if (kind == "stack") spins = static_cast<int>(Recurse(0));
  if (kind == "loop")
    for (;;) spins = spins + 1;
  if (kind == "zelk") throw zelk::Exception("asked to fail", "faulty", 12);
  if (kind == "standard") throw std::runtime_error("asked to fail");
  if (kind == "other") throw 42;
  if (kind == "pid") std::printf("Faulty: process %ld\n", static_cast<long>(ZELK_PROCESS_ID()));
  if (kind == "exit") {
    std::fflush(stdout);
    std::exit(0);
  }
  if (kind == "quit") _exit(7);
}

class Faulty : public zelk::Component {
public:
  Faulty() : Component("Faulty") {}

  using zelk::Component::Done;
  using zelk::Component::Init;
  void Init(const DataNode& data, zelk::Architecture*) override {
    fault = ParseFault(data.Lookup("directory"));
    At("init");
  }
  void Done(DataNode&) override { At("done"); }
  bool Import(const std::string& name, zelk::Interface* interface) override {
    if (name == "motion") return testbrain::Take(interface, motion);
    if (name == "debug") return testbrain::Take(interface, debug);
    return interface != nullptr; // taken, and not used
  }
  zelk::Interface* Export(const std::string& name) override;

  void Tick() {
    testbrain::StepAndSketch(motion, debug, 60, 1);
    std::printf("Faulty: tick %ld\n", ticks);
    if (ticks == fault.tick) At("execute");
    ++ticks;
  }

private:
  void At(const char* step) {
    if (fault.step == step) Commit(fault.kind);
  }

  Fault fault;
  zelk::body::motion::iRelative* motion = nullptr; // not owned
  zelk::services::debug::iVisual* debug = nullptr; // not owned
  long ticks = 0;
};

zelk::Interface* Faulty::Export(const std::string& name) {
  return name == "Execute" ? new testbrain::TickingExecute<Faulty>(*this) : nullptr;
}

} // namespace

ZELK_COMPONENT_MODULE(Faulty)
