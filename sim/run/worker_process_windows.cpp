#ifdef _WIN32

#include "run/worker_process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <zelk/host.h>

namespace zelk { namespace sim {

namespace {

std::atomic<bool> interrupted{false};
bool secondEndsProgram = false;

BOOL WINAPI OnControl(DWORD) {
  // TRUE: handled.  FALSE hands the event to the next handler, the system's own, which
  // ends the program.
  if (interrupted.exchange(true) && secondEndsProgram) return FALSE;
  return TRUE;
}

std::string SystemError(const std::string& what) {
  const DWORD error = GetLastError();
  char text[512] = "";
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, sizeof text, nullptr);
  std::string reason(text, length);
  while (!reason.empty() &&
         (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
    reason.pop_back();
  return what + ": " + (reason.empty() ? "error " + std::to_string(error) : reason);
}

// One word of a command line, quoted as the C runtime's parser reads it back: quotes
// around it when it is empty or holds a space, tab or quote; a quote escaped; the
// backslashes before a quote or the closing quote doubled.
std::string Quoted(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

// The words for an exception code that ended a process; empty for a code that is no
// exception's.
std::string ExceptionCause(DWORD code) {
  switch (code) {
    case 0xC0000005: return "access violation";
    case 0xC0000094: return "integer division by zero";
    case 0xC0000095: return "integer overflow";
    case 0xC000001D: return "illegal instruction";
    case 0xC0000096: return "privileged instruction";
    case 0xC00000FD: return "stack overflow";
    case 0xC000008C: return "array bounds exceeded";
    case 0xC000008E: return "floating-point division by zero";
    case 0xC0000090: return "invalid floating-point operation";
    case 0xC0000374: return "heap corruption";
    case 0xC0000409: return "stack buffer overrun";
    default: break;
  }
  if (code < 0xC0000000) return "";
  char text[32];
  std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
  return text;
}

std::string abortMessage;
HANDLE abortPipe = INVALID_HANDLE_VALUE;
long long abortPipeNumber = -1;
Ring* abortRing = nullptr;

void OnAbort(int) {
  DWORD written = 0;
  if (abortRing)
    abortRing->Put(abortMessage.data(), abortMessage.size(), AwaitRoom, &abortPipeNumber);
  else if (abortPipe != INVALID_HANDLE_VALUE)
    WriteFile(abortPipe, abortMessage.data(), static_cast<DWORD>(abortMessage.size()), &written,
              nullptr);
}

// A stack overflow ends the process with its code at once: the filter below, called at
// the end of the search for a handler, may find no stack left to run on.
LONG WINAPI OnOverflow(EXCEPTION_POINTERS* exception) {
  if (exception->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW)
    TerminateProcess(GetCurrentProcess(), EXCEPTION_STACK_OVERFLOW);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Ends the process with the exception's code, without a debugger or a dialog.
LONG WINAPI OnCrash(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

} // namespace

// Anonymous pipes cannot be waited on with a time limit, so a thread reads the pipe and
// hands what it read over.
struct WorkerProcess::System {
  PROCESS_INFORMATION process{};
  HANDLE pipe = INVALID_HANDLE_VALUE; // the read end
  SharedRing shared;
  RingLooks looks;
  bool waited = false;
  ProcessEnd end;

  std::thread reader;
  std::mutex lock;
  std::condition_variable changed;
  std::string read; // not yet handed over
  bool closed = false;

  void ReadAll() {
    char buffer[65536];
    for (;;) {
      DWORD got = 0;
      const bool ok = ReadFile(pipe, buffer, sizeof buffer, &got, nullptr);
      std::lock_guard<std::mutex> hold(lock);
      if (!ok || got == 0) {
        closed = true;
        changed.notify_all();
        return;
      }
      read.append(buffer, got);
      changed.notify_all();
    }
  }
};

WorkerProcess::WorkerProcess(const std::vector<std::string>& args, const std::string& directory)
    : system(new System) {
  const std::string program = ProgramFile();
  if (program.empty()) throw std::runtime_error("cannot tell where this program's file is");
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = INVALID_HANDLE_VALUE, writeEnd = INVALID_HANDLE_VALUE;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 20))
    throw std::runtime_error(SystemError("cannot make a pipe"));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0); // only the write end goes over

  std::string command = Quoted(program);
  for (const std::string& a : args) command += " " + Quoted(a);
  command += std::string(" ") + kWorkerOption + "=" +
             std::to_string(reinterpret_cast<uintptr_t>(writeEnd));
  if (system->shared.Get()) command += "," + system->shared.Name();
  // The worker writes to this program's own standard output and error.
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  const bool started = CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, TRUE, 0,
                                      nullptr, directory.c_str(), &startup, &system->process);
  const std::string reason = started ? "" : SystemError("cannot start " + program);
  CloseHandle(writeEnd);
  system->shared.Handed();
  if (!started) {
    CloseHandle(readEnd);
    throw std::runtime_error(reason);
  }
  system->pipe = readEnd;
  system->reader = std::thread([s = system.get()] { s->ReadAll(); });
}

WorkerProcess::~WorkerProcess() {
  if (!system->waited) {
    Kill();
    Wait();
  }
  // The worker is gone, so the reader sees the pipe's end.
  if (system->reader.joinable()) system->reader.join();
  CloseHandle(system->pipe);
  CloseHandle(system->process.hThread);
  CloseHandle(system->process.hProcess);
}

WorkerProcess::Event WorkerProcess::Read(std::string& into, double seconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
  Ring* ring = system->shared.Get();
  std::unique_lock<std::mutex> hold(system->lock);
  for (;;) {
    if (interrupted) return Event::Interrupted;
    if (ring && ring->Take(into)) {
      system->looks.Found();
      return Event::Data;
    }
    if (!system->read.empty()) {
      into += system->read;
      system->read.clear();
      return Event::Data;
    }
    if (system->closed) return Event::Closed;
    if (seconds >= 0 && Clock::now() >= deadline) return Event::TimedOut;
    // With the ring the pipe only tells the worker's end, so the ring is looked at now
    // and then: the worker spends no system call on waking its parent.  The control
    // handler cannot wake the wait either.
    const double every = ring ? system->looks.Next() : 0.05;
    const auto slice = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(every));
    system->changed.wait_until(hold, seconds >= 0 && deadline < slice ? deadline : slice);
  }
}

void WorkerProcess::Rest(double seconds) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
  std::unique_lock<std::mutex> hold(system->lock);
  while (!interrupted && !system->closed && Clock::now() < until)
    system->changed.wait_until(hold, until);
}

