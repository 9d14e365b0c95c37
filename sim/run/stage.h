// Where the brain's life stands: the stage it is in, by the host operation that runs it.
// The supervised run reports each stage as it begins, so that the parent can say what
// the brain was doing when it failed, and time each stage.
#pragma once

#include <cstdint>

namespace zelk { namespace sim {

enum class Stage : uint8_t {
  Create,   // the library loaded and the component created
  Init,     // Init(data, parent)
  Import,   // the body's interfaces offered, the Execute exported
  Execute,  // one tick's Execute()
  Shutdown, // Done(data), the Execute released, the component deleted
};
constexpr uint8_t kLastStage = static_cast<uint8_t>(Stage::Shutdown);

// The stage by the name of its host operation, as failures name it: "Factory::Create",
// "Init(data, parent)", "Import", "Execute()", "Done(data)".
const char* Operation(Stage stage);

// Told of each stage as it begins; `tick` is the tick's number for Stage::Execute, -1
// otherwise.
class StageListener {
public:
  virtual ~StageListener() = default;
  virtual void Enter(Stage stage, long tick) = 0;
};

}} // namespace zelk::sim
