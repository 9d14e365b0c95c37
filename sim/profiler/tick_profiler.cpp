// A tick profiler: a component that a brain's description polls on every tick.  It
// measures the time from one poll to the next (one whole tick of the host: world,
// body and brain) and reports on standard error when it is stopped.
#include "profiler/tick_profiler.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <new>
#include <string>

#include <zelk/component.h>
#include <zelk/data.h>
#include <zelk/object_pool.h>
#include <zelk/services/execute.h>

namespace {

// The profiler's "Execute", which keeps the figures that a poll reads and writes beside
// the pointer to its operations that the poll list calls it through: a poll reads one
// cache line of the profiler (see TickProfiler).
class ProfilerExecute : public zelk::Interface, public zelk::services::iExecute {
public:
  ProfilerExecute() : Interface("Execute", zelk::services::iExecute::kVersion) {}
  void Execute() override { Poll(); }
  void Release() override {} // the profiler owns it; the poll list only borrows it

  void Start() {
    polls = 0;
    intervals = 0;
    total = 0;
    shortest = 0;
    longest = 0;
  }
  void Poll() {
    auto now = Clock::now();
    if (polls > 0) {
      double us = std::chrono::duration<double, std::micro>(now - last).count();
      total += us;
      shortest = intervals == 0 ? us : std::min(shortest, us);
      longest = std::max(longest, us);
      ++intervals;
    }
    last = now;
    ++polls;
  }

  using Clock = std::chrono::steady_clock;
  long polls = 0, intervals = 0;
  double total = 0, shortest = 0, longest = 0;
  Clock::time_point last;
};

class TickProfiler : public zelk::Component {
public:
  TickProfiler() : Component("TickProfiler") {}

  // Knowledge: <profiler label="..."/> names the report; report="off" (which the host
  // that serves the profiler may hand it first) keeps it to itself.
  void Load(const DataNode& data) override {
    std::string label = data.Lookup("label");
    if (!label.empty()) this->label = label;
    const std::string report = data.Lookup("report");
    if (!report.empty()) reporting = report != "off";
  }
  void Init() override {
    started = true;
    execute.Start();
  }
  zelk::Interface* Export(const std::string& name) override {
    if (name == "Execute") return &execute;
    return Component::Export(name);
  }
  // A profiler that never started (its architecture's Init failed) has nothing to say.
  void Done() override {
    if (!reporting || !started) return;
    const ProfilerExecute& e = execute;
    if (e.intervals == 0) {
      std::fprintf(stderr, "profiler: %s: %ld polls\n", label.c_str(), e.polls);
    } else {
      std::fprintf(stderr,
                   "profiler: %s: %ld polls, %.1f microseconds from poll to poll "
                   "(shortest %.1f, longest %.1f)\n",
                   label.c_str(), e.polls, e.total / static_cast<double>(e.intervals), e.shortest,
                   e.longest);
    }
    std::fflush(stderr);
  }

  // Profilers are made in a pool (zelk/object_pool.h): a host that runs many brains,
  // each polling a profiler of its own, finds each beside the one before.  (They are
  // made with new (std::nothrow) alone.)
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* profiler) noexcept;
  static void operator delete(void* profiler, const std::nothrow_t&) noexcept;

private:
  // The label before the Execute: in the pool's slots, which begin on cache lines, the
  // Execute's pointer to its operations and its figures then lie on one line together.
  std::string label = "tick";
  ProfilerExecute execute;
  bool reporting = true;
  bool started = false;
};

// Every profiler made by this copy of the component (the module's, or the simulator's),
// shared by all of them; its memory goes with the module or the program.
zelk::ObjectPool& Profilers() {
  static zelk::ObjectPool pool(sizeof(TickProfiler));
  return pool;
}

void* TickProfiler::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Profilers().TryAllocate(size);
}
void TickProfiler::operator delete(void* profiler) noexcept { Profilers().Free(profiler); }
void TickProfiler::operator delete(void* profiler, const std::nothrow_t&) noexcept {
  Profilers().Free(profiler);
}

} // namespace

namespace zelk { namespace sim {

Component* NewTickProfiler() { return new (std::nothrow) TickProfiler(); }
void DeleteTickProfiler(Component* profiler) { delete static_cast<TickProfiler*>(profiler); }

}} // namespace zelk::sim
