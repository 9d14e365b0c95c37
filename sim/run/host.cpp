/*
 * Gets brains ready to run in the host. A world's animats are first reduced to the distinct setups
 * they need; CreateBrain then has the profiler module served and loads the brain, and StartBrain
 * initialises it and connects it to its body. HostArchitecture is the parent the brain is given,
 * and records the components it hands out and counts those it takes back. Which interfaces a brain
 * is offered, and the name the run calls it by, follow from the label that DescribeBrain finds.
 */
#include "run/host.h"

#include <filesystem>

#include <zelk/data.h>
#include <zelk/exception.h>
#include <zelk/factory.h>
#include <zelk/services/annotate.h>

#include "profiler/tick_profiler.h"
#include "run/brain_phase.h"
#include "run/frame.h"
#include "world/body.h"

namespace zelk { namespace sim {

// Both the module loaded when a brain names none and the label OffersServices tests, so changing
// it changes which brains are offered services.
const char* const kBrainModule = "QuorlBrain";
const char* const kProfilerModule = "profiler";

HostArchitecture::HostArchitecture(bool quiet) : Architecture("Host"), quiet(quiet) {}

Component* HostArchitecture::RetrieveComponent(const std::string& type) {
  Component* c = Architecture::RetrieveComponent(type);
  try {
    // The brain's knowledge, loaded later, keeps this unless it says otherwise.
    if (quiet && type == kProfilerModule) {
      DataNode settings("profiler", "");
      settings.values.resize(1);
      settings.children.emplace_back("report", "off");
      c->Load(settings);
    }
    // Recorded only once any settings are loaded, so a component that failed to load them is never
    // listed.
    served.push_back(Served{type, c});
  } catch (...) {
    // Calls the base directly, so `removed` does not count a component that was never handed out.
    Architecture::RemoveComponent(c); // not handed out, so nobody else would
    throw;
  }
  return c;
}

void HostArchitecture::RemoveComponent(Component* component) {
  Architecture::RemoveComponent(component);
  ++removed;
}

std::vector<Offer> BodyOffers(Body& body) {
  std::vector<Offer> offers;
  for (const char* name : {"motion", "physics", "space", "visual", "debug"})
    offers.push_back(Offer{name, body.Offer(name)});
  return offers;
}

// Without a library of its own, a brain takes the whole fallback, and its module and directory are
// ignored. With one, an unnamed module becomes kBrainModule, not the fallback's, while the
// directory and everything else still fall back.
BrainSetup SetupOf(const BrainSpec& brain, const BrainSetup& fallback) {
  if (brain.library.empty()) return fallback;
  BrainSetup setup = fallback;
  setup.library = brain.library;
  setup.module = brain.module.empty() ? kBrainModule : brain.module;
  setup.moduleNamed = !brain.module.empty();
  if (!brain.directory.empty()) setup.directory = brain.directory;
  return setup;
}

// `of` has one entry per animat, in the world's order, indexing `setups`. Animats with setups A,
// B, A give setups {A, B} and `of` {0, 1, 0}. Setups are the same when library, module and
// directory agree.
WorldBrains BrainsOf(const World& world, const BrainSetup& fallback) {
  WorldBrains brains;
  for (const AnimatSpec& a : world.animats) {
    const BrainSetup setup = SetupOf(a.brain, fallback);
    std::size_t k = 0;
    while (k < brains.setups.size() &&
           !(brains.setups[k].library == setup.library && brains.setups[k].module == setup.module &&
             brains.setups[k].directory == setup.directory))
      ++k;
    if (k == brains.setups.size()) brains.setups.push_back(setup);
    brains.of.push_back(k);
  }
  return brains;
}

std::vector<Offer> ServiceOffers(Body& body) {
  const char* name = services::debug::iAnnotate1::kName;
  return {Offer{name, body.Offer(name), false, true}};
}

bool OffersServices(const HostedComponent& brain) {
  return DescribeBrain(brain).label != kBrainModule;
}

namespace {

// The host's own copy of the tick profiler: the same component as the profiler's module
// makes, with no library to load for it.
class OwnProfilerFactory : public Factory {
public:
  OwnProfilerFactory() : Factory(kProfilerModule) {}
  Component* CreateComponent() override {
    Component* profiler = NewTickProfiler();
    // Counts only profilers really made, since Retire takes zero to mean that the factory can be
    // deleted.
    if (profiler != nullptr) ++live;
    return profiler;
  }
  void DeleteComponent(Component* component) override {
    DeleteTickProfiler(component);
    --live;
  }
  int live = 0;
};

// Takes `factory`, which serves the profiler, out of the registry; a HostError, and
// nothing done, when it may still have live profilers.
void Retire(Factory* factory, const BrainSetup& setup) {
  // A factory of neither kind gives two nulls and counts as busy, because its live profilers
  // cannot be known here.
  const auto* own = dynamic_cast<const OwnProfilerFactory*>(factory);
  const auto* library = dynamic_cast<const DllFactory*>(factory);
  const bool idle =
      own != nullptr ? own->live == 0 : library != nullptr && library->GetUseCount() == 0;
  if (!idle)
    throw HostError(setup.profiler, kProfilerModule, "ServeProfiler", HostError::Cause::kHost,
                    "the module is already served by a factory whose profilers may be alive");
  // Erased before the delete, so the registry never holds a dangling pointer.
  Factory::Registry().modules.erase(kProfilerModule);
  delete factory;
}

} // namespace

// An empty `setup.profiler` asks for the host's own copy. If that already serves, nothing is done;
// changing between own copy and library, either way, retires the current factory first, and fails
// if it may be in use.
void ServeProfiler(const BrainSetup& setup) {
  const bool ownCopy = setup.profiler.empty();
  const auto& modules = Factory::Registry().modules;
  const auto found = modules.find(kProfilerModule);
  Factory* current = found == modules.end() ? nullptr : found->second;
  const bool ownServes = dynamic_cast<OwnProfilerFactory*>(current) != nullptr;
  if (ownCopy && ownServes) return;
  // (ServeLibrary itself swaps one idle library for another.)
  if (current != nullptr && (ownCopy || ownServes)) Retire(current, setup);
  if (ownCopy)
    new OwnProfilerFactory(); // registers itself; the registry owns it
  else
    ServeLibrary(setup.profiler, kProfilerModule);
}

std::unique_ptr<HostedComponent> CreateBrain(const BrainSetup& setup) {
  // Done first, so a HostError from it leaves no brain created.
  ServeProfiler(setup);
  auto brain = std::make_unique<HostedComponent>(setup.library, setup.module);
  const AnimatStart start = DescribeBrain(*brain);
  // Only a module that was named explicitly earns the warning; a default that differs passes
  // silently.
  if (setup.moduleNamed && start.label != start.module)
    Warning("--module " + start.module + " differs from the brain's own name, " + start.label +
            ", which the run calls it by");
  return brain;
}

// The component's own name wins; the module's name stands in when there is no component or its
// name is empty. `phased` is worked out from the final label, so the label must be settled first.
AnimatStart DescribeBrain(const HostedComponent& brain) {
  AnimatStart start;
  start.module = brain.GetModule();
  const Component* component = brain.Get();
  start.label =
      component != nullptr && !component->GetName().empty() ? component->GetName() : start.module;
  start.phased = PhaseReader(start.label).Reads();
  return start;
}

std::vector<std::string> StartBrain(HostedComponent& brain, const BrainSetup& setup,
                                    HostArchitecture& parent, Body& body) {
  brain.Init(setup.directory, &parent);
  return ConnectBody(brain, body);
}

// What Import returns is passed to the caller, not treated as a failure, and Execute is exported
// either way.
std::vector<std::string> ConnectBody(HostedComponent& brain, Body& body) {
  std::vector<Offer> offers = BodyOffers(body);
  if (OffersServices(brain))
    for (Offer& offer : ServiceOffers(body)) offers.push_back(std::move(offer));
  std::vector<std::string> refused = brain.Import(offers);
  brain.ExportExecute();
  return refused;
}

// The first candidate that exists wins, and one that cannot be examined counts as absent. Links
// are resolved where possible; an empty result means none was found. The names are simply appended
// to the program's directory.
std::string FindBeside(const std::vector<std::string>& candidates) {
  static const std::string base = ProgramDirectory(); // asked of the system once a run
  for (const std::string& c : candidates) {
    const std::string path = base + c;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) continue;
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    return error ? path : resolved.string();
  }
  return "";
}

// An empty path stays empty, since SetupOf reads empty as not given. The path need not exist, and
// on an error it comes back unchanged.
std::string Absolute(const std::string& path) {
  if (path.empty()) return path;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

}} // namespace zelk::sim
