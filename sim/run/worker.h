// The supervised run.  The brain runs in a worker: this same program started again with
// the worker option, which writes the run to a pipe (frame_stream.h) while its parent
// watches.  The parent hands the frames to the run's consumers as they come, and when
// the worker dies (a signal, a Windows exception, the brain ending the process itself)
// or a stage of the brain's life runs past its time, it ends the stream itself, with
// every complete frame kept and the failure said in one line.
#pragma once

#include <string>
#include <vector>

#include "run/frame.h"
#include "run/stage.h"
#include "run/worker_process.h"

namespace zelk { namespace sim {

// How the supervised run went.
struct Supervised {
  RunEnd end;             // as the consumers were told
  std::string outputLost; // why the worker's standard output lost bytes; empty: none
};

// The parent's side: starts the worker with `args` (the program's own arguments), and
// hands what it streams to `sink`, ending with Finish.  `tickTimeout`: how many seconds
// a stage may run (the brain's creation, Init, Import, one tick, Done); 0 for no limit.
// Throws std::runtime_error when the worker cannot be started.
Supervised Supervise(const std::vector<std::string>& args, FrameSink& sink, double tickTimeout);

// The worker's side: the run's stream, and its stages, written to the parent.  A frame is
// sent with the next stage (so that a tick costs one write), the stages and the end at
// once.  A write that fails (the parent is gone) stops the run at the next stage.
class WorkerStream : public FrameSink, public StageListener {
public:
  explicit WorkerStream(ParentPipe& pipe) : pipe(pipe) {}
  void Start(const RunStart& start) override;
  void Add(const Frame& frame) override;
  void Finish(const RunEnd& end) override;
  // Throws StreamError when the parent is gone.
  void Enter(Stage stage, long tick) override;
  // The worker's last word, after its standard output is flushed: why that output lost
  // bytes, or empty text.
  void Last(const std::string& outputLost);

private:
  void Send();

  ParentPipe& pipe;
  std::string buffer;
  bool gone = false;
};

// How a run ends that the brain did not end itself, in the one line the program prints:
// "the brain crashed at tick 50: segmentation fault in Execute()".  `tick`: -1 for a
// stage that is no tick's.
RunEnd Unfinished(Ending how, Stage stage, long tick, const std::string& cause);

// The program's exit status for a run that ended so: 0 completed, 1 failed, 3 crashed,
// 4 timed out, 5 the brain ended the process itself, 130 interrupted.
int ExitStatus(Ending how);

}} // namespace zelk::sim
