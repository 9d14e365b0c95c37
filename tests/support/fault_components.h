// Components, an architecture and factories that fail on request, for the fault tests.
// Every call lands in one log as "<own name>.<operation>", so a test sees exactly how far
// each step of the life cycle got.
#pragma once

#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <zelk/architecture.h>
#include <zelk/component.h>
#include <zelk/data.h>
#include <zelk/exception.h>
#include <zelk/factory.h>
#include <zelk/services/execute.h>

namespace faults {

// The operations that can be told to fail.
enum class Op {
  kNone,
  kLoad,
  kLoadKnowledge,
  kInit,
  kDone,
  kSave,
  kExportExecute,
  kExportSignal,
  kImport,
  kExecute,
  kCreate,
  kDelete
};
// What a failing operation throws: the framework's exception, a standard one, memory
// exhaustion, and something that is no exception class at all.
enum class Kind { kZelk, kStandard, kBadAlloc, kInt };

inline const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kZelk: return "zelk";
    case Kind::kStandard: return "standard";
    case Kind::kBadAlloc: return "bad_alloc";
    case Kind::kInt: return "int";
  }
  return "?";
}

inline void PrintTo(Kind kind, std::ostream* os) { *os << KindName(kind); }

[[noreturn]] inline void Throw(Kind kind) {
  switch (kind) {
    case Kind::kZelk: throw zelk::Exception("injected", "faults", 1);
    case Kind::kStandard: throw std::runtime_error("injected");
    case Kind::kBadAlloc: throw std::bad_alloc();
    case Kind::kInt: throw 7;
  }
  throw 0;
}

// Runs `call` and names what came out of it: "" when nothing did.
template <typename Call> std::string Outcome(Call call) {
  try {
    call();
  } catch (const zelk::Exception& e) {
    return "zelk: " + e.message + " (" + e.file + ")";
  } catch (const std::bad_alloc&) {
    return "bad_alloc";
  } catch (const std::runtime_error& e) {
    return std::string("standard: ") + e.what();
  } catch (const std::bad_cast&) { // boost::bad_lexical_cast among them
    return "bad_cast";
  } catch (int value) {
    return "int: " + std::to_string(value);
  } catch (...) {
    return "something else";
  }
  return "";
}

// What `Throw(kind)` looks like to Outcome.
inline std::string Expected(Kind kind) {
  return Outcome([kind] { Throw(kind); });
}

struct Fault {
  std::string who; // the own name of the component that fails, or "host"
  Op op = Op::kNone;
  Kind kind = Kind::kZelk;
  bool Hits(const std::string& name, Op at) const { return op == at && who == name; }
};

inline Fault& Current() {
  static Fault fault;
  return fault;
}

inline std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

inline void Step(const std::string& name, const std::string& what, Op op) {
  Log().push_back(name + "." + what);
  if (Current().Hits(name, op)) Throw(Current().kind);
}

class Ticks : public zelk::Interface, public zelk::services::iExecute {
public:
  explicit Ticks(std::string owner) : zelk::Interface("Execute", 1), owner(std::move(owner)) {}
  void Execute() override { Step(owner, "Execute", Op::kExecute); }

private:
  std::string owner;
};

// Keeps every interface it hands out, so that nothing is left behind.
class Keeper {
protected:
  zelk::Interface* Keep(zelk::Interface* made) {
    handed.emplace_back(made);
    return made;
  }

private:
  std::vector<std::unique_ptr<zelk::Interface>> handed;
};

class Worker : public zelk::Component, Keeper {
public:
  explicit Worker(const std::string& ownName) : zelk::Component(ownName) {}
  using zelk::Component::Done;
  using zelk::Component::Init;
  void Load(const DataNode&) override { Step(name, "Load", Op::kLoad); }
  void Init() override { Step(name, "Init", Op::kInit); }
  void Done() override { Step(name, "Done", Op::kDone); }
  bool Import(const std::string& as, zelk::Interface*) override {
    Step(name, "Import(" + as + ")", Op::kImport);
    return true;
  }
  zelk::Interface* Export(const std::string& what) override {
    Step(name, "Export(" + what + ")", what == "Execute" ? Op::kExportExecute : Op::kExportSignal);
    if (what == "Execute") return Keep(new Ticks(name));
    return Keep(new zelk::Interface(what, 1));
  }
};

// The outermost architecture; its own steps log under "host".
class Host : public zelk::Architecture {
public:
  Host() : zelk::Architecture("host") {}
  using zelk::Architecture::Done;
  using zelk::Architecture::Init;
  // Its configuration node, or its own node of the knowledge file.
  void Load(const DataNode& data) override {
    if (data.FirstValue() == "host")
      Step(name, "Load(knowledge)", Op::kLoadKnowledge);
    else
      Step(name, "Load", Op::kLoad);
  }
  void Init() override { Step(name, "Init", Op::kInit); }
  void Done() override { Step(name, "Done", Op::kDone); }
  void Save(DataNode&) override { Step(name, "Save", Op::kSave); }
};

// Makes Workers with one own name; fails on create or delete when the current fault
// names that own name.  A failing delete lets go once `release` is set.
class WorkerFactory : public zelk::Factory {
public:
  WorkerFactory(const std::string& module, std::string ownName)
      : zelk::Factory(module), ownName(std::move(ownName)) {}
  zelk::Component* CreateComponent() override {
    Step(ownName, "Create", Op::kCreate);
    return new Worker(ownName);
  }
  void DeleteComponent(zelk::Component* component) override {
    Log().push_back(ownName + ".Delete");
    if (!release && Current().Hits(ownName, Op::kDelete)) Throw(Current().kind);
    delete component;
  }
  static inline bool release = false;

private:
  std::string ownName;
};

// Registered once per process; the registry owns them.
inline void RegisterFactories() {
  static const bool done = [] {
    new WorkerFactory("faults-before", "Before");
    new WorkerFactory("faults-victim", "Victim");
    new WorkerFactory("faults-after", "After");
    return true;
  }();
  (void)done;
}

// Hands every component that a factory made and nobody deleted back to it.
inline void ReleaseEverything() {
  WorkerFactory::release = true;
  zelk::Factory& registry = zelk::Factory::Registry();
  while (!registry.owners.Empty()) zelk::Factory::Delete(registry.owners.Components().front());
  WorkerFactory::release = false;
}

} // namespace faults
