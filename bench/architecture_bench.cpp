// Init of an architecture with 1,000 components, 3,000 connections and 1,000 poll
// entries, beside loading the same description into a DataNode alone; one Poll over
// 1,000 entries, beside a plain loop of 1,000 virtual calls.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <zelk/architecture.h>
#include <zelk/data.h>
#include <zelk/factory.h>
#include <zelk/services/execute.h>

namespace {

constexpr int kComponents = 1000;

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

// Every component imports three interfaces from its next three neighbours and is polled
// every tick.
std::string MakeDescription() {
  std::string xml = "<?xml version='1.0'?>\n<architecture name='bench'>\n";
  for (int c = 0; c < kComponents; ++c) {
    xml += "<component name='c" + std::to_string(c) + "' type='trivial'>";
    for (int i = 1; i <= 3; ++i)
      xml += "<interface name='in" + std::to_string(i) + "' type='t' source='c" +
             std::to_string((c + i) % kComponents) + "'/>";
    xml += "<update period='0.1'/></component>\n";
  }
  xml += "</architecture>\n";
  return xml;
}

// The directory holding Architecture.xml (and no knowledge file), with its separator.
const std::string& Directory() {
  static const std::string path = [] {
    const auto dir = std::filesystem::temp_directory_path() / "zelk-bench-architecture";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "Architecture.xml", std::ios::binary) << MakeDescription();
    std::filesystem::remove(dir / "Knowledge.xml");
    return dir.string() + "/";
  }();
  return path;
}

DataNode Config() {
  DataNode config;
  config.values.push_back("config");
  config.children.emplace_back("directory", Directory());
  return config;
}

void Register() {
  static const bool registered = (new TrivialFactory(), true);
  (void)registered;
}

void BM_LoadDescriptionAlone(benchmark::State& state) {
  const std::string file = Directory() + "Architecture.xml";
  for (auto _ : state) {
    DataNode tree(file);
    benchmark::DoNotOptimize(tree.children.data());
  }
}
BENCHMARK(BM_LoadDescriptionAlone)->Unit(benchmark::kMillisecond);

// Done(data), which deletes the 1,000 components, is kept out of the measurement.
void BM_ArchitectureInit(benchmark::State& state) {
  Register();
  const DataNode config = Config();
  DataNode data;
  for (auto _ : state) {
    zelk::Architecture architecture("Bench");
    architecture.Init(config, nullptr);
    benchmark::DoNotOptimize(architecture.GetPollList().data());
    state.PauseTiming();
    architecture.Done(data);
    state.ResumeTiming();
  }
  state.counters["components"] = kComponents;
}
BENCHMARK(BM_ArchitectureInit)->Unit(benchmark::kMillisecond);

void BM_PlainVirtualCalls(benchmark::State& state) {
  std::vector<std::unique_ptr<Tick>> ticks;
  std::vector<zelk::services::iExecute*> calls;
  for (int i = 0; i < kComponents; ++i) {
    ticks.emplace_back(new Tick());
    calls.push_back(ticks.back().get());
  }
  for (auto _ : state)
    for (zelk::services::iExecute* call : calls) call->Execute();
}
BENCHMARK(BM_PlainVirtualCalls);

void BM_Poll(benchmark::State& state) {
  Register();
  zelk::Architecture architecture("Bench");
  architecture.Init(Config(), nullptr);
  for (auto _ : state) architecture.Poll();
  DataNode data;
  architecture.Done(data);
}
BENCHMARK(BM_Poll);

} // namespace

BENCHMARK_MAIN();
