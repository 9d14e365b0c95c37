// An architecture of 100, 1,000, 10,000 and 100,000 components (each importing three
// interfaces from its neighbours and polled every tick): Init beside loading the same
// description into a DataNode alone, one Poll beside one plain indirect call to each of
// the same polled interfaces, and Done beside stopping and deleting as many components
// by hand.  Every case also reports its cost per component ("per_component"), so that a
// cost that grows faster than the architecture shows as a rising figure down the sizes.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <zelk/architecture.h>
#include <zelk/data.h>
#include <zelk/factory.h>
#include <zelk/services/execute.h>

#include "support/temp_dir.h"

namespace {

class Tick : public zelk::Interface, public zelk::services::iExecute {
public:
  Tick() : zelk::Interface("Execute", 1) {}
  void Execute() override { benchmark::DoNotOptimize(++count); }
  int count = 0;
};

class Trivial : public zelk::Component {
public:
  Trivial() : zelk::Component("Trivial"), offered("t", 1) {}
  bool Import(const std::string&, zelk::Interface*) override { return true; }
  zelk::Interface* Export(const std::string& name) override {
    if (name == "Execute") return &tick;
    return &offered;
  }
  void Done() override { benchmark::DoNotOptimize(this); }

private:
  Tick tick;
  zelk::Interface offered;
};

class TrivialFactory : public zelk::Factory {
public:
  TrivialFactory() : zelk::Factory("trivial") {}
  zelk::Component* CreateComponent() override { return new Trivial(); }
  void DeleteComponent(zelk::Component* component) override { delete component; }
};

int Components(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

// Cost per component, as a time: the iteration's time over the number of components.
void PerComponent(benchmark::State& state) {
  state.counters["per_component"] =
      benchmark::Counter(Components(state), benchmark::Counter::kIsIterationInvariantRate |
                                                benchmark::Counter::kInvert);
}

// Every component imports three interfaces from its next three neighbours and is polled
// every tick.
std::string MakeDescription(int components) {
  std::string xml = "<?xml version='1.0'?>\n<architecture name='bench'>\n";
  for (int c = 0; c < components; ++c) {
    xml += "<component name='c" + std::to_string(c) + "' type='trivial'>";
    for (int i = 1; i <= 3; ++i)
      xml += "<interface name='in" + std::to_string(i) + "' type='t' source='c" +
             std::to_string((c + i) % components) + "'/>";
    xml += "<update period='0.1'/></component>\n";
  }
  xml += "</architecture>\n";
  return xml;
}

// The directory holding the description of `components` components (and no knowledge
// file), with its separator.
const std::string& Directory(int components) {
  static std::map<int, std::string> made;
  std::string& path = made[components];
  if (path.empty()) {
    // Under a directory of this run's own, so that two runs at once cannot meet.
    static const TempDir scratch;
    const auto dir = scratch.path() / std::to_string(components);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "Architecture.xml", std::ios::binary) << MakeDescription(components);
    path = dir.string() + "/";
  }
  return path;
}

DataNode Config(int components) {
  DataNode config;
  config.values.push_back("config");
  config.children.emplace_back("directory", Directory(components));
  return config;
}

void Register() {
  static const bool registered = (new TrivialFactory(), true);
  (void)registered;
}

// Init's floor: reading and parsing the description into a tree, which Init does first
// and cannot do with less, before it makes, wires and starts a single component.
void BM_LoadDescriptionAlone(benchmark::State& state) {
  const std::string file = Directory(Components(state)) + "Architecture.xml";
  for (auto _ : state) {
    DataNode tree(file);
    benchmark::DoNotOptimize(tree.children.data());
  }
  PerComponent(state);
}

// Done(data), which deletes the components, is kept out of the measurement.
void BM_ArchitectureInit(benchmark::State& state) {
  Register();
  const DataNode config = Config(Components(state));
  DataNode data;
  for (auto _ : state) {
    zelk::Architecture architecture("Bench");
    architecture.Init(config, nullptr);
    benchmark::DoNotOptimize(architecture.GetPollList().data());
    state.PauseTiming();
    architecture.Done(data);
    state.ResumeTiming();
  }
  PerComponent(state);
}

// Poll's floor: one indirect call to each interface that Poll calls, the same objects in
// the same order, taken from its list into a plain array, with no interval to look at.
// A poll of every component cannot make fewer calls, and these are real indirect calls
// as Poll's are (the build keeps the compiler from guessing the target and inlining it).
void BM_PlainVirtualCalls(benchmark::State& state) {
  Register();
  zelk::Architecture architecture("Bench");
  architecture.Init(Config(Components(state)), nullptr);
  std::vector<zelk::services::iExecute*> calls;
  for (const zelk::PollEntry& entry : architecture.GetPollList()) calls.push_back(entry.execute);
  for (auto _ : state)
    for (zelk::services::iExecute* call : calls) call->Execute();
  DataNode data;
  architecture.Done(data);
  PerComponent(state);
}

void BM_Poll(benchmark::State& state) {
  Register();
  zelk::Architecture architecture("Bench");
  architecture.Init(Config(Components(state)), nullptr);
  for (auto _ : state) architecture.Poll();
  DataNode data;
  architecture.Done(data);
  PerComponent(state);
}

// What the set-up freed and the C library has not yet put away is put away before the
// clock starts, for the case and its floor alike.  glibc keeps small freed blocks on
// lists of their own and folds them into the heap at the next request for a large
// block, or at the next free that makes one.  Done makes one early (a component freed
// beside another freed one), so it would otherwise pay for whatever Init's own work
// freed last (its description's tree among it), a different amount with every change of
// Init's allocations.  A large request folds them and gives no memory back to the
// system (as trimming the heap would, to be faulted in again during the measurement).
void SettleHeap() {
  void* large = std::malloc(64 * 1024);
  benchmark::DoNotOptimize(large);
  std::free(large);
}

// Reads 4 MB of other memory, a line at a time, so that the caches of the core hold none
// of what the set-up last touched.  The floor's set-up ends with making its table and
// components, all still in the nearest cache when its walk begins, while Init ends with
// work of its own (the description's tree, the knowledge, every component's Init):
// without this, the floor would start hot and Done lukewarm, a difference of set-ups
// and not of the walks.  Done comes at the end of a run, long after Init touched the
// records, so both start from the shared cache.
void LeaveTheCoresCaches() {
  static const std::vector<char> other(4 << 20, 1);
  unsigned sum = 0;
  for (std::size_t at = 0; at < other.size(); at += 64)
    sum += static_cast<unsigned char>(other[at]);
  benchmark::DoNotOptimize(sum);
}

// How often this thread has been switched out so far.
long Switches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Done's benchmarks time each stretch by the wall clock, read just around it: the
// thread's processor clock costs a system call here, and starting and stopping it for
// every stretch (PauseTiming and ResumeTiming) put 0.6 to 1.3 us into each, up to a third
// of the floor of 100 components, which made every ratio there look nearer 1 than it is.  A
// stretch during which the thread was switched out, whose wall time holds another
// program's, is made and timed again (up to three times).  `make` builds what `work`
// uses up, `clear` puts away what it leaves; neither is timed.
template <typename Make, typename Work, typename Clear>
void TimeEachStretch(benchmark::State& state, Make make, Work work, Clear clear) {
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    for (int attempt = 1;; ++attempt) {
      make();
      SettleHeap();
      LeaveTheCoresCaches();
      const long switches = Switches();
      const Clock::time_point start = Clock::now();
      work();
      const Clock::time_point stop = Clock::now();
      const bool alone = Switches() == switches;
      clear();
      if (alone || attempt == 3) {
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        break;
      }
    }
  }
  PerComponent(state);
}

