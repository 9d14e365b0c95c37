// A child component in a library of its own: counts its ticks, offers a "signal", accepts
// any import, and answers a "probe" so that a test can see what happened to it.
#include <memory>
#include <vector>

#include <zelk/component.h>
#include <zelk/module.h>
#include <zelk/services/execute.h>

#include "arch_probe.h"

namespace {

class ChildExecute : public zelk::Interface, public zelk::services::iExecute {
public:
  explicit ChildExecute(int& count) : zelk::Interface("Execute", 1), count(count) {}
  void Execute() override { ++count; }

private:
  int& count;
};

class ChildProbe : public zelk::Interface, public arch_probe::iProbe {
public:
  ChildProbe(const int& count, const std::string& last)
      : zelk::Interface("probe", 1), count(count), last(last) {}
  int Executes() const override { return count; }
  std::string LastImport() const override { return last; }

private:
  const int& count;
  const std::string& last;
};

class ArchChild : public zelk::Component {
public:
  ArchChild() : zelk::Component("ArchChild") {}

  bool Import(const std::string& name, zelk::Interface* interface) override {
    lastImport = name + "<-" + interface->GetName();
    return true;
  }
  zelk::Interface* Export(const std::string& name) override {
    zelk::Interface* made = nullptr;
    if (name == "Execute")
      made = new ChildExecute(executes);
    else if (name == "probe")
      made = new ChildProbe(executes, lastImport);
    else
      made = new zelk::Interface(name, 1);
    handed.emplace_back(made);
    return made;
  }

private:
  int executes = 0;
  std::string lastImport;
  std::vector<std::unique_ptr<zelk::Interface>> handed; // ours to release
};

} // namespace

ZELK_COMPONENT_MODULE(ArchChild)
