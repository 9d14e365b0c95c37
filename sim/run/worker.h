// The supervised run.  The brain runs in a worker: this same program started again with
// the worker option, which writes the run (frame_stream.h) to memory shared with its
// parent, or to a pipe when there is none, while its parent watches.  The parent hands the frames
// to the run's consumers as they come, and when the worker dies (a signal, a Windows exception, the
// brain ending the process itself) or a stage of the brain's life runs past its time, it ends the
// stream itself, with every complete frame kept and the failure said in one line.
#pragma once

#include <string>
#include <vector>

#include "run/frame.h"
#include "run/stage.h"
#include "run/worker_process.h"

namespace zelk { namespace sim {

// How long the parent lets the worker's frames gather between two reads, in seconds: a
// tick is worth no wake-up of its own, and the time limits are whole seconds; short, so
// that the run's consumers keep up with the worker.
constexpr double kParentRest = 0.001;

// How the supervised run went.
struct Supervised {
  RunEnd end;             // as the consumers were told
  std::string outputLost; // why the worker's standard output lost bytes; empty: none
};

// The parent's side: starts the worker with `args` (the program's own arguments) in
// `directory` (where the program was started), and hands what it streams to `sink`,
// ending with Finish.  `tickTimeout`: how many seconds a stage may run (the brain's
// creation, Init, Import, one tick, Done); 0 for no limit.  Throws std::runtime_error
// when the worker cannot be started.
Supervised Supervise(const std::vector<std::string>& args, const std::string& directory,
                     FrameSink& sink, double tickTimeout);

// The worker's side: the run's stream, and its stages, written to the parent.  Through
// shared memory every message goes at once (a tick costs no system call); through the
// pipe a frame is sent with the next stage (so that a tick costs one write), the stages
// and the end at once.  A write that fails (the parent is gone) stops the run at the
// next stage.
class WorkerStream : public FrameSink, public StageListener {
public:
  explicit WorkerStream(ParentPipe& pipe) : pipe(pipe) {}
  void Start(const RunStart& start) override;
  void Add(const Frame& frame) override;
  void Finish(const RunEnd& end) override;
  // False when the parent is gone.
  bool Enter(Stage stage, long tick) override;
  // The worker's last word, after its standard output is flushed: why that output lost
  // bytes, or empty text.
  void Last(const std::string& outputLost);

private:
  void Send();

  ParentPipe& pipe;
  std::string buffer;
  bool gone = false;
};

}} // namespace zelk::sim
