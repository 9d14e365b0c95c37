// A component through the library factory, beside the same work done with the loader by
// hand: once with the library loaded and unloaded for every component (nothing else
// holds it), once with the library held by a component that stays alive.  Each factory
// case reports its time per iteration against its baseline as "vs_raw".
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

// Times the loop body and records the seconds per iteration.
template <typename Body>
double Timed(benchmark::State& state, Body body) {
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    body();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  return state.iterations() > 0 ? seconds / static_cast<double>(state.iterations()) : 0;
}

void ReportRatio(benchmark::State& state, double seconds, double baseline) {
  if (baseline > 0) state.counters["vs_raw"] = seconds / baseline;
}

void BM_RawLoadCreateDeleteUnload(benchmark::State& state) {
  rawColdSeconds = Timed(state, [] {
    void* library = OpenProbe();
    auto create = reinterpret_cast<CreateEntry>(dlsym(library, "CreateComponent_Debug"));
    auto destroy = reinterpret_cast<DeleteEntry>(dlsym(library, "DeleteComponent_Debug"));
    zelk::Component* component = create();
    benchmark::DoNotOptimize(component);
    destroy(component);
    dlclose(library);
  });
}

void BM_FactoryLoadCreateDeleteUnload(benchmark::State& state) {
  new zelk::DllFactory(kProbe, "probe cold");
  const double seconds = Timed(state, [] {
    zelk::Component* component = zelk::Factory::Create("probe cold");
    benchmark::DoNotOptimize(component);
    zelk::Factory::Delete(component);
  });
  ReportRatio(state, seconds, rawColdSeconds);
}

void BM_RawCreateDeleteLoaded(benchmark::State& state) {
  void* library = OpenProbe();
  auto create = reinterpret_cast<CreateEntry>(dlsym(library, "CreateComponent_Debug"));
  auto destroy = reinterpret_cast<DeleteEntry>(dlsym(library, "DeleteComponent_Debug"));
  rawWarmSeconds = Timed(state, [&] {
    zelk::Component* component = create();
    benchmark::DoNotOptimize(component);
    destroy(component);
  });
  dlclose(library);
}

void BM_FactoryCreateDeleteLoaded(benchmark::State& state) {
  new zelk::DllFactory(kProbe, "probe warm");
  zelk::Component* holder = zelk::Factory::Create("probe warm"); // keeps the library in
  const double seconds = Timed(state, [] {
    zelk::Component* component = zelk::Factory::Create("probe warm");
    benchmark::DoNotOptimize(component);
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