void WorkerProcess::Drain(std::string& into) {
  // The worker has ended, so the reader sees the pipe's end once it has read the rest;
  // a process of the brain's own that kept the pipe open is not waited for long.
  std::unique_lock<std::mutex> hold(system->lock);
  system->changed.wait_for(hold, std::chrono::seconds(1), [&] { return system->closed; });
  if (Ring* ring = system->shared.Get()) ring->Take(into);
  into += system->read;
  system->read.clear();
}

void WorkerProcess::Kill() {
  if (!system->waited) TerminateProcess(system->process.hProcess, 1);
}

Ring* WorkerProcess::Shared() { return system->shared.Get(); }

ProcessEnd WorkerProcess::Wait() {
  if (system->waited) return system->end;
  WaitForSingleObject(system->process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(system->process.hProcess, &status);
  system->waited = true;
  ProcessEnd& end = system->end;
  end.code = status;
  end.cause = ExceptionCause(status);
  end.crashed = !end.cause.empty();
  return end;
}

void CatchInterruptions(bool secondEnds) {
  secondEndsProgram = secondEnds;
  SetConsoleCtrlHandler(OnControl, TRUE);
}

bool Interrupted() { return interrupted; }

void IgnoreBrokenPipe() {} // a write to a closed pipe fails on Windows as it is

ParentPipe::ParentPipe(const std::string& value) : pipe(-1) {
  const std::size_t comma = value.find(',');
  const std::string digits = value.substr(0, comma);
  char* end = nullptr;
  const unsigned long long number = std::strtoull(digits.c_str(), &end, 10);
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(number));
  if (digits.empty() || *end != '\0' || GetFileType(h) != FILE_TYPE_PIPE)
    throw std::runtime_error(std::string(kWorkerOption) + " names no pipe: '" + value + "'");
  SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0); // the brain's own children do not get it
  pipe = static_cast<long long>(number);
  if (comma != std::string::npos) shared = std::make_unique<SharedRing>(value.substr(comma + 1));
}

bool ParentPipe::Write(const std::string& bytes) {
  if (Shared()) return PutShared(bytes);
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(pipe));
  for (std::size_t sent = 0; sent < bytes.size();) {
    DWORD n = 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - sent, 1 << 30));
    if (!WriteFile(h, bytes.data() + sent, size, &n, nullptr) || n == 0) return false;
    sent += n;
  }
  return true;
}

namespace {

// A write of nothing to a pipe whose reader is gone fails.
bool Reads(long long pipe) {
  DWORD n = 0;
  return WriteFile(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(pipe)), "", 0, &n, nullptr) !=
         FALSE;
}

} // namespace

bool ParentPipe::Alive() const { return Reads(pipe); }

bool AwaitRoom(void* pipe) {
  Sleep(1);
  return Reads(*static_cast<long long*>(pipe));
}

SharedRing::SharedRing() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const uint64_t size = kRingBytes;
  HANDLE mapping =
      CreateFileMappingA(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE,
                         static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr);
  if (mapping == nullptr) return;
  memory = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kRingBytes);
  if (!memory) {
    CloseHandle(mapping);
    return;
  }
  handle = static_cast<long long>(reinterpret_cast<uintptr_t>(mapping));
  ring = std::make_unique<Ring>(memory, kRingBytes, true);
}

SharedRing::SharedRing(const std::string& name) {
  char* end = nullptr;
  const unsigned long long number = std::strtoull(name.c_str(), &end, 10);
  if (name.empty() || *end != '\0') return; // no memory of the parent's: the pipe carries all
  HANDLE mapping = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(number));
  memory = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kRingBytes);
  MEMORY_BASIC_INFORMATION region{};
  if (memory &&
      (VirtualQuery(memory, &region, sizeof region) == 0 || region.RegionSize < kRingBytes)) {
    UnmapViewOfFile(memory);
    memory = nullptr;
  }
  if (!memory) return;
  CloseHandle(mapping); // the view stays; the brain's own children get nothing
  ring = std::make_unique<Ring>(memory, kRingBytes, false);
}

SharedRing::~SharedRing() {
  ring.reset();
  if (memory) UnmapViewOfFile(memory);
  Handed();
}

std::string SharedRing::Name() const { return std::to_string(handle); }

void SharedRing::Handed() {
  if (handle >= 0) CloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)));
  handle = -1;
}

// A stack overflow is an exception of its own here, which the parent reads off the
// worker's exit code.
void ParentPipe::Prepare(const std::string& message, const std::string&) {
  abortMessage = message;
  abortPipe = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(pipe));
  abortPipeNumber = pipe;
  abortRing = shared ? shared->Get() : nullptr;
  std::signal(SIGABRT, OnAbort);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(OnCrash);
  AddVectoredExceptionHandler(1, OnOverflow);
  SetConsoleCtrlHandler(nullptr, TRUE); // Ctrl+C is the parent's
}

}} // namespace zelk::sim

#endif
