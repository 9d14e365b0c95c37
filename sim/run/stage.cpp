/*
 * Puts a run's stage and ending into the words and numbers it is reported with. Unfinished builds
 * the whole RunEnd, taking the operation's text from Operation, while EndingName and ExitStatus
 * map the ending alone. These three lookups have no default case, so the return after the switch
 * serves a value without a case.
 */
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

RunEnd Unfinished(Ending how, Stage stage, long tick, const std::string& cause) {
  RunEnd end;
  end.how = how;
  end.tick = tick;
  end.operation = Operation(stage);
  end.cause = cause;
  // Tick 0 is a real tick and is named; a negative one leaves the phrase out.
  const std::string at = tick >= 0 ? " at tick " + std::to_string(tick) : "";
  const std::string in = " in " + end.operation;
  switch (how) {
    case Ending::Crashed: end.message = "the brain crashed" + at + ": " + cause + in; break;
    case Ending::TimedOut: end.message = "the brain timed out" + at + ": " + cause + in; break;
    case Ending::Exited:
      end.message = "the brain ended the process itself with " + cause + at + in;
      break;
    // The message leaves the cause out, so runs with different causes read alike here; end.cause
    // still tells them apart.
    case Ending::Interrupted: end.message = "interrupted" + at + in; break;
    case Ending::Completed:
    case Ending::Failed: end.message = cause + at + in; break;
  }
  return end;
}

const char* EndingName(Ending how) {
  switch (how) {
    case Ending::Completed: return "completed";
    case Ending::Failed: return "failed";
    case Ending::Crashed: return "crashed";
    case Ending::TimedOut: return "timed out";
    case Ending::Exited: return "exited";
    case Ending::Interrupted: return "interrupted";
  }
  return "ended";
}

int ExitStatus(Ending how) {
  switch (how) {
    case Ending::Completed: return 0;
    case Ending::Failed: return 1;
    case Ending::Crashed: return 3;
    case Ending::TimedOut: return 4;
    case Ending::Exited: return 5;
    case Ending::Interrupted: return 130;
  }
  return 1;
}

}} // namespace zelk::sim
