// A host: loads a component module through a zelk::DllFactory and drives one component
// through its whole life.
//
//   example_host <module library> <data directory> [ticks]
//
// The component gets the debug service ("debug") from the host, hands back its
// "Execute" interface, and may ask the host, its parent, for a "Clock" component.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include <zelk/architecture.h>
#include <zelk/data.h>
#include <zelk/exception.h>
#include <zelk/factory.h>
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

// Steps 2 to 5 of the life of `component`; `exported` receives its Execute interface.
void Drive(zelk::Component& component, zelk::Architecture& host, Printer& printer,
           std::string directory, int ticks, zelk::Interface*& exported) {
  // 2. Init(data, parent): the configuration node names the directory of the
  // component's Architecture.xml and Knowledge.xml; the prefix is joined as it is.
  if (!directory.empty() && directory.back() != '/') directory += '/';
  DataNode config;
  config.children.emplace_back("directory", directory);
  component.Init(config, &host);

  // 3. Import and Export.  The printer stays the host's; the Execute object is made
  // for the host, which Releases it.
  if (!component.Import("debug", &printer))
    throw zelk::Exception("The component refused the debug service.", "host", __LINE__);
  exported = component.Export("Execute");
  auto* execute = dynamic_cast<zelk::services::iExecute*>(exported);
  if (execute == nullptr)
    throw zelk::Exception("The component exports no usable Execute interface.", "host", __LINE__);

  // 4. Ticks.
  for (int tick = 0; tick < ticks; ++tick) {
    std::printf("tick %d\n", tick);
    execute->Execute();
  }

  // 5. Done(data): stops the component and its children, which go back to their
  // factories; the component saves into `saved`.
  DataNode saved("saved", "");
  component.Done(saved);
  for (const DataNode& node : saved.children)
    if (node.values.size() == 2)
      std::printf("saved %s = %s\n", node.values[0].c_str(), node.values[1].c_str());
}

int Run(const std::string& library, std::string directory, int ticks) {
  // The library file name goes to the loader unchanged; "Beacon" is the module name
  // under which this program asks for it.  Nothing is loaded yet.
  auto* factory = new zelk::DllFactory(library, "Beacon");
  new ClockFactory();

  // The component's parent: it serves the requests that the component's own module
  // cannot (the component's "clock" comes from ClockFactory through it).  It reads no
  // files, since nobody calls its Init(data, parent).
  zelk::Architecture host("Host");
  Printer printer;

  // 1. Create: loads the library and calls its CreateComponent_Debug.
  zelk::Component* component = zelk::Factory::Create("Beacon");
  std::printf("created %s; library loaded: %s\n", component->GetName().c_str(),
              factory->IsLoaded() ? "yes" : "no");

  zelk::Interface* exported = nullptr;
  // An exception thrown inside the module is an object of the module's code: it is
  // copied here and the handler left before the library may be unloaded.
  std::optional<zelk::Exception> failure;
  try {
    Drive(*component, host, printer, directory, ticks, exported);
  } catch (const zelk::Exception& e) {
    failure = e;
  } catch (const std::exception& e) {
    failure = zelk::Exception(e.what(), "host", __LINE__);
  }
  if (failure) {
    // Whatever the component registered before the failure still goes back to its
    // factory, and the library is released.
    DataNode ignored;
    try {
      component->Done(ignored);
    } catch (...) {
    }
    if (exported != nullptr) exported->Release();
    zelk::Factory::Delete(component);
    throw *failure;
  }

  // 6. Release the interface object while its code is still loaded, then delete the
  // component: the last delete unloads the library.
  exported->Release();
  zelk::Factory::Delete(component);
  std::printf("deleted; library loaded: %s\n", factory->IsLoaded() ? "yes" : "no");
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
  } catch (const zelk::Exception& e) {
    std::fprintf(stderr, "%s(%s): %s\n", e.file.c_str(), e.line.c_str(), e.message.c_str());
    return 1;
  }
}
