#include "run/worker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <utility>

#include "run/frame_stream.h"

namespace zelk { namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// Over the pipe, a frame waits for the next stage to go out with it, unless the frames
// pile up.
constexpr std::size_t kSendAt = 1 << 16;

// How many messages go to the shared ring between two looks at whether the parent is
// still there: a look is a system call, too dear for every tick.
constexpr unsigned kLookEvery = 256;

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

// What the parent knows of the worker while it runs.
class Watch {
public:
  // `started`: the sink has had the run's start from an earlier worker, whose place this
  // one takes.
  Watch(FrameSink& sink, double timeout, ReloadWatch* reloads, bool started)
      : reloads(reloads), started(started), sink(sink), timeout(timeout) {}

  // What came from the worker; false when it is no stream of messages.
  bool Feed(std::string& bytes) {
    reader.Feed(bytes);
    try {
      while (reader.Next(message)) Take(message);
    } catch (const StreamError& e) {
      damage = "the worker's stream is damaged after byte " + std::to_string(reader.Taken()) +
               ": " + e.what();
      return false;
    }
    return true;
  }

  // One message from the worker.
  void Take(Message& m) {
    switch (m.kind) {
      case MessageKind::Stage:
        began = true;
        stage = m.stage;
        tick = m.tick;
        Restart();
        break;
      case MessageKind::Start:
        if (!started) sink.Start(m.start);
        started = true;
        break;
      case MessageKind::Frame: {
        if (reloads) reloads->Ticked(m.frame, sink);
        if (ring) sink.Made(Begun());
        // A consumer that holds the frame (a live view that paces the run) holds the
        // worker too; that time is not the brain's.
        const Clock::time_point before = Clock::now();
        sink.Add(m.frame);
        deadline += Clock::now() - before;
        handed = m.frame.tick + 1;
        Allow();
        break;
      }
      case MessageKind::End:
        ended = true;
        result.end = m.end;
        Restart(); // the worker's own exit, timed as a stage is
        break;
      case MessageKind::Fatal: fatal = m.fatal; break;
      case MessageKind::Last: result.outputLost = m.outputLost; break;
      case MessageKind::Swap:
        if (reloads) reloads->Swapped(m.swap, sink);
        break;
      case MessageKind::Kept:
        if (reloads) reloads->Kept(m.tick, m.line, sink);
        break;
    }
  }

  // How long the worker may still take to say something; negative: for ever.
  double Left() const {
    if (timeout <= 0 || !timed) return -1;
    const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    return left > 0 ? left : 0;
  }

  // The end of the run when the worker did not send it, by how the process ended.
  RunEnd Unsent(const ProcessEnd& process) const {
    if (!began) {
      RunEnd end;
      end.how = Ending::Failed;
      end.cause = process.crashed ? process.cause : "status " + std::to_string(process.code);
      end.message = "the worker ended before the brain was created (" + end.cause + ")";
      return end;
    }
    if (!fatal.empty()) return Lost(Ending::Crashed, fatal);
    if (process.crashed) return Lost(Ending::Crashed, process.cause);
    return Lost(Ending::Exited, "status " + std::to_string(process.code));
  }
  RunEnd EndedBadly(const ProcessEnd& process) const {
    RunEnd end = result.end;
    if (end.how != Ending::Completed) return end; // the first failure is the one told
    end.how = Ending::Failed;
    end.cause = process.crashed ? process.cause : "status " + std::to_string(process.code);
    end.message = "the worker ended with " + end.cause + " after the run";
    return end;
  }
  RunEnd Damaged() const {
    RunEnd end;
    end.how = Ending::Failed;
    end.cause = end.message = damage;
    return end;
  }
  RunEnd TimedOut() const { return Lost(Ending::TimedOut, "no answer within " + Seconds(timeout)); }
  RunEnd Stopped() const {
    if (began) return Lost(Ending::Interrupted, "stopped");
    RunEnd end;
    end.how = Ending::Interrupted;
    end.cause = end.message = "stopped";
    return end;
  }
  RunEnd Interrupted() const {
    if (began) return Lost(Ending::Interrupted, "interrupted");
    RunEnd end;
    end.how = Ending::Interrupted;
    end.cause = end.message = "interrupted";
    return end;
  }

