// A brain built in several versions, for the live run's hot reload: each tick it steps
// ahead, turns RELOAD_BRAIN_TURN degrees and prints "reload brain <version>: tick <n>",
// counting its own ticks.  Done(data) saves the count; Load takes it back, and says so,
// so that a version swapped in goes on counting where the one before it stopped.
// RELOAD_BRAIN_FAULT makes a broken version: 1 throws in Init, 2 crashes on its first
// tick.
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <zelk/body/motion.h>
#include <zelk/component.h>
#include <zelk/data.h>
#include <zelk/module.h>
#include <zelk/services/execute.h>

#include "test_brain.h"

#ifndef RELOAD_BRAIN_FAULT
#define RELOAD_BRAIN_FAULT 0
#endif

namespace {

int* volatile nowhere = nullptr;

// The crash is the point: the sanitizers must let it happen as the system makes it, even
// where one has taken the signal to report it.
__attribute__((noinline, no_sanitize("undefined", "address"))) void Crash() {
  std::signal(SIGSEGV, SIG_DFL);
  *nowhere = 1;
}

class Reloadable : public zelk::Component {
public:
  Reloadable() : Component("Reloadable") {}

  void Init(const DataNode& data, zelk::Architecture* parent) override {
    Component::Init(data, parent);
    if (RELOAD_BRAIN_FAULT == 1) throw std::runtime_error("this version refuses to start");
  }
  bool Import(const std::string& name, zelk::Interface* interface) override {
    return name == "motion" && testbrain::Take(interface, motion);
  }
  zelk::Interface* Export(const std::string& name) override {
    return name == "Execute" ? new testbrain::TickingExecute<Reloadable>(*this) : nullptr;
  }
  void Save(DataNode& data) override { data.children.emplace_back("ticks", std::to_string(ticks)); }
  void Load(const DataNode& data) override {
    const std::string saved = data.Lookup("ticks");
    if (saved.empty()) return;
    ticks = std::stoi(saved);
    std::printf("reload brain %s: took over at its tick %d\n", RELOAD_BRAIN_VERSION, ticks);
  }

  void Tick() {
    if (RELOAD_BRAIN_FAULT == 2) Crash();
    if (motion != nullptr) {
      motion->Move(Vector3(1, 0, 0));
      motion->Turn(RELOAD_BRAIN_TURN, 0);
    }
    std::printf("reload brain %s: tick %d\n", RELOAD_BRAIN_VERSION, ticks++);
  }

private:
  zelk::body::motion::iRelative* motion = nullptr; // not owned
  int ticks = 0;
};

} // namespace

ZELK_COMPONENT_MODULE(Reloadable)
