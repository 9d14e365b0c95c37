#ifndef _WIN32

#include "run/worker_process.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zelk/host.h>

extern char** environ;

namespace zelk { namespace sim {

namespace {

// The interruption's flag, and a pipe that wakes a waiting Read (the self-pipe: a signal
// that comes just before poll starts is not lost).
volatile std::sig_atomic_t interrupted = 0;
int wake[2] = {-1, -1};

void OnInterruption(int) {
  interrupted = 1;
  const int saved = errno;
  if (wake[1] >= 0) {
    const char byte = 1;
    (void)!write(wake[1], &byte, 1);
  }
  errno = saved;
}

std::string SystemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// The words for a signal that ended a process.
std::string SignalCause(int signal) {
  switch (signal) {
    case SIGSEGV: return "segmentation fault";
    case SIGBUS: return "bus error";
    case SIGFPE: return "arithmetic trap";
    case SIGILL: return "illegal instruction";
    case SIGABRT: return "abort";
    case SIGTRAP: return "trace trap";
    case SIGSYS: return "bad system call";
    case SIGKILL: return "killed";
    case SIGTERM: return "terminated";
    case SIGXCPU: return "CPU time limit exceeded";
    case SIGXFSZ: return "file size limit exceeded";
    default: return "signal " + std::to_string(signal);
  }
}

// Where the worker's last words go, for the signal handlers.
int lastPipe = -1;
long long lastPipeNumber = -1;
Ring* lastRing = nullptr;

void Tell(const std::string& message) {
  if (lastRing)
    lastRing->Put(message.data(), message.size(), AwaitRoom, &lastPipeNumber);
  else if (lastPipe >= 0)
    (void)!write(lastPipe, message.data(), message.size());
}

std::string abortMessage;

void OnAbort(int) {
  // Returning from the handler lets abort() end the process by its signal.
  Tell(abortMessage);
}

// A stack overflow is a segmentation fault like any other to the parent, unless the
// worker says what it was.  The stack of the brain's thread lies below `stackTop`, at
// most `stackReach` bytes of it (the limit on its size, and the guard gap below it): a
// fault there is the stack running out.  The handler runs on a stack of its own.
std::string overflowMessage;
uintptr_t stackTop = 0, stackReach = 0;
struct sigaction faultBefore;
alignas(16) char faultStack[1 << 14];

void OnFault(int signal, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  const bool sent = info->si_code <= 0; // by kill() or raise(), not by a fault
  const bool overflow = !sent && address < stackTop && stackTop - address <= stackReach;
  struct sigaction next = faultBefore;
  if (overflow) {
    Tell(overflowMessage);
    next = {};
    next.sa_handler = SIG_DFL; // the system ends the process as it would have
  }
  sigaction(signal, &next, nullptr);
  // A fault happens again as the handler returns; a sent signal is sent again.
  if (sent) raise(signal);
}

// From the brain's thread: its stack's place, and the handler that tells its overflow.
void WatchStack() {
  stackTop = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  rlimit limit{};
  constexpr uintptr_t kMostReach = uintptr_t(1) << 30, kGuardGap = uintptr_t(1) << 21;
  const bool limited = getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  stackReach = (limited && limit.rlim_cur < kMostReach ? limit.rlim_cur : kMostReach) + kGuardGap;
  stack_t own{};
  own.ss_sp = faultStack;
  own.ss_size = sizeof faultStack;
  if (sigaltstack(&own, nullptr) != 0) return; // a fault then ends the process unsaid
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigaction(SIGSEGV, &action, &faultBefore);
}

// New memory for the ring, as a descriptor that a started program inherits; -1 when the
// system has none.
int NewSharedMemory() {
#ifdef __linux__
  const int fd = memfd_create("zelk-worker-ring", 0);
#else
  // A name for a moment only: it is gone before anyone else could open it.
  const std::string name = "/zelk-worker-" + std::to_string(getpid());
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) shm_unlink(name.c_str());
#endif
  if (fd >= 0 && ftruncate(fd, static_cast<off_t>(kRingBytes)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The pages are made at once: a fault on a tick's first write to a page costs more than
// the write.
void* Map(int fd) {
#ifdef MAP_POPULATE
  const int flags = MAP_SHARED | MAP_POPULATE;
#else
  const int flags = MAP_SHARED;
#endif
  void* memory = mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, flags, fd, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

// poll for at most `seconds` (for ever when negative), to the microsecond where the
// system can wait so briefly.
int Poll(pollfd* watched, nfds_t count, double seconds) {
#ifdef __linux__
  if (seconds < 0) return ppoll(watched, count, nullptr, nullptr);
  const auto micro = static_cast<long long>(std::ceil(seconds * 1e6));
  const timespec wait{static_cast<time_t>(micro / 1000000),
                      static_cast<long>(micro % 1000000) * 1000};
  return ppoll(watched, count, &wait, nullptr);
#else
  return poll(watched, count, seconds < 0 ? -1 : static_cast<int>(std::ceil(seconds * 1000)));
#endif
}

} // namespace

struct WorkerProcess::System {
  pid_t pid = -1;
  int pipe = -1; // the read end
  SharedRing shared;
  RingLooks looks;
  bool waited = false;
  ProcessEnd end;
};

WorkerProcess::WorkerProcess(const std::vector<std::string>& args, const std::string& directory)
    : system(new System) {
  const std::string program = ProgramFile();
  if (program.empty()) throw std::runtime_error("cannot tell where this program's file is");
  int ends[2];
  if (pipe(ends) != 0) throw std::runtime_error(SystemError("cannot make a pipe", errno));
  // Only the write end goes to the worker.
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK); // Read takes what is there
#ifdef F_SETPIPE_SZ
  fcntl(ends[0], F_SETPIPE_SZ, 1 << 20); // room for the frames that gather while the parent rests
#endif
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::string pipeOption = std::string(kWorkerOption) + "=" + std::to_string(ends[1]);
  if (system->shared.Get()) pipeOption += "," + system->shared.Name();
  words.push_back(pipeOption);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  const int error =
      posix_spawn(&system->pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  system->shared.Handed();
  if (error != 0) {
    close(ends[0]);
    throw std::runtime_error(SystemError("cannot start " + program, error));
  }
  system->pipe = ends[0];
}

WorkerProcess::~WorkerProcess() {
  if (!system->waited) {
    Kill();
    Wait();
  }
  if (system->pipe >= 0) close(system->pipe);
}

WorkerProcess::Event WorkerProcess::Read(std::string& into, double seconds) {
  using Clock = std::chrono::steady_clock;
  Ring* ring = system->shared.Get();
  pollfd watched[2] = {{system->pipe, POLLIN, 0}, {wake[0], POLLIN, 0}};
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
  for (;;) {
    if (interrupted) return Event::Interrupted;
    if (ring && ring->Take(into)) {
      system->looks.Found();
      return Event::Data;
    }
    // With the ring the pipe only tells the worker's end, so the ring is looked at now and
    // then: the worker spends no system call on waking its parent.
    double wait = seconds < 0 ? -1 : std::chrono::duration<double>(deadline - Clock::now()).count();
    if (seconds >= 0 && wait < 0) wait = 0;
    if (ring) {
      const double look = system->looks.Next();
      if (wait < 0 || look < wait) wait = look;
    }
    const int ready = Poll(watched, wake[0] >= 0 ? 2 : 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw std::runtime_error(SystemError("cannot wait for the worker", errno));
    if (interrupted) return Event::Interrupted;
    if (ready == 0) {
      if (ring && (seconds < 0 || Clock::now() < deadline)) continue;
      if (ring && ring->Take(into)) return Event::Data;
      return Event::TimedOut;
    }
    if (watched[0].revents == 0) continue; // the wake pipe alone: looked at above
    // All there is: the frames that gathered while the parent rested.
    const std::size_t before = into.size();
    char buffer[65536];
    for (;;) {
      const ssize_t got = read(system->pipe, buffer, sizeof buffer);
      if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
        if (got == static_cast<ssize_t>(sizeof buffer)) continue;
        return Event::Data; // a short read: nothing more for now
      }
      if (got < 0 && errno == EINTR) continue;
      // The end is told by the next call, after the bytes before it.
      if (into.size() > before) return Event::Data;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break; // none after all
      if (ring && ring->Take(into)) return Event::Data;
      return Event::Closed;
    }
  }
}

void WorkerProcess::Rest(double seconds) {
  if (interrupted) return;
  pollfd watched{wake[0], POLLIN, 0};
  if (wake[0] >= 0) {
    poll(&watched, 1, static_cast<int>(std::ceil(seconds * 1000)));
  } else {
    usleep(static_cast<useconds_t>(seconds * 1e6));
  }
}

void WorkerProcess::Drain(std::string& into) {
  // The worker has ended, so what it wrote is all in the ring or the pipe: read without
  // waiting.
  if (Ring* ring = system->shared.Get()) ring->Take(into);
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(system->pipe, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    into.append(buffer, static_cast<std::size_t>(got));
  }
}

void WorkerProcess::Kill() {
  if (!system->waited) kill(system->pid, SIGKILL);
}

Ring* WorkerProcess::Shared() { return system->shared.Get(); }

ProcessEnd WorkerProcess::Wait() {
  if (system->waited) return system->end;
  int status = 0;
  while (waitpid(system->pid, &status, 0) < 0 && errno == EINTR) {
  }
  system->waited = true;
  ProcessEnd& end = system->end;
  if (WIFSIGNALED(status)) {
    end.crashed = true;
    end.code = static_cast<unsigned>(WTERMSIG(status));
    end.cause = SignalCause(WTERMSIG(status));
  } else {
    end.code = static_cast<unsigned>(WEXITSTATUS(status));
  }
  return end;
}

void CatchInterruptions(bool secondEnds) {
  if (wake[0] < 0 && pipe(wake) == 0) {
    for (int fd : wake) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
  struct sigaction action {};
  action.sa_handler = OnInterruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = secondEnds ? SA_RESETHAND : 0; // no SA_RESTART: a wait returns at once
  for (int signal : {SIGINT, SIGTERM}) {
    // A signal ignored from the start stays so (a background job's SIGINT).
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

bool Interrupted() { return interrupted != 0; }

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

ParentPipe::ParentPipe(const std::string& value) : pipe(-1) {
  const std::size_t comma = value.find(',');
  const std::string number = value.substr(0, comma);
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(number.c_str(), &end, 10);
  struct stat info;
  if (number.empty() || *end != '\0' || errno != 0 || fd < 0 || fd > 1 << 20 ||
      fstat(static_cast<int>(fd), &info) != 0 || !S_ISFIFO(info.st_mode))
    throw std::runtime_error(std::string(kWorkerOption) + " names no pipe: '" + value + "'");
  pipe = fd;
  fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC); // the brain's own children do not get it
  if (comma != std::string::npos) shared = std::make_unique<SharedRing>(value.substr(comma + 1));
}

bool ParentPipe::Write(const std::string& bytes) {
  if (Shared()) return PutShared(bytes);
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = write(static_cast<int>(pipe), bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool ParentPipe::Alive() const {
  // A pipe whose reader is gone has an error to tell.
  pollfd watched{static_cast<int>(pipe), 0, 0};
  return !(poll(&watched, 1, 0) == 1 && (watched.revents & (POLLERR | POLLHUP | POLLNVAL)));
}

bool AwaitRoom(void* pipe) {
  const timespec moment{0, 1000000};
  nanosleep(&moment, nullptr);
  pollfd watched{static_cast<int>(*static_cast<long long*>(pipe)), 0, 0};
  return !(poll(&watched, 1, 0) == 1 && (watched.revents & (POLLERR | POLLHUP | POLLNVAL)));
}

SharedRing::SharedRing() {
  const int fd = NewSharedMemory();
  if (fd < 0) return;
  memory = Map(fd);
  if (!memory) {
    close(fd);
    return;
  }
  handle = fd;
  ring = std::make_unique<Ring>(memory, kRingBytes, true);
}

SharedRing::SharedRing(const std::string& name) {
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(name.c_str(), &end, 10);
  struct stat info;
  if (name.empty() || *end != '\0' || errno != 0 || fd < 0 || fd > 1 << 20 ||
      fstat(static_cast<int>(fd), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size != static_cast<off_t>(kRingBytes))
    return; // no memory of the parent's: the pipe carries the messages
  memory = Map(static_cast<int>(fd));
  close(static_cast<int>(fd)); // the mapping stays; the brain's own children get nothing
  if (memory) ring = std::make_unique<Ring>(memory, kRingBytes, false);
}

SharedRing::~SharedRing() {
  ring.reset();
  if (memory) munmap(memory, kRingBytes);
  Handed();
}

std::string SharedRing::Name() const { return std::to_string(handle); }

void SharedRing::Handed() {
  if (handle >= 0) close(static_cast<int>(handle));
  handle = -1;
}

void ParentPipe::Prepare(const std::string& abort, const std::string& overflow) {
  abortMessage = abort;
  overflowMessage = overflow;
  lastPipe = static_cast<int>(pipe);
  lastPipeNumber = pipe;
  lastRing = shared ? shared->Get() : nullptr;
  std::signal(SIGABRT, OnAbort);
  WatchStack();
  std::signal(SIGINT, SIG_IGN);
}

}} // namespace zelk::sim

#endif
