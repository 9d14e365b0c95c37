// One animat of the run: its body and the brain that drives it.  The brain's whole life
// (created, started, ticked, shut down) goes through here, one animat at a time, so that
// one animat's brain can be replaced while the others go on.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "run/brain_phase.h"
#include "run/frame.h"
#include "run/host.h"
#include "world/body.h"
#include "world/world.h"

namespace zelk {
class HostedComponent;
} // namespace zelk

namespace zelk { namespace sim {

// Each on cache lines of its own, with what a tick reads first: its brain, the phase
// reader and the body's hot part, so that one animat's tick reads one stretch of memory.
class alignas(64) Animat {
  HostedComponent* brain = nullptr;

public:
  // Reads the brain's phase on each tick; set by the run's start.
  PhaseReader phases{""};

  // The world's animat numbered `number`; the world outlives it.
  Animat(World& world, std::size_t number);
  Animat(const Animat&) = delete;
  Animat& operator=(const Animat&) = delete;

  Body body;
  const AnimatSpec& Spec() const { return body.Spec(); }

  // Creates its brain from `setup` (CreateBrain).  Throws HostError.
  void Create(const BrainSetup& setup);
  // Init(data, parent) with the setup's directory, the body's five interfaces offered,
  // the Execute exported; the names the brain refused come back.  Throws HostError.
  std::vector<std::string> Start(HostArchitecture& parent);
  // Shuts its brain down, once; a brain that the caller drives (Drive) is the caller's
  // to shut down.  Throws HostError.
  void Shutdown();
  // Drives the animat with a brain that the caller owns and has started.
  void Drive(HostedComponent& given);

  // The brain that drives it; null before Create or Drive.
  HostedComponent* Brain() const { return brain; }
  const BrainSetup& Setup() const { return setup; }
  // Its brain as the run's start tells of it.
  AnimatStart Describe() const;
  // The bytes from the animat's start that a tick reads, and of them those that its
  // body's step reads.
  std::size_t HotBytes() const { return BodyOffset() + body.HotBytes(); }
  std::size_t StateBytes() const { return BodyOffset() + body.StateBytes(); }

private:
  std::size_t BodyOffset() const {
    return static_cast<std::size_t>(reinterpret_cast<const char*>(&body) -
                                    reinterpret_cast<const char*>(this));
  }

  BrainSetup setup;
  std::unique_ptr<HostedComponent> owned;
};

}} // namespace zelk::sim
