/*
 * Runs one animat's brain through a single pointer, whether the brain is owned here or lent by the
 * caller.
 */
#include "run/animat.h"

#include <zelk/host.h>

namespace zelk { namespace sim {

Animat::Animat(World& world, std::size_t number) : body(world, number) {}

void Animat::Create(const BrainSetup& given) {
  setup = given;
  owned = CreateBrain(setup);
  brain = owned.get();
}

// Create or Drive must come first: `brain` is null until then.
std::vector<std::string> Animat::Start(HostArchitecture& parent) {
  return StartBrain(*brain, setup, parent, body);
}

void Animat::Shutdown() {
  if (owned) owned->Shutdown();
}

void Animat::Drive(HostedComponent& given) {
  owned.reset();
  brain = &given;
}

// Without a brain, the setup's module fills the last two fields.
AnimatStart Animat::Describe() const {
  AnimatStart start = brain ? DescribeBrain(*brain) : AnimatStart{"", setup.module, setup.module};
  start.name = Spec().name;
  return start;
}

}} // namespace zelk::sim
