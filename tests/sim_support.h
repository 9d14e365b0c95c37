// Helpers for the simulator's tests: a small world, the shipped taxonomy, and running
// the zelk-sim program with its output caught in files.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include "support/windows_api.h"
#else
#include <sys/wait.h>
#endif

#include <zelk/taxonomy.h>

#include "world/world.h"

namespace simtest {

inline void LoadShippedTaxonomy() {
  if (!entityTaxonomy.Load(ZELK_SIM_DATA "/zelk/Entity.xml"))
    throw std::runtime_error("cannot read the shipped taxonomy");
}

// A 1000 x 1000 arena with its boundary, the animat at (500, 500) heading east.
inline zelk::sim::World OpenWorld() {
  zelk::sim::World w;
  w.width = 1000;
  w.depth = 1000;
  w.AddBoundary(16);
  w.animats[0].position = {500, 500};
  w.animats[0].heading = 0;
  w.animats[0].radius = 16;
  w.animats[0].speed = 30;
  w.animats[0].range = 400;
  w.animats[0].fov = 120;
  return w;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

#ifdef _WIN32

// What a program wrote in text mode, read back as text: its CR LF line ends as "\n".
inline std::string AsText(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) text += bytes[i];
  return text;
}

// A handle that the started program inherits: `name` opened for `access`.
inline HANDLE Inherited(const std::string& name, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileA(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts `program` with `args` (simple words, quoted as a Windows command line when they
// must be) in `dir`, its standard output and error in the files `out` and `err` (by
// default stdout.txt and stderr.txt there; "NUL" for none) and NUL as its input; `flags`
// go to CreateProcess.  Empty text, or what could not be done.
inline std::string StartProgram(std::string program, const std::string& dir,
                                const std::string& args, DWORD flags, PROCESS_INFORMATION& process,
                                std::string out = "", std::string err = "") {
  for (char& c : program)
    if (c == '/') c = '\\';
  std::string command = "\"" + program + "\" " + args;
  if (out.empty()) out = dir + "/stdout.txt";
  if (err.empty()) err = dir + "/stderr.txt";
  // A start that fails is tried again a few times: under wine on a loaded machine a start
  // (or the opening of its output files) now and then fails once and then succeeds.
  DWORD error = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) Sleep(200);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = Inherited("NUL", GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = Inherited(out, GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = Inherited(err, GENERIC_WRITE, CREATE_ALWAYS);
    const bool started = startup.hStdInput != INVALID_HANDLE_VALUE &&
                         startup.hStdOutput != INVALID_HANDLE_VALUE &&
                         startup.hStdError != INVALID_HANDLE_VALUE &&
                         CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, flags,
                                        nullptr, dir.c_str(), &startup, &process);
    error = started ? 0 : GetLastError();
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (started) return "";
  }
  return "cannot start " + command + " (error " + std::to_string(error) + ")";
}

// The words of a command line as a Windows program's C runtime splits them: each in
// quotes, its quotes and the backslashes before them escaped.
inline std::string CommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += '"';
    std::size_t slashes = 0;
    for (const char c : word) {
      if (c == '\\') {
        ++slashes;
        continue;
      }
      line.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
      slashes = 0;
      line += c;
    }
    line.append(2 * slashes, '\\');
    line += '"';
  }
  return line;
}

// Waits up to `milliseconds` for `process` to end, ends it (status 137, as a kill on
// Linux) when it has not, and closes its handles; its exit status.
inline int Ended(PROCESS_INFORMATION& process, DWORD milliseconds) {
  if (WaitForSingleObject(process.hProcess, milliseconds) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 137);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  process = PROCESS_INFORMATION{};
  return static_cast<int>(status);
}

// Ctrl+C in the console of `process`, started with a console of its own
// (CREATE_NO_WINDOW): this program joins that console for the event and then leaves it;
// the event reaches this program too, which takes it for handled.  Empty text, or what
// could not be done.
inline BOOL WINAPI CtrlCHandled(DWORD) { return TRUE; }
inline std::string PressCtrlC(const PROCESS_INFORMATION& process) {
  static const bool handled = SetConsoleCtrlHandler(CtrlCHandled, TRUE);
  if (!handled) return "cannot handle Ctrl+C here: error " + std::to_string(GetLastError());
  FreeConsole();
  std::string failed;
  if (!AttachConsole(process.dwProcessId))
    failed = "cannot join the program's console: error " + std::to_string(GetLastError());
  else if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
    failed = "cannot send Ctrl+C: error " + std::to_string(GetLastError());
  FreeConsole();
  return failed;
}

// Runs `program` so (StartProgram).  A run that has not ended after `seconds` is ended,
// with status 137 as on Linux.
inline Outcome RunProgram(const std::string& program, const std::string& dir,
                          const std::string& args, int seconds) {
  Outcome o;
  PROCESS_INFORMATION process{};
  o.err = StartProgram(program, dir, args, 0, process);
  if (!o.err.empty()) return o;
  o.status = Ended(process, static_cast<DWORD>(seconds) * 1000);
  o.out = AsText(ReadFile(dir + "/stdout.txt"));
  o.err = AsText(ReadFile(dir + "/stderr.txt"));
  return o;
}

// Runs zelk-sim so.  There is no `wrapper` on Windows: a file held unshared keeps every
// user out.
inline Outcome RunSim(const std::string& dir, const std::string& args, int seconds = 300,
                      const std::string& wrapper = "") {
  if (!wrapper.empty()) {
    Outcome o;
    o.err = "no wrapper command on Windows: " + wrapper;
    return o;
  }
  return RunProgram(ZELK_SIM_EXE, dir, args, seconds);
}

#else

// Runs zelk-sim with `args` (already quoted for the shell) in `dir`, through `wrapper`
// (a command that runs the program) when one is given.  A run that has not ended after
// `seconds` is killed, so a hang shows as status 137 instead of never.
//
// Without a wrapper of the test's own, the program runs through the command in
// ZELK_TEST_PROGRAM_WRAPPER when it is set: scripts/valgrind.sh puts memcheck there, so
// that zelk-sim runs under it as the test programs do.  (A test's own wrapper sets
// limits, a user or descriptors that the memory checker's own needs would upset.)
inline Outcome RunSim(const std::string& dir, const std::string& args, int seconds = 300,
                      const std::string& wrapper = "") {
  std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
  const char* checker = std::getenv("ZELK_TEST_PROGRAM_WRAPPER");
  const std::string through = wrapper.empty() && checker ? checker : wrapper;
  std::string command = "cd '" + dir + "' && timeout -s KILL " + std::to_string(seconds) + " " +
                        through + " '" ZELK_SIM_EXE "' " + args + " >'" + out + "' 2>'" + err +
                        "' </dev/null";
  int raw = std::system(command.c_str());
  Outcome o;
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  o.out = ReadFile(out);
  o.err = ReadFile(err);
  return o;
}

#endif

// A file that a program wrote as text, its line ends "\n" on either system.
inline std::string ReadText(const std::string& path) {
#ifdef _WIN32
  return AsText(ReadFile(path));
#else
  return ReadFile(path);
#endif
}

inline int CountLines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

} // namespace simtest
