// Where the brain's life stands: the stage it is in, by the host operation that runs it.
// The supervised run reports each stage as it begins, so that the parent can say what
// the brain was doing when it failed, and time each stage.  And how a run is told that
// the brain did not end itself (a crash, a stage past its time, an interruption), with
// the program's exit status for each way a run ends.
#pragma once

#include <cstdint>
#include <string>

#include "run/frame.h"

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
// otherwise.  False stops the run: nobody is listening any more.
class StageListener {
public:
  virtual ~StageListener() = default;
  virtual bool Enter(Stage stage, long tick) = 0;
};

// A run that the brain did not end, in the one line the program prints: "the brain
// crashed at tick 50: segmentation fault in Execute()", "the brain timed out: no answer
// within 5 s in Init(data, parent)", "the brain ended the process itself with status 0
// at tick 5 in Execute()", "interrupted at tick 7 in Execute()".  `tick`: -1 for a stage
// that is no tick's.
RunEnd Unfinished(Ending how, Stage stage, long tick, const std::string& cause);

// The cause of a run that ended because the worker itself ran out of memory: the
// program fails as it does when it runs out of memory itself.
constexpr const char* kOutOfMemory = "out of memory";

// The word for how a run ended, as the replay and the result say it: "completed",
// "failed", "crashed", "timed out", "exited", "interrupted".
const char* EndingName(Ending how);

// The program's exit status for a run that ended so: 0 completed, 1 failed, 3 crashed,
// 4 timed out, 5 the brain ended the process itself, 130 interrupted.
int ExitStatus(Ending how);

}} // namespace zelk::sim