// Init, which builds the components, is kept out of the measurement.
void BM_ArchitectureDone(benchmark::State& state) {
  Register();
  const DataNode config = Config(Components(state));
  DataNode data;
  std::unique_ptr<zelk::Architecture> architecture;
  TimeEachStretch(
      state,
      [&] {
        architecture = std::make_unique<zelk::Architecture>("Bench");
        architecture->Init(config, nullptr);
      },
      [&] { architecture->Done(data); }, [&] { architecture.reset(); });
}

// Done's floor: its own work without the factory's bookkeeping.  A table of as many
// components by registered name (an ordered map, as the architecture's, filled in the
// order of the description), walked twice in name order: every component stopped, then
// every one that is not a "Backend" deleted.  Done cannot do less: it must stop every
// component before it deletes any, in the table's order, and delete each one.
void BM_DoneByHand(benchmark::State& state) {
  std::map<std::string, zelk::Component*> table;
  TimeEachStretch(
      state,
      [&] {
        for (int c = 0; c < Components(state); ++c) table["c" + std::to_string(c)] = new Trivial();
      },
      [&] {
        for (auto& record : table) record.second->Done();
        for (auto& record : table)
          if (record.second->GetName() != "Backend") delete record.second;
      },
      [&] { table.clear(); });
}

// For reading the floor above: the architecture's own components, as its Init left them
// among everything else it made, stopped and deleted by hand in the table's order, with
// no factory asked.  What Done costs beyond this is the registry's; what this costs
// beyond the floor is where Init left the components.
void BM_DoneSameComponentsByHand(benchmark::State& state) {
  Register();
  const DataNode config = Config(Components(state));
  std::unique_ptr<zelk::Architecture> architecture;
  std::vector<zelk::Component*> owned;
  TimeEachStretch(
      state,
      [&] {
        architecture = std::make_unique<zelk::Architecture>("Bench");
        architecture->Init(config, nullptr);
        owned.clear();
        for (const auto& record : architecture->GetComponents())
          if (record.second.component != architecture.get())
            owned.push_back(record.second.component);
      },
      [&] {
        for (const auto& record : architecture->GetComponents()) record.second.component->Done();
        for (zelk::Component* component : owned)
          if (component->GetName() != "Backend") delete component;
      },
      [&] {
        // The registry forgets them; the architecture's table goes without deleting any.
        for (zelk::Component* component : owned) zelk::Factory::Registry().owners.Erase(component);
        architecture.reset();
      });
}

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000); }

} // namespace

BENCHMARK(BM_LoadDescriptionAlone)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchitectureInit)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainVirtualCalls)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Poll)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
// Done takes a small part of what building its architecture takes, and the build is
// left out of the measurement: a fixed number of iterations, about 300,000 components'
// worth at every size but the largest, keeps the whole run short and each repetition's
// time steady.
#define ZELK_DONE_BENCHMARK(function)                                                              \
  BENCHMARK(function)->Arg(100)->Iterations(3000)->UseManualTime()->Unit(benchmark::kMillisecond); \
  BENCHMARK(function)->Arg(1000)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond); \
  BENCHMARK(function)->Arg(10000)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond); \
  BENCHMARK(function)->Arg(100000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond)
ZELK_DONE_BENCHMARK(BM_ArchitectureDone);
ZELK_DONE_BENCHMARK(BM_DoneByHand);
ZELK_DONE_BENCHMARK(BM_DoneSameComponentsByHand);

BENCHMARK_MAIN();