  // The worker may begin the ticks that the sink's lead allows past those handed on;
  // once the run is interrupted or stopped it begins none more, so that each tick it
  // printed is a tick it sent whole (the frames it has sent still come, at once).
  void Allow() {
    if (sim::Interrupted() || sink.Stopped()) return;
    const long lead = sink.Lead();
    if (ring && lead >= 0) ring->Allow(static_cast<uint64_t>(handed + lead));
  }

  // The ticks the worker has begun, as far as a long counts (the memory is the worker's
  // to write over).
  long Begun() const {
    return static_cast<long>(
        std::min<uint64_t>(ring->Begun(), static_cast<uint64_t>(std::numeric_limits<long>::max())));
  }

  bool began = false, ended = false;
  std::string fatal; // what the worker said would end it
  Supervised result;
  ReloadWatch* reloads;
  bool started;         // the sink has had the run's start
  Ring* ring = nullptr; // the worker's shared memory, when there is one
  long handed = 0;      // the ticks handed on to the sink

private:
  void Restart() {
    timed = true;
    deadline = Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  }
  RunEnd Lost(Ending how, const std::string& cause) const {
    return Unfinished(how, stage, stage == Stage::Execute ? tick : -1, cause);
  }

  FrameSink& sink;
  double timeout;
  StreamReader reader;
  Message message;
  std::string damage;
  Stage stage = Stage::Create;
  long tick = -1;
  bool timed = false;
  Clock::time_point deadline;
};

// One worker's run, to its end as the sink is to hear it.
RunEnd SuperviseOne(const std::vector<std::string>& args, const std::string& directory,
                    FrameSink& sink, Watch& watch) {
  WorkerProcess worker(args, directory);
  watch.ring = worker.Shared();
  watch.Allow();
  std::string bytes;
  enum class Verdict { None, TimedOut, Interrupted, Stopped, Damaged } verdict = Verdict::None;
  WorkerProcess::Event event = WorkerProcess::Event::Data;
  while (verdict == Verdict::None) {
    event = worker.Read(bytes, watch.Left());
    if (event == WorkerProcess::Event::Data) {
      if (!watch.Feed(bytes)) verdict = Verdict::Damaged;
      if (verdict == Verdict::None && sink.Stopped()) verdict = Verdict::Stopped;
      if (verdict != Verdict::None) break;
      // Through the pipe the ticks come faster than they are worth a read each; the time
      // limits are in seconds.  The ring is taken as it fills, so that the parent keeps
      // close behind the worker and has little left when the worker ends.
      if (!watch.ended && !worker.Shared()) worker.Rest(kParentRest);
      continue;
    }
    if (event == WorkerProcess::Event::Closed) break;
    if (event == WorkerProcess::Event::TimedOut && watch.ended) break; // it said all it had
    verdict = event == WorkerProcess::Event::TimedOut ? Verdict::TimedOut : Verdict::Interrupted;
  }
  // Nothing more is wanted of a worker that said all it had and did not end in time.
  const bool killed =
      verdict != Verdict::None || (watch.ended && event == WorkerProcess::Event::TimedOut);
  if (killed) worker.Kill();
  const ProcessEnd process = worker.Wait();
  // What the worker wrote before it ended, and the parent has not read yet, counts too.
  worker.Drain(bytes);
  if (verdict != Verdict::Damaged && !watch.Feed(bytes) && verdict == Verdict::None)
    verdict = Verdict::Damaged;

  if (watch.ended && !killed && (process.crashed || process.code != 0))
    return watch.EndedBadly(process); // after the run: an exit handler, a memory checker
  if (watch.ended) return watch.result.end;
  if (verdict == Verdict::Interrupted) return watch.Interrupted();
  if (verdict == Verdict::Stopped) return watch.Stopped();
  if (verdict == Verdict::TimedOut) return watch.TimedOut();
  if (verdict == Verdict::Damaged) return watch.Damaged();
  return watch.Unsent(process);
}

} // namespace

