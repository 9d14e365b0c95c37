#include "system/terminal.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zelk { namespace sim {

#ifdef _WIN32

namespace {

// A console, not merely a character device: _isatty says yes to NUL as well.
bool IsConsole(std::FILE* stream) {
  const intptr_t handle = _get_osfhandle(_fileno(stream));
  DWORD mode = 0;
  return handle != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}

} // namespace

bool ErrorIsTerminal() { return IsConsole(stderr); }

// A process has one console at most, so two streams on a console share it.
bool SameTerminal() { return IsConsole(stdout) && IsConsole(stderr); }

#else

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

bool SameTerminal() {
  struct stat out, err;
  return isatty(STDOUT_FILENO) && fstat(STDOUT_FILENO, &out) == 0 &&
         fstat(STDERR_FILENO, &err) == 0 && out.st_dev == err.st_dev && out.st_ino == err.st_ino &&
         out.st_rdev == err.st_rdev;
}

#endif

}} // namespace zelk::sim
