// A component library whose component tells its parent each step of its life and fails
// at the step, and in the way, that the host asks for (see host_probe.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include <zelk/architecture.h>
#include <zelk/component.h>
#include <zelk/data.h>
#include <zelk/exception.h>
#include <zelk/module.h>
#include <zelk/services/execute.h>

#include "host_probe.h"

namespace {

// The kind of failure asked for at `step`, or null.
const char* FaultAt(const char* step) {
  const char* fault = std::getenv(host_probe::kFault);
  const std::size_t length = std::strlen(step);
  if (fault == nullptr || std::strncmp(fault, step, length) != 0 || fault[length] != ' ')
    return nullptr;
  return fault + length + 1;
}

// A number from the environment; 0 when unset.
long Setting(const char* name) {
  const char* text = std::getenv(name);
  return text == nullptr ? 0 : std::strtol(text, nullptr, 10);
}

void MaybeFail(const char* step) {
  const char* kind = FaultAt(step);
  if (kind == nullptr) return;
  if (std::strcmp(kind, "zelk") == 0)
    throw zelk::Exception("injected", "host_probe", host_probe::kLine);
  if (std::strcmp(kind, "standard") == 0) throw std::runtime_error("injected");
  if (std::strcmp(kind, "other") == 0) throw 42;
}

class Probe;

// Made anew on every Export("Execute"); its holder releases it.
class ProbeExecute : public zelk::Interface, public zelk::services::iExecute {
public:
  explicit ProbeExecute(Probe& probe) : Interface("Execute", kVersion), probe(probe) {}
  void Execute() override;
  void Release() override;

private:
  Probe& probe;
};

// What a broken module might hand out for "Execute": an interface of another kind.
class Foreign : public zelk::Interface {
public:
  explicit Foreign(Probe& probe) : Interface("Execute", 1), probe(probe) {}
  void Release() override;

private:
  Probe& probe;
};

class Probe : public zelk::Component {
public:
  Probe() : Component("HostProbe") {}
  ~Probe() override { Note("delete"); }

  using zelk::Component::Done;
  using zelk::Component::Init;
  void Init(const DataNode& data, zelk::Architecture* parent) override {
    this->parent = parent;
    Note("Init(" + data.Lookup("directory") + ")");
    MaybeFail("init");
  }
  bool Import(const std::string& name, zelk::Interface* interface) override {
    Note("Import(" + name + ")");
    if (name != "wanted") return false;
    MaybeFail("import");
    return interface != nullptr;
  }
  zelk::Interface* Export(const std::string& name) override {
    Note("Export(" + name + ")");
    if (name != "Execute") return nullptr;
    MaybeFail("export");
    const char* kind = FaultAt("export");
    if (kind != nullptr && std::strcmp(kind, "null") == 0) return nullptr;
    if (kind != nullptr && std::strcmp(kind, "foreign") == 0) return new Foreign(*this);
    return new ProbeExecute(*this);
  }
  void Save(DataNode& data) override { data.children.emplace_back("ticks", std::to_string(ticks)); }
  void Done(DataNode& data) override {
    Note("Done");
    Save(data);
    MaybeFail("done");
  }

  void Tick() {
    Note("Execute");
    if (const long bytes = Setting(host_probe::kPrint); bytes > 0) {
      std::string text = std::to_string(ticks) + ' ';
      text.resize(static_cast<std::size_t>(bytes), '.');
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    }
    ++ticks;
    if (ticks > Setting(host_probe::kFaultAfter)) MaybeFail("execute");
  }
  // The step's text reaches the parent as the message of a Broadcast.
  void Note(const std::string& step) {
    std::string text = step;
    Broadcast(text.data());
  }

private:
  int ticks = 0;
};

void ProbeExecute::Execute() { probe.Tick(); }

void ProbeExecute::Release() {
  Probe& owner = probe;
  owner.Note("Release");
  delete this;
  MaybeFail("release");
}

void Foreign::Release() {
  probe.Note("Release");
  delete this;
}

} // namespace

ZELK_MODULE_ENTRY zelk::Component* CreateComponent_Debug() {
  MaybeFail("create");
  return new (std::nothrow) Probe();
}

// The component goes first, so that a failing delete leaves nothing behind.
ZELK_MODULE_ENTRY void DeleteComponent_Debug(zelk::Component* component) {
  delete static_cast<Probe*>(component);
  MaybeFail("delete");
}
