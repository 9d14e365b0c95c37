// A host: loads a component module and drives one component through its whole life with
// zelk::HostedComponent.
//
//   example_host <module library> <data directory> [ticks]
//
// The component gets the debug service ("debug") from the host, hands back its
// "Execute" interface, and may ask the host, its parent, for a "Clock" component.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <zelk/architecture.h>
#include <zelk/data.h>
#include <zelk/factory.h>
#include <zelk/host.h>
#include <zelk/services/debug.h>
#include <zelk/services/execute.h>

namespace {

// Two decimals, and never "-0.00".
double Tidy(float v) { return std::round(v * 100.0) / 100.0 + 0.0; }

// The debug service: prints what the component draws.
class Printer : public zelk::Interface, public zelk::services::debug::iVisual {
public:
  Printer() : Interface("debug", kVersion) {}
  void DrawPoint(const Vector3& at, const int32_t& style) override {
    std::printf("  point (%.2f, %.2f, %.2f) style %d\n", Tidy(at.x), Tidy(at.y), Tidy(at.z),
                static_cast<int>(style));
  }
  void DrawLine(const Vector3& from, const Vector3& to, const int32_t& style) override {
    std::printf("  line (%.2f, %.2f, %.2f) -> (%.2f, %.2f, %.2f) style %d\n", Tidy(from.x),
                Tidy(from.y), Tidy(from.z), Tidy(to.x), Tidy(to.y), Tidy(to.z),
                static_cast<int>(style));
  }
};

// A component that the host itself provides: it counts the ticks on which it is polled.
class Clock : public zelk::Component {
public:
  Clock() : Component("Clock"), execute(this) {}
  void Init() override { std::printf("clock: started\n"); }
  void Done() override { std::printf("clock: polled on %d ticks\n", polled); }
  // The clock keeps its one interface object for its whole life; a holder (the poll
  // list of an architecture) only borrows it.
  zelk::Interface* Export(const std::string& name) override {
    return name == "Execute" ? &execute : nullptr;
  }

private:
  struct Tick : zelk::Interface, zelk::services::iExecute {
    explicit Tick(Clock* clock) : Interface("Execute", kVersion), clock(clock) {}
    void Execute() override { ++clock->polled; }
    void Release() override {} // the clock owns it; holders only borrow it
    Clock* clock;
  };
  Tick execute;
  int polled = 0;
};

// A factory for components made in this program.  Constructing it registers it under
// its module name in this program's registry, which owns it from then on.
class ClockFactory : public zelk::Factory {
public:
  ClockFactory() : Factory("Clock") {}
  zelk::Component* CreateComponent() override { return new Clock(); }
  void DeleteComponent(zelk::Component* component) override {
    delete static_cast<Clock*>(component);
  }
};

// The host's own factories, once.  Constructing one registers it in this program's
// registry, which owns it from then on and deletes it when the program ends.
void RegisterFactories() {
  static const ClockFactory* const clocks = new ClockFactory();
  (void)clocks;
}

int Run(const std::string& library, const std::string& directory, int ticks) {
  RegisterFactories();

  // The component's parent: it serves the requests that the component's own module
  // cannot (the beacon's "clock" comes from ClockFactory through it).  It reads no
  // files, since nobody calls its Init(data, parent).  It outlives the component.
  zelk::Architecture host("Host");
  Printer printer;

  // 1. Create: a DllFactory for the library under the module name "Beacon" (the file
  // name goes to the loader unchanged), then its CreateComponent_Debug.  From here on
  // the destructor of `beacon` shuts it down, however this function is left.
  zelk::HostedComponent beacon(library, "Beacon");
  std::printf("created %s; library loaded: %s\n", beacon.Get()->GetName().c_str(),
              beacon.GetFactory().IsLoaded() ? "yes" : "no");

  // 2. Init(data, parent): the configuration node's "directory" names where the
  // beacon's Architecture.xml and Knowledge.xml lie.
  beacon.Init(directory, &host);

  // 3. Import and Export.  The printer stays the host's, and the beacon is no use
  // without it; the Execute object is the host's to release, which it does at shut-down.
  beacon.Import({{"debug", &printer, true}});
  beacon.ExportExecute();

  // 4. Ticks.
  for (int tick = 0; tick < ticks; ++tick) {
    std::printf("tick %d\n", tick);
    beacon.Tick();
  }

  // 5. Done(data), Release() of the Execute object, delete: the beacon and its clock
  // stop, the clock goes back to its factory through the parent, the beacon saves, and
  // the last delete unloads the library.
  beacon.Shutdown();
  for (const DataNode& node : beacon.Saved().children)
    if (node.values.size() == 2)
      std::printf("saved %s = %s\n", node.values[0].c_str(), node.values[1].c_str());
  std::printf("deleted; library loaded: %s\n", beacon.GetFactory().IsLoaded() ? "yes" : "no");
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: example_host <module library> <data directory> [ticks]\n");
    return 2;
  }
  const int ticks = argc == 4 ? std::atoi(argv[3]) : 6;
  try {
    return Run(argv[1], argv[2], ticks);
  } catch (const zelk::HostError& e) {
    // Names the library, the module, the operation and what the module threw.
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
