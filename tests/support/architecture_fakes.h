// Recording components, architectures and factories for the architecture tests.  Every
// call lands in one shared log; a test renders the log with the registered names of the
// architectures it built.
#pragma once

#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include <zelk/architecture.h>
#include <zelk/component.h>
#include <zelk/data.h>
#include <zelk/factory.h>
#include <zelk/services/execute.h>

#include "support/cerr_capture.h"

namespace fakes {

// Pointers are kept as numbers: they are rendered after some of the objects are gone.
struct Event {
  std::uintptr_t who;
  std::string what;
  std::uintptr_t from; // the exporter of an imported interface, or 0
};

inline std::vector<Event>& Log() {
  static std::vector<Event> log;
  return log;
}

inline std::uintptr_t Id(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

inline void Record(const void* who, const std::string& what, const void* from = nullptr) {
  Log().push_back(Event{Id(who), what, Id(from)});
}

// "who.what" per event, or "who.what@from" for imports; names come from the tables of
// `architectures`, the first one that knows a pointer wins.
inline std::vector<std::string> Render(std::vector<const zelk::Architecture*> architectures,
                                       const std::string& only = std::string()) {
  std::map<std::uintptr_t, std::string> names;
  for (const zelk::Architecture* a : architectures)
    for (const auto& record : a->GetComponents())
      names.emplace(Id(record.second.component), record.first);
  auto nameOf = [&](std::uintptr_t p) {
    auto found = names.find(p);
    return found == names.end() ? std::string("?") : found->second;
  };
  std::vector<std::string> out;
  for (const Event& e : Log()) {
    if (!only.empty() && e.what.compare(0, only.size(), only) != 0) continue;
    out.push_back(nameOf(e.who) + "." + e.what + (e.from != 0 ? "@" + nameOf(e.from) : ""));
  }
  return out;
}

// What a knowledge node says about itself: its "tag" key, or an attribute's value.
inline std::string Describe(const DataNode& data) {
  std::string tag = data.Lookup("tag");
  if (tag.empty() && data.values.size() > 1) tag = data.values[1];
  return tag;
}

class NamedInterface : public zelk::Interface {
public:
  NamedInterface(const std::string& name, const zelk::Component* exporter)
      : zelk::Interface(name, 1), exporter(exporter) {}
  const zelk::Component* exporter;
};

// Logs every tick under its owner; may run an action after logging.
class ExecuteInterface : public zelk::Interface, public zelk::services::iExecute {
public:
  ExecuteInterface(const zelk::Component* owner, std::function<void()> action = {})
      : zelk::Interface("Execute", 1), owner(owner), action(std::move(action)) {}
  void Execute() override {
    Record(owner, "Execute");
    if (action) action();
  }

private:
  const zelk::Component* owner;
  std::function<void()> action;
};

struct Behaviour {
  bool throwLoad = false;
  bool throwInit = false;
  bool throwDone = false;
  bool throwExecute = false;
  bool plainExecute = false; // "Execute" answers with something that is not an iExecute
  bool nullExecute = false;  // "Execute" answers null
};

// Owns the interfaces it hands out, so that nothing leaks.
class Exporter {
protected:
  zelk::Interface* Keep(zelk::Interface* made) {
    handed.emplace_back(made);
    return made;
  }
  std::vector<std::unique_ptr<zelk::Interface>> handed;
};

inline std::string ImportText(const std::string& name, zelk::Interface* interface) {
  return "Import(" + name + "<-" + interface->GetName() + ")";
}

inline const zelk::Component* ExporterOf(zelk::Interface* interface) {
  auto* named = dynamic_cast<NamedInterface*>(interface);
  return named != nullptr ? named->exporter : nullptr;
}

class Recorder : public zelk::Component, Exporter {
public:
  Recorder(const std::string& ownName, Behaviour behaviour)
      : zelk::Component(ownName), behaviour(behaviour) {}

  using zelk::Component::Done;
  using zelk::Component::Init;
  void Load(const DataNode& data) override {
    Record(this, "Load(" + Describe(data) + ")");
    if (behaviour.throwLoad) throw std::runtime_error("load");
  }
  void Init() override {
    Record(this, "Init");
    if (behaviour.throwInit) throw 7;
  }
  void Done() override {
    Record(this, "Done");
    if (behaviour.throwDone) throw zelk::Exception("done", "test", 1);
  }
  void Receive(zelk::Message message) override {
    Record(this, "Receive(" + std::to_string(Id(message)) + ")");
  }
  bool Import(const std::string& name, zelk::Interface* interface) override {
    Record(this, ImportText(name, interface), ExporterOf(interface));
    return true;
  }
  zelk::Interface* Export(const std::string& name) override {
    Record(this, "Export(" + name + ")");
    if (name == "none") return nullptr;
    if (name == "Execute" && !behaviour.plainExecute) {
      if (behaviour.nullExecute) return nullptr;
      const bool throws = behaviour.throwExecute;
      return Keep(new ExecuteInterface(this, [throws] {
        if (throws) throw std::bad_cast();
      }));
    }
    return Keep(new NamedInterface(name, this));
  }

private:
  Behaviour behaviour;
};

// An architecture that logs like a Recorder; its "Execute" runs Poll first, as a brain's
// does.
class RecordingArchitecture : public zelk::Architecture, Exporter {
public:
  explicit RecordingArchitecture(const std::string& ownName = "Recording")
      : zelk::Architecture(ownName) {}

  using zelk::Architecture::Done;
  using zelk::Architecture::Init;
  void Load(const DataNode& data) override { Record(this, "Load(" + Describe(data) + ")"); }
  void Init() override { Record(this, "Init"); }
  void Done() override { Record(this, "Done"); }
  void Save(DataNode&) override { Record(this, "Save"); }
  void Receive(zelk::Message message) override {
    Record(this, "Receive(" + std::to_string(Id(message)) + ")");
  }
  bool Import(const std::string& name, zelk::Interface* interface) override {
    Record(this, ImportText(name, interface), ExporterOf(interface));
    return true;
  }
  zelk::Interface* Export(const std::string& name) override {
    Record(this, "Export(" + name + ")");
    if (name == "Execute") return Keep(new ExecuteInterface(this, [this] { Poll(); }));
    return Keep(new NamedInterface(name, this));
  }
};

class RecorderFactory : public zelk::Factory {
public:
  RecorderFactory(const std::string& module, std::string ownName, Behaviour behaviour = {})
      : zelk::Factory(module), ownName(std::move(ownName)), behaviour(behaviour) {}
  zelk::Component* CreateComponent() override {
    auto* made = new Recorder(ownName, behaviour);
    Record(made, "Create");
    return made;
  }
  void DeleteComponent(zelk::Component* component) override {
    Record(component, "Delete");
    delete component;
  }

private:
  std::string ownName;
  Behaviour behaviour;
};

// Registered once per process: the registry owns them, and a second registration under a
// name would orphan the first.
inline void RegisterFactories() {
  static const bool registered = [] {
    // Module name, the components' own name, and the one way they misbehave (if any).
    const struct {
      const char* module;
      const char* ownName;
      bool Behaviour::*fault;
    } kinds[] = {
        {"fake", "Fake", nullptr},
        {"backend", "Backend", nullptr},
        {"throw-load", "Thrower", &Behaviour::throwLoad},
        {"throw-init", "Thrower", &Behaviour::throwInit},
        {"throw-done", "Thrower", &Behaviour::throwDone},
        {"throw-execute", "Thrower", &Behaviour::throwExecute},
        {"plain-execute", "Plain", &Behaviour::plainExecute},
        {"null-execute", "Silent", &Behaviour::nullExecute},
    };
    for (const auto& kind : kinds) {
      Behaviour b;
      if (kind.fault != nullptr) b.*kind.fault = true;
      new RecorderFactory(kind.module, kind.ownName, b); // the registry owns it
    }
    return true;
  }();
  (void)registered;
}

// A configuration node with a "directory" key, or without one when `directory` is null.
inline DataNode Config(const char* directory) {
  DataNode config;
  config.values.push_back("config");
  if (directory != nullptr) config.children.emplace_back("directory", directory);
  return config;
}

inline DataNode Config(const std::string& directory) { return Config(directory.c_str()); }

// The directory of a fixture case, with its trailing separator.
inline std::string Fixture(const std::string& name) {
  return std::string(ZELK_TEST_FIXTURES) + "/architecture/" + name + "/";
}

using ::CerrCapture;

// The registered names of an architecture's table, in table order.
inline std::vector<std::string> Names(const zelk::Architecture& a) {
  std::vector<std::string> out;
  for (const auto& record : a.GetComponents()) out.push_back(record.first);
  return out;
}

// A test whose cases start with the test factories registered and an empty log.
class FakesTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterFactories();
    Log().clear();
  }
};

} // namespace fakes