Supervised Supervise(const std::vector<std::string>& given, const std::string& directory,
                     FrameSink& sink, double tickTimeout, ReloadWatch* reloads) {
  std::vector<std::string> args = reloads ? reloads->First(given) : given;
  bool started = false;
  long handed = 0; // the ticks handed on, by every worker so far
  for (;;) {
    Watch watch(sink, tickTimeout, reloads, started);
    watch.handed = handed;
    const RunEnd end = SuperviseOne(args, directory, sink, watch);
    started = watch.started;
    handed = watch.handed;
    // A new version that failed in its first ticks gives way to the one before it, in a
    // worker that takes over where the run stood.
    const bool undone = end.how != Ending::Completed && end.how != Ending::Interrupted &&
                        !sink.Stopped() && reloads && reloads->RollBack(end, sink, args);
    if (undone) continue;
    watch.result.end = end;
    sink.Finish(end);
    return watch.result;
  }
}

void WorkerStream::Start(const RunStart& start) {
  PutStart(buffer, start);
  if (pipe.Shared()) Send();
}

void WorkerStream::Add(const Frame& frame) {
  if (pipe.Shared()) {
    // In shared memory each frame is the parent's as soon as it is whole, and it is
    // made where the parent reads it.
    struct Made {
      const Frame& frame;
      std::size_t size;
    } made{frame, FrameMessageBytes(frame)};
    const auto make = [](const void* what, char* into) {
      const Made& m = *static_cast<const Made*>(what);
      WriteFrameMessage(m.frame, m.size, into);
    };
    if (!gone && !pipe.Make(made.size, make, &made)) gone = true;
    return;
  }
  PutFrame(buffer, frame);
  if (buffer.size() >= kSendAt) Send();
}

void WorkerStream::Finish(const RunEnd& end) {
  PutEnd(buffer, end);
  Send();
}

bool WorkerStream::Enter(Stage stage, long tick) {
  // A paced run's tick begins once the parent allows it, and is timed from then on.
  if (paced && stage == Stage::Execute && !gone && !pipe.AwaitAllowed(tick)) gone = true;
  if (gone) return false;
  if (pipe.Shared()) {
    const std::pair<Stage, long> made{stage, tick};
    const auto make = [](const void* what, char* into) {
      const auto& [stage, tick] = *static_cast<const std::pair<Stage, long>*>(what);
      WriteStageMessage(stage, tick, into);
    };
    if (!pipe.Make(kStageMessageBytes, make, &made)) gone = true;
    return !gone;
  }
  PutStage(buffer, stage, tick);
  Send();
  return !gone;
}

void WorkerStream::Swapping(const SwapNote& swap) {
  PutSwap(buffer, swap);
  Send();
}

void WorkerStream::Kept(long tick, const std::string& line) {
  PutKept(buffer, tick, line);
  Send();
}

void WorkerStream::Last(const std::string& outputLost) {
  PutLast(buffer, outputLost);
  Send();
}

void WorkerStream::Send() {
  if (!gone && !pipe.Write(buffer)) gone = true;
  buffer.clear();
}

}} // namespace zelk::sim

namespace zelk { namespace sim {

bool ParentPipe::AwaitAllowed(long tick) {
  if (!Shared()) return true;
  while (shared->Get()->Allowed() <= static_cast<uint64_t>(tick))
    if (!AwaitRoom(&pipe)) return false;
  shared->Get()->Began(static_cast<uint64_t>(tick) + 1);
  return true;
}

bool ParentPipe::PutShared(const std::string& bytes) {
  if (++puts % kLookEvery == 0 && !Alive()) return false;
  return shared->Get()->Put(bytes.data(), bytes.size(), AwaitRoom, &pipe);
}

bool ParentPipe::Make(std::size_t size, void (*make)(const void*, char*), const void* what) {
  if (++puts % kLookEvery == 0 && !Alive()) return false;
  return shared->Get()->Make(size, make, what, AwaitRoom, &pipe);
}

}} // namespace zelk::sim
