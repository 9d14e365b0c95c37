// An architecture's Init(data, parent) on a fuzzed description and knowledge file, then a
// few ticks of polling, a broadcast and Done(data).
//
// The input is the description, the separator line "@@@@" and the knowledge file; without
// the separator there is no knowledge file at all.  The test factory makes a component
// for any module name; words in the name choose how the component misbehaves, so that
// the fuzzer reaches every failure path of the life cycle:
//   Load! Init! Done! Export! Import! Execute!  that operation throws
//   null     Export answers null            plain   "Execute" is not an iExecute
//   arch     the component is an architecture       Backend  its own name is "Backend"
//   missing  no factory serves the name             nullcreate  the factory makes null
//   Create!  the factory throws on create           Delete!  the factory throws on delete
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <zelk/architecture.h>
#include <zelk/component.h>
#include <zelk/data.h>
#include <zelk/exception.h>
#include <zelk/factory.h>
#include <zelk/services/execute.h>

#include "fuzz_support.h"

namespace {

const std::string kSeparator = "\n@@@@\n";

bool Says(const std::string& type, const char* word) {
  return type.find(word) != std::string::npos;
}

class Ticks : public zelk::Interface, public zelk::services::iExecute {
public:
  Ticks(int& count, bool throws, zelk::Architecture* polls)
      : zelk::Interface("Execute", 1), count(count), throws(throws), polls(polls) {}
  void Execute() override {
    ++count;
    if (throws) throw std::runtime_error("execute");
    if (polls != nullptr) polls->Poll(); // as a brain's tick does; Poll must not re-enter
  }

private:
  int& count;
  bool throws;
  zelk::Architecture* polls;
};

// What every fuzzed component does with its interfaces: it keeps what it hands out.
class Behaviour {
public:
  explicit Behaviour(std::string type) : type(std::move(type)) {}

  void Check(const char* word) const {
    if (Says(type, word)) throw std::runtime_error(word);
  }
  zelk::Interface* Export(const std::string& name, zelk::Architecture* polls) {
    Check("Export!");
    if (Says(type, "null")) return nullptr;
    zelk::Interface* made = nullptr;
    if (name == "Execute" && !Says(type, "plain"))
      made = new Ticks(executes, Says(type, "Execute!"), polls);
    else
      made = new zelk::Interface(name, 1);
    handed.emplace_back(made);
    return made;
  }
  bool Import(zelk::Interface* interface) {
    Check("Import!");
    FUZZ_CHECK(interface != nullptr);
    return true;
  }

