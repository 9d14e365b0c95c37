// A component through the library factory, beside the same work done with the loader by
// hand: once with the library loaded and unloaded for every component (nothing else
// holds it), once with the library held by a component that stays alive.  Each factory
// case reports its time per iteration against its baseline as "vs_raw".  The calls go
// through addresses found at run time, so nothing here can be optimised away.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <zelk/component.h>
#include <zelk/factory.h>

namespace {

using Clock = std::chrono::steady_clock;
using CreateEntry = zelk::Component* (*)();
using DeleteEntry = void (*)(zelk::Component*);

const char* const kProbe = ZELK_PROBE_LIBRARY;

// Seconds per iteration of each baseline, measured earlier in the same run.
double rawColdSeconds = 0;
double rawWarmSeconds = 0;

void* OpenProbe() {
  void* library = dlopen(kProbe, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", kProbe, dlerror());
    std::abort();
  }
  return library;
}

// Runs the benchmark loop and gives its seconds per iteration; the clock is read around
// the whole loop so that reading it costs nothing per iteration.
template <typename Body> double Timed(benchmark::State& state, Body body) {
  const auto start = Clock::now();
  for (auto _ : state) body();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return state.iterations() > 0 ? seconds / static_cast<double>(state.iterations()) : 0;
}

void ReportRatio(benchmark::State& state, double seconds, double baseline) {
  if (baseline > 0) state.counters["vs_raw"] = seconds / baseline;
}

// The floor of the first: load the library, find both entry points, make and delete a
// component, release the library: what a factory whose library nothing holds must do.
void BM_RawLoadCreateDeleteUnload(benchmark::State& state) {
  rawColdSeconds = Timed(state, [] {
    void* library = OpenProbe();
    auto create = reinterpret_cast<CreateEntry>(dlsym(library, "CreateComponent_Debug"));
    auto destroy = reinterpret_cast<DeleteEntry>(dlsym(library, "DeleteComponent_Debug"));
    zelk::Component* component = create();
    destroy(component);
    dlclose(library);
  });
}

void BM_FactoryLoadCreateDeleteUnload(benchmark::State& state) {
  static const bool registered = (new zelk::DllFactory(kProbe, "probe cold"), true);
  (void)registered; // once per run: the registry owns it
  const double seconds = Timed(state, [] {
    zelk::Component* component = zelk::Factory::Create("probe cold");
    zelk::Factory::Delete(component);
  });
  ReportRatio(state, seconds, rawColdSeconds);
}

// The floor of the second: a component made and deleted through the entry points of a
// library already loaded, with nothing looked up: the calls a factory cannot avoid.
void BM_RawCreateDeleteLoaded(benchmark::State& state) {
  void* library = OpenProbe();
  auto create = reinterpret_cast<CreateEntry>(dlsym(library, "CreateComponent_Debug"));
  auto destroy = reinterpret_cast<DeleteEntry>(dlsym(library, "DeleteComponent_Debug"));
  rawWarmSeconds = Timed(state, [&] {
    zelk::Component* component = create();
    destroy(component);
  });
  dlclose(library);
}

void BM_FactoryCreateDeleteLoaded(benchmark::State& state) {
  static const bool registered = (new zelk::DllFactory(kProbe, "probe warm"), true);
  (void)registered;
  zelk::Component* holder = zelk::Factory::Create("probe warm"); // keeps the library in
  const double seconds = Timed(state, [] {
    zelk::Component* component = zelk::Factory::Create("probe warm");
    zelk::Factory::Delete(component);
  });
  zelk::Factory::Delete(holder);
  ReportRatio(state, seconds, rawWarmSeconds);
}

} // namespace

// Each baseline runs before the factory case that compares itself with it.
BENCHMARK(BM_RawLoadCreateDeleteUnload)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FactoryLoadCreateDeleteUnload)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawCreateDeleteLoaded)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FactoryCreateDeleteLoaded)->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
