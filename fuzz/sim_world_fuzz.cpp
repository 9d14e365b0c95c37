// The simulator's world loader on arbitrary bytes, and the body driven by arbitrary
// commands.  The input is the world's text, then a NUL byte and the commands: each one a
// byte that says which call, then the call's numbers as raw 32-bit floats (so infinity
// and NaN come as easily as any other).  The load either gives a world that the body can
// run in or throws WorldError with the shown file name in front; after every tick the
// body is finite, inside the arena, has moved at most one step (unless an obstacle
// pushed it) and reads a turn of at most half a circle.  An input without commands gets
// a fixed walk of a few ticks.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <zelk/body/motion.h>
#include <zelk/body/physics.h>
#include <zelk/body/vision.h>
#include <zelk/services/debug.h>

#include "fuzz_support.h"
#include "world/body.h"
#include "world/world_file.h"

namespace {

using namespace zelk::sim;

const std::vector<std::string> kKinds = {"entity", "object", "creature", "player", "animat",
                                         "item",   "health", "armour",   "weapon", "ammo"};

// The most ticks one input runs, whatever its length.
constexpr int kMostTicks = 64;

// Reads the commands' bytes in order; past their end, zeros.
class Commands {
public:
  Commands(const uint8_t* data, size_t size) : data(data), size(size) {}
  bool More() const { return at < size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  float Float() {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = bits << 8 | Byte();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  zelk::Vector3 Vector() {
    const float x = Float(), y = Float();
    return zelk::Vector3(x, y, Float());
  }

private:
  const uint8_t* data;
  size_t size, at = 0;
};

// The body's interfaces, as a brain imports them.
struct Interfaces {
  explicit Interfaces(Body& body)
      : motion(dynamic_cast<zelk::body::motion::iRelative*>(body.Offer("motion"))),
        physics(dynamic_cast<zelk::body::physics::iRelative*>(body.Offer("physics"))),
        space(dynamic_cast<zelk::body::vision::iSpace*>(body.Offer("space"))),
        symbolic(dynamic_cast<zelk::body::vision::iSymbolic*>(body.Offer("visual"))),
        debug(dynamic_cast<zelk::services::debug::iVisual*>(body.Offer("debug"))) {
    FUZZ_CHECK(motion && physics && space && symbolic && debug);
  }
  zelk::body::motion::iRelative* motion;
  zelk::body::physics::iRelative* physics;
  zelk::body::vision::iSpace* space;
  zelk::body::vision::iSymbolic* symbolic;
  zelk::services::debug::iVisual* debug;
};

void Look(const Interfaces& body) {
  zelk::body::vision::EntityList seen;
  body.symbolic->GetVisible(seen);
  for (const zelk::Entity* entity : seen) {
    zelk::PolarPosition at;
    body.symbolic->GetPosition(entity, at);
    FUZZ_CHECK(std::isfinite(at.distance) && std::isfinite(at.yaw) && std::isfinite(at.pitch));
  }
}

// One call chosen by the next byte; false when it ends the tick.
bool Call(const Interfaces& body, Commands& in) {
  switch (in.Byte() % 8) {
    case 0: body.motion->Move(in.Vector()); break;
    case 1: {
      const float yaw = in.Float();
      body.motion->Turn(yaw, in.Float());
      break;
    }
    case 2: body.motion->Stop(); break;
    case 3: body.motion->Act(); break;
    case 4: {
      const zelk::Vector3 v = in.Vector();
      const float free = body.space->GetFreeDistance(zelk::Angles(v.x, v.y, v.z));
      FUZZ_CHECK(std::isfinite(free) && free >= 0);
      break;
    }
    case 5: {
      const zelk::Vector3 from = in.Vector();
      body.debug->DrawLine(from, in.Vector(), static_cast<int32_t>(in.Byte()));
      break;
    }
    case 6: body.debug->DrawPoint(in.Vector(), static_cast<int32_t>(in.Byte())); break;
    default: return false;
  }
  return true;
}

// What holds after every tick, whatever the brain asked.
void CheckBody(const World& world, const Body& body, Vec2 before, const Interfaces& calls) {
  FUZZ_CHECK(std::isfinite(body.position.x) && std::isfinite(body.position.y));
  FUZZ_CHECK(body.position.x >= 0 && body.position.x <= world.width);
  FUZZ_CHECK(body.position.y >= 0 && body.position.y <= world.depth);
  // A step is one step long at most; pushed out of a wall or box, the body may go a
  // little farther.
  FUZZ_CHECK(body.collided ||
             (body.position - before).Length() <= world.animats[0].speed * (1 + 1e-9));
  FUZZ_CHECK(std::isfinite(body.heading) && std::isfinite(body.z));
  const float turned = calls.physics->GetAngular().yaw;
  FUZZ_CHECK(turned >= -180 && turned <= 180);
  zelk::Vector3 linear;
  calls.physics->GetLinear(linear);
  FUZZ_CHECK(std::isfinite(linear.x) && std::isfinite(linear.y) && std::isfinite(linear.z));
}

void Run(World& world, Commands in) {
  Body body(world);
  const Interfaces calls(body);
  const bool fixed = !in.More();
  for (int tick = 0; tick < (fixed ? 6 : kMostTicks) && (fixed || in.More()); ++tick) {
    const Vec2 before = body.position;
    body.BeginTick();
    Look(calls);
    if (fixed) {
      (void)calls.space->GetFreeDistance(zelk::Angles(0, 30.0f * static_cast<float>(tick), 0));
      calls.motion->Move(zelk::Vector3(1, tick % 2 == 0 ? 0.0f : 0.5f, 0));
      calls.motion->Turn(tick < 3 ? 30.0f : -15.0f, 0);
    } else {
      while (in.More() && Call(calls, in)) {
      }
    }
    body.EndTick();
    world.StepPlayers();
    CheckBody(world, body, before, calls);
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStandardError();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t textSize = nul ? static_cast<size_t>(nul - data) : size;
  const std::string text(reinterpret_cast<const char*>(data), textSize);
  // Inputs of odd length are checked against the shipped kinds, the others accept any.
  const std::vector<std::string> none;
  const std::vector<std::string>& kinds = size % 2 == 1 ? kKinds : none;
  // Every third input draws its ranges from a seed (its length), the others take their
  // midpoints.
  const std::optional<uint64_t> seed =
      size % 3 == 0 ? std::optional<uint64_t>(size) : std::optional<uint64_t>();
  World world;
  try {
    world = LoadWorldText(text, "fuzz.xml", kinds, seed);
  } catch (const WorldError& e) {
    FUZZ_CHECK(std::string(e.what()).rfind("fuzz.xml:", 0) == 0);
    return 0;
  }
  Run(world, nul ? Commands(nul + 1, size - textSize - 1) : Commands(nullptr, 0));
  return 0;
}