  std::string type;
  int executes = 0;

private:
  std::vector<std::unique_ptr<zelk::Interface>> handed;
};

class FuzzComponent : public zelk::Component {
public:
  explicit FuzzComponent(const std::string& type)
      : zelk::Component(Says(type, "Backend") ? "Backend" : "Fuzzed"), behaviour(type) {}
  using zelk::Component::Done;
  using zelk::Component::Init;
  void Load(const DataNode&) override { behaviour.Check("Load!"); }
  void Init() override { behaviour.Check("Init!"); }
  void Done() override { behaviour.Check("Done!"); }
  bool Import(const std::string&, zelk::Interface* interface) override {
    return behaviour.Import(interface);
  }
  zelk::Interface* Export(const std::string& name) override {
    return behaviour.Export(name, nullptr);
  }

private:
  Behaviour behaviour;
};

// Serves as the outermost architecture and, with "arch" in a module name, as a child.
class FuzzArchitecture : public zelk::Architecture {
public:
  explicit FuzzArchitecture(const std::string& type)
      : zelk::Architecture(Says(type, "Backend") ? "Backend" : "FuzzArchitecture"),
        behaviour(type) {}
  using zelk::Architecture::Done;
  using zelk::Architecture::Init;
  void Load(const DataNode&) override { behaviour.Check("Load!"); }
  void Init() override { behaviour.Check("Init!"); }
  void Done() override { behaviour.Check("Done!"); }
  bool Import(const std::string&, zelk::Interface* interface) override {
    return behaviour.Import(interface);
  }
  zelk::Interface* Export(const std::string& name) override { return behaviour.Export(name, this); }
  zelk::Component* RetrieveComponent(const std::string& type) override;

private:
  Behaviour behaviour;
};

bool cleaningUp = false;

class AnyFactory : public zelk::Factory {
public:
  explicit AnyFactory(const std::string& module) : zelk::Factory(module), type(module) {}
  zelk::Component* CreateComponent() override {
    if (Says(type, "Create!")) throw std::runtime_error("create");
    if (Says(type, "nullcreate")) return nullptr;
    if (Says(type, "arch")) return new FuzzArchitecture(type);
    return new FuzzComponent(type);
  }
  void DeleteComponent(zelk::Component* component) override {
    if (!cleaningUp && Says(type, "Delete!")) throw std::runtime_error("delete");
    delete component;
  }

private:
  std::string type;
};

// The factories made for one input, removed from the registry after it.
std::map<std::string, AnyFactory*> factories;

zelk::Component* FuzzArchitecture::RetrieveComponent(const std::string& type) {
  if (!Says(type, "missing") && factories.count(type) == 0) factories[type] = new AnyFactory(type);
  return zelk::Architecture::RetrieveComponent(type);
}

// Whatever the run left alive goes back to the factory that made it.
void CleanUp() {
  zelk::Factory& registry = zelk::Factory::Registry();
  cleaningUp = true;
  while (!registry.owners.Empty()) zelk::Factory::Delete(registry.owners.Components().front());
  cleaningUp = false;
  for (auto& entry : factories) {
    registry.modules.erase(entry.first);
    delete entry.second;
  }
  factories.clear();
  FUZZ_CHECK(registry.modules.empty());
}

void Run(const std::string& directory) {
  DataNode config;
  config.values.push_back("config");
  config.children.emplace_back("directory", directory + "/");

  FuzzArchitecture root("root");
  const zelk::ComponentTable& table = root.GetComponents();
  bool started = false;
  try {
    root.Init(config, nullptr);
    started = true;
  } catch (const zelk::Exception&) {
  } catch (const std::exception&) {
    // a component's own failure from Export or Import, or a period that is no number
  }
  for (const auto& record : table) FUZZ_CHECK(record.second.component != nullptr);

  if (started) {
    for (const zelk::PollEntry& entry : root.GetPollList()) {
      FUZZ_CHECK(entry.period >= 1);
      FUZZ_CHECK(entry.execute != nullptr);
    }
    for (int tick = 0; tick < 3; ++tick) {
      const int32_t before = root.GetPollTick();
      try {
        root.Poll();
        FUZZ_CHECK(root.GetPollTick() == before + 1);
      } catch (const std::exception&) {
        FUZZ_CHECK(root.GetPollTick() == before); // a failing Execute ends the tick
      }
    }
    root.Broadcast(&root);
  }
  // Done(data) also after a failed Init: it stops and hands back whatever was registered.
  DataNode saved;
  try {
    root.Done(saved);
  } catch (const zelk::Exception& e) {
    FUZZ_CHECK(e.message.rfind("Cannot remove component ", 0) == 0);
    return;
  }
  // Only components whose own name is "Backend" are not the architecture's to delete;
  // any other left with the factory was made and then lost.
  for (const zelk::Component* owned : zelk::Factory::Registry().owners.Components())
    FUZZ_CHECK(owned->GetName() == "Backend");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStandardError();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const fuzz::ScratchDir& dir = fuzz::ScratchDir::Get();
  const size_t split = input.find(kSeparator);
  dir.Write("Architecture.xml", input.substr(0, split));
  const std::string knowledge = dir.Path() + "/Knowledge.xml";
  if (split == std::string::npos)
    std::remove(knowledge.c_str());
  else
    dir.Write("Knowledge.xml", input.substr(split + kSeparator.size()));
  Run(dir.Path());
  CleanUp();
  return 0;
}
