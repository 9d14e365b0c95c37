// The worker's process and its pipe, as the system sees them: the parent starts this
// program again as its worker and reads what the worker writes, with a time limit, and
// learns how the worker ended; the worker writes to its parent.  Also the signals (the
// console's control events on Windows) that both of them take care of.  The POSIX form
// is in worker_process.cpp, the Windows form in worker_process_windows.cpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "run/worker_ring.h"

namespace zelk { namespace sim {

// The hidden option that makes the program a worker, with the pipe it writes to:
// "--worker-pipe=N" or "--worker-pipe=N,M": N the pipe's descriptor (a handle's number on
// Windows), M the shared memory's (SharedRing).
constexpr const char* kWorkerOption = "--worker-pipe";

// How a process ended.
struct ProcessEnd {
  bool crashed = false; // by a signal or a Windows exception
  unsigned code = 0;    // the exit status; the signal or the exception code when crashed
  std::string cause;    // when crashed: "segmentation fault", "access violation", ...
};

// The memory that the worker's messages go through (worker_ring.h), shared with the
// worker by a descriptor (a handle on Windows) that it inherits.  The pipe stays beside
// it: its end tells the parent that the worker has ended.  When the system cannot make
// or map the memory, the messages go through the pipe instead.
class SharedRing {
public:
  // The parent's: new memory, with an empty ring.
  SharedRing();
  // The worker's: the memory named `name` (Name() of the parent's).
  explicit SharedRing(const std::string& name);
  ~SharedRing();
  SharedRing(const SharedRing&) = delete;
  SharedRing& operator=(const SharedRing&) = delete;
  // Null when there is no memory.
  Ring* Get() { return ring.get(); }
  // What the worker option carries after the pipe's number.
  std::string Name() const;
  // The parent's, once the worker has started: the descriptor is the worker's alone.
  void Handed();

private:
  void* memory = nullptr;
  long long handle = -1;
  std::unique_ptr<Ring> ring;
};

class WorkerProcess {
public:
  // Starts this program with `args` and the worker option, in `directory` (where the
  // program itself was started, so that relative paths in `args` mean the same).  Throws
  // std::runtime_error with the system's reason when it cannot.
  WorkerProcess(const std::vector<std::string>& args, const std::string& directory);
  // Kills the worker and waits for it when it is still running.
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  enum class Event {
    Data,        // bytes were appended
    Closed,      // the worker's end of the pipe is closed: it has ended
    TimedOut,    // nothing came in time
    Interrupted, // an interruption was caught (CatchInterruptions)
  };
  // Waits at most `seconds` (for ever when negative) for what the worker writes, and
  // appends what came to `into`.
  Event Read(std::string& into, double seconds);
  // Lets what the worker writes gather for at most `seconds`, unless an interruption
  // comes first: one read then takes many frames, instead of a wake-up for each.
  void Rest(double seconds);
  // After Wait: appends to `into` what the worker wrote and Read has not taken yet.
  void Drain(std::string& into);
  // Ends the worker at once.
  void Kill();
  // The memory the worker's messages come through; null when they come through the pipe.
  Ring* Shared();
  // Waits for the worker to end.
  ProcessEnd Wait();

private:
  struct System;
  std::unique_ptr<System> system;
};

// From here on SIGINT and SIGTERM (Ctrl+C, Ctrl+Break and the console's closing on
// Windows) are caught: Interrupted() tells, and WorkerProcess::Read returns
// Event::Interrupted.  `secondEnds`: a second interruption ends the program as if
// nothing had caught the first (for a run in process, whose brain may never return).
void CatchInterruptions(bool secondEnds);
bool Interrupted();

// A write to a pipe or socket whose reader is gone fails (EPIPE) instead of ending the
// program.
void IgnoreBrokenPipe();

// The worker's end of the pipe.
class ParentPipe {
public:
  // `value`: what followed the worker option.  Throws std::runtime_error when it names
  // no pipe.
  explicit ParentPipe(const std::string& value);
  // Writes all of `bytes` (to the shared ring when the option named one); false when
  // the parent is gone.
  bool Write(const std::string& bytes);
  // Whether a write costs no system call: the messages go through shared memory.
  bool Shared() { return shared && shared->Get(); }
  // With shared memory only: writes a message of `size` bytes that `make(what, into)`
  // makes where it goes (Ring::Make); false when the parent is gone.
  bool Make(std::size_t size, void (*make)(const void* what, char* into), const void* what);
  // Prepares the worker's process, from the thread that runs the brain: abort() writes
  // `abortMessage` to the pipe before the process ends, and so does a stack overflow
  // `overflowMessage` where the system leaves no word of its own for it (POSIX); a
  // crash ends the process at once (no debugger or dialog on Windows), and the
  // terminal's interruption is left to the parent.
  void Prepare(const std::string& abortMessage, const std::string& overflowMessage);

  // Whether the parent still reads.
  bool Alive() const;
  // Waits until the parent allows tick `tick` to begin (Ring::Allow), and tells it that
  // the tick begins (Ring::Began); false when the parent is gone.  Without shared memory
  // every tick may begin.
  bool AwaitAllowed(long tick);

private:
  bool PutShared(const std::string& bytes);

  long long pipe; // the descriptor, or the handle's number
  std::unique_ptr<SharedRing> shared;
  unsigned puts = 0; // how many writes went to the ring
};

// The worker's wait for room in the ring: a moment's sleep, then whether the parent is
// still there (`pipe`: a pointer to the pipe's number).  Safe in a signal handler.
bool AwaitRoom(void* pipe);

}} // namespace zelk::sim
