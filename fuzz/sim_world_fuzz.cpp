// The simulator's world loader on arbitrary bytes: the load either gives a world that
// the body can run in or throws WorldError with the shown file name in front; a few
// ticks of walking, turning and looking on a loaded world stay finite and end.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <zelk/body/motion.h>
#include <zelk/body/vision.h>

#include "fuzz_support.h"
#include "world/body.h"
#include "world/world_file.h"

namespace {

const std::vector<std::string> kKinds = {"entity", "object", "creature", "player", "animat",
                                         "item",   "health", "armour",   "weapon", "ammo"};

void Run(zelk::sim::World& world) {
  using namespace zelk::sim;
  Body body(world);
  auto* motion = dynamic_cast<zelk::body::motion::iRelative*>(body.Offer("motion"));
  auto* space = dynamic_cast<zelk::body::vision::iSpace*>(body.Offer("space"));
  auto* symbolic = dynamic_cast<zelk::body::vision::iSymbolic*>(body.Offer("visual"));
  FUZZ_CHECK(motion != nullptr && space != nullptr && symbolic != nullptr);
  for (int tick = 0; tick < 6; ++tick) {
    body.BeginTick();
    zelk::body::vision::EntityList seen;
    symbolic->GetVisible(seen);
    for (const Entity* entity : seen) {
      PolarPosition at;
      symbolic->GetPosition(entity, at);
    }
    (void)space->GetFreeDistance(Angles(0, 30.0f * static_cast<float>(tick), 0));
    motion->Move(Vector3(1, tick % 2 == 0 ? 0.0f : 0.5f, 0));
    motion->Turn(tick < 3 ? 30.0f : -15.0f, 0);
    body.EndTick();
    world.StepPlayers();
    FUZZ_CHECK(std::isfinite(body.position.x) && std::isfinite(body.position.y));
    FUZZ_CHECK(std::isfinite(body.heading));
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStandardError();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Inputs of odd length are checked against the shipped kinds, the others accept any.
  const std::vector<std::string> none;
  const std::vector<std::string>& kinds = size % 2 == 1 ? kKinds : none;
  zelk::sim::World world;
  try {
    world = zelk::sim::LoadWorldText(text, "fuzz.xml", kinds);
  } catch (const zelk::sim::WorldError& e) {
    FUZZ_CHECK(std::string(e.what()).rfind("fuzz.xml:", 0) == 0);
    return 0;
  }
  Run(world);
  return 0;
}
