// The supervised run.  The brain runs in a worker: this same program started again with
// the worker option, which writes the run (frame_stream.h) to memory shared with its
// parent, or to a pipe when there is none, while its parent watches.  The parent hands the frames
// to the run's consumers as they come, and when the worker dies (a signal, a Windows exception, the
// brain ending the process itself) or a stage of the brain's life runs past its time, it ends the
// stream itself, with every complete frame kept and the failure said in one line.
#pragma once

#include <string>
#include <vector>

#include "run/brain_reload.h"
#include "run/frame.h"
#include "run/stage.h"
#include "run/worker_process.h"

namespace zelk { namespace sim {

// How long the parent lets the worker's frames gather in the pipe between two reads, in
// seconds: a tick is worth no read of its own, and the time limits are whole seconds;
// short, so that the run's consumers keep up with the worker.  (The shared ring has its
// own looks: worker_ring.h.)
constexpr double kParentRest = 0.001;

// How the supervised run went.
struct Supervised {
  RunEnd end;             // as the consumers were told
  std::string outputLost; // why the worker's standard output lost bytes; empty: none
};

// A live run's reloads as the supervising parent sees them (live/live_reload.h): it
// gives the first worker's arguments, hears of each swap the worker makes and of each
// frame, and when the worker ends the run badly, it may give the arguments of a worker
// that takes over in its place (the swap rolled back).  Its marks go to `sink`.
class ReloadWatch {
public:
  virtual ~ReloadWatch() = default;
  // The arguments of the run's first worker, from the program's own.
  virtual std::vector<std::string> First(const std::vector<std::string>& args) = 0;
  virtual void Swapped(const SwapNote& swap, FrameSink& sink) = 0;
  virtual void Kept(long tick, const std::string& line, FrameSink& sink) = 0;
  // Before the frame goes to the sink.
  virtual void Ticked(const Frame& frame, FrameSink& sink) = 0;
  // The worker ended the run with `end`: true, with `args` those of a worker that goes
  // on in its place, when the end undoes a swap.
  virtual bool RollBack(const RunEnd& end, FrameSink& sink, std::vector<std::string>& args) = 0;
};

// The parent's side: starts the worker with `args` (the program's own arguments) in
// `directory` (where the program was started), and hands what it streams to `sink`,
// ending with Finish.  `tickTimeout`: how many seconds a stage may run (the brain's
// creation, Init, Import, one tick, Done); 0 for no limit.  `reloads`: a live run's,
// or null.  Throws std::runtime_error when the worker cannot be started.
Supervised Supervise(const std::vector<std::string>& args, const std::string& directory,
                     FrameSink& sink, double tickTimeout, ReloadWatch* reloads = nullptr);

// The worker's side: the run's stream, and its stages, written to the parent.  Through
// shared memory every message goes at once (a tick costs no system call); through the
// pipe a frame is sent with the next stage (so that a tick costs one write), the stages
// and the end at once.  A write that fails (the parent is gone) stops the run at the
// next stage.
class WorkerStream : public FrameSink, public StageListener, public SwapListener {
public:
  explicit WorkerStream(ParentPipe& pipe) : pipe(pipe) {}
  void Start(const RunStart& start) override;
  void Add(const Frame& frame) override;
  void Finish(const RunEnd& end) override;
  // False when the parent is gone.
  bool Enter(Stage stage, long tick) override;
  void Swapping(const SwapNote& swap) override;
  void Kept(long tick, const std::string& line) override;
  // The worker's last word, after its standard output is flushed: why that output lost
  // bytes, or empty text.
  void Last(const std::string& outputLost);
  // From now on each tick waits for the parent to allow it (a run whose consumer paces
  // it: FrameSink::Lead), so that the worker keeps close to what is shown.
  void Pace() { paced = true; }

private:
  void Send();

  ParentPipe& pipe;
  std::string buffer;
  bool gone = false;
  bool paced = false;
};

}} // namespace zelk::sim
