// zelk-sim's side of the brain's life.  The brain itself is driven by the framework's
// zelk::HostedComponent; the simulator adds the brain's parent, which serves the
// components that the brain's own module cannot make (the tick profiler), the body
// interfaces it offers, and where it finds its modules and data.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <zelk/architecture.h>
#include <zelk/host.h>

#include "world/world.h"

namespace zelk { namespace sim {

class Body;
struct AnimatStart;

// The module names under which the simulator serves the QuorlBrain's library and the
// tick profiler.
extern const char* const kBrainModule;    // "QuorlBrain"
extern const char* const kProfilerModule; // "profiler"

// The file name of a library on this platform, found beside the program.
#ifdef _WIN32
#define ZELK_SIM_LIBRARY_FILE(stem) "lib" stem ".dll"
#else
#define ZELK_SIM_LIBRARY_FILE(stem) "lib" stem ".so"
#endif
// The brain's also as a literal, for texts that are joined at compile time (the usage).
#define ZELK_SIM_BRAIN_FILE ZELK_SIM_LIBRARY_FILE("quorlbrain")
constexpr const char* kBrainFile = ZELK_SIM_BRAIN_FILE;

// The brain's parent.  It reads no description of its own; it serves components from
// the program's registry and remembers what it served.
class HostArchitecture : public Architecture {
public:
  // `quiet`: the profilers it serves keep their reports to themselves.
  explicit HostArchitecture(bool quiet = false);
  Component* RetrieveComponent(const std::string& type) override;
  void RemoveComponent(Component* component) override;

  struct Served {
    std::string type;
    Component* component;
  };
  std::vector<Served> served; // in order of request
  int removed = 0;

private:
  bool quiet;
};

// The five body interfaces, offered to any brain; none is required.
std::vector<Offer> BodyOffers(Body& body);
// The host's services beside them, which a brain may take or pass over without a word:
// the annotation service ("annotate1"), through which it names its drawing styles and
// reports values to plot.
std::vector<Offer> ServiceOffers(Body& body);
// Whether `brain` is offered the services.  Every brain is but the QuorlBrain (known by
// its own name, as DescribeBrain knows it), which takes the five body interfaces alone
// and warns of any other name that it is offered.
bool OffersServices(const HostedComponent& brain);

// Where the brain comes from and what it is given.
struct BrainSetup {
  std::string library;               // the brain's component library
  std::string module = kBrainModule; // the module name it is served under
  std::string profiler;              // the tick profiler's library; empty: the host's own copy
  std::string directory;             // the "directory" of the brain's Init(data, parent)
  bool moduleNamed = false;          // the user named the module (--module)
};

// The setup of an animat's brain: `fallback` (the command line's) where the animat names
// no library; else its library, under its module (kBrainModule where it names none),
// with its directory or else the fallback's.  The tick profiler is the fallback's.
BrainSetup SetupOf(const BrainSpec& brain, const BrainSetup& fallback);

// The brains of a world's animats: each distinct setup once, in the order of the animats
// that first use it, and for each animat the index of its own.
struct WorldBrains {
  std::vector<BrainSetup> setups;
  std::vector<std::size_t> of; // one an animat
};
WorldBrains BrainsOf(const World& world, const BrainSetup& fallback);

// Serves the tick profiler under kProfilerModule in this program's registry: from the
// library that `setup` names, or else from the host's own copy of the component, which
// loads nothing.  An idle factory that served it before gives way; a HostError when one
// still has live profilers.
void ServeProfiler(const BrainSetup& setup);

// Creates the brain of `setup`, the tick profiler being served first (ServeProfiler) for
// the brain's description to ask the parent for.  A module name that the user gave and that differs
// from the created component's own name is a Warning line.  Throws HostError.
std::unique_ptr<HostedComponent> CreateBrain(const BrainSetup& setup);
// What the run calls the brain of `brain` and whether its phases are read: the one place
// that decides both, for every consumer of the run.  The label is the component's own
// name (the module name when it gives none), and the phases are read for the QuorlBrain
// alone, known by its own name, whatever module name it was served under (PhaseReader).
AnimatStart DescribeBrain(const HostedComponent& brain);

// Init(data, parent) under `parent`, the body's five interfaces and the services offered
// (OffersServices), the Execute exported: the brain is ready for its first tick.  The names it
// refused come back.
std::vector<std::string> StartBrain(HostedComponent& brain, const BrainSetup& setup,
                                    HostArchitecture& parent, Body& body);
// StartBrain's second half, after Init: the body's interfaces and the services offered,
// the Execute exported.
std::vector<std::string> ConnectBody(HostedComponent& brain, Body& body);

// The first of `candidates` (relative to the program's directory) that exists, made
// absolute; empty when none does.
std::string FindBeside(const std::vector<std::string>& candidates);
// Absolute form of a path given relative to the working directory.
std::string Absolute(const std::string& path);

}} // namespace zelk::sim
