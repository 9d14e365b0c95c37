#include "run/worker.h"

#include <chrono>
#include <cstdio>

#include "run/frame_stream.h"

namespace zelk { namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// A frame waits for the next stage to go out with it, unless the frames pile up.
constexpr std::size_t kSendAt = 1 << 16;

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

// What the parent knows of the worker while it runs.
class Watch {
public:
  Watch(FrameSink& sink, double timeout) : sink(sink), timeout(timeout) {}

  // One message from the worker.
  void Take(Message& m) {
    switch (m.kind) {
      case MessageKind::Stage:
        began = true;
        stage = m.stage;
        tick = m.tick;
        Restart();
        break;
      case MessageKind::Start: sink.Start(m.start); break;
      case MessageKind::Frame: sink.Add(m.frame); break;
      case MessageKind::End:
        ended = true;
        result.end = m.end;
        Restart(); // the worker's own exit, timed as a stage is
        break;
      case MessageKind::Abort: aborted = true; break;
      case MessageKind::Last: result.outputLost = m.outputLost; break;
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
    if (aborted) return Lost(Ending::Crashed, "abort");
    if (process.crashed) return Lost(Ending::Crashed, process.cause);
    return Lost(Ending::Exited, "status " + std::to_string(process.code));
  }
  RunEnd TimedOut() const { return Lost(Ending::TimedOut, "no answer within " + Seconds(timeout)); }
  RunEnd Interrupted() const {
    if (began) return Lost(Ending::Interrupted, "interrupted");
    RunEnd end;
    end.how = Ending::Interrupted;
    end.cause = end.message = "interrupted";
    return end;
  }

  bool began = false, ended = false, aborted = false;
  Supervised result;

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
  Stage stage = Stage::Create;
  long tick = -1;
  bool timed = false;
  Clock::time_point deadline;
};

} // namespace

Supervised Supervise(const std::vector<std::string>& args, const std::string& directory,
                     FrameSink& sink, double tickTimeout) {
  WorkerProcess worker(args, directory);
  Watch watch(sink, tickTimeout);
  StreamReader reader;
  Message message;
  std::string bytes;
  RunEnd end;
  bool decided = false; // `end` is the parent's own word
  for (;;) {
    const WorkerProcess::Event event = worker.Read(bytes, watch.Left());
    if (event == WorkerProcess::Event::Data) {
      reader.Feed(bytes.data(), bytes.size());
      bytes.clear();
      try {
        while (reader.Next(message)) watch.Take(message);
      } catch (const StreamError& e) {
        end.how = Ending::Failed;
        end.cause = e.what();
        end.message = "the worker's stream is damaged after byte " +
                      std::to_string(reader.Taken()) + ": " + e.what();
        decided = true;
        break;
      }
      continue;
    }
    if (event == WorkerProcess::Event::Closed) break;
    if (event == WorkerProcess::Event::TimedOut && watch.ended) break; // it said all it had
    end = event == WorkerProcess::Event::TimedOut ? watch.TimedOut() : watch.Interrupted();
    decided = true;
    break;
  }
  if (decided || watch.ended) worker.Kill(); // nothing more is wanted of it
  const ProcessEnd process = worker.Wait();
  if (!decided) end = watch.ended ? watch.result.end : watch.Unsent(process);
  watch.result.end = end;
  sink.Finish(end);
  return watch.result;
}

void WorkerStream::Start(const RunStart& start) { PutStart(buffer, start); }

void WorkerStream::Add(const Frame& frame) {
  PutFrame(buffer, frame);
  if (buffer.size() >= kSendAt) Send();
}

void WorkerStream::Finish(const RunEnd& end) {
  PutEnd(buffer, end);
  Send();
}

bool WorkerStream::Enter(Stage stage, long tick) {
  PutStage(buffer, stage, tick);
  Send();
  return !gone;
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
