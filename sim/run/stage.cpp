#include "run/stage.h"

namespace zelk { namespace sim {

const char* Operation(Stage stage) {
  switch (stage) {
    case Stage::Create: return "Factory::Create";
    case Stage::Init: return "Init(data, parent)";
    case Stage::Import: return "Import";
    case Stage::Execute: return "Execute()";
    case Stage::Shutdown: return "Done(data)";
  }
  return "?";
}

}} // namespace zelk::sim
