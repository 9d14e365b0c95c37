/*
 * Changes the working directory and finds the running program's file, through the Windows API or
 * through POSIX calls and /proc. Failures come back in the returned text, not as exceptions for
 * system errors.
 */
#include "host_platform.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "dynamic_library.h"

namespace zelk {

#ifdef _WIN32

std::string ChangeDirectory(const std::string& directory) {
  if (SetCurrentDirectoryA(directory.c_str())) return "";
  return SystemErrorText(GetLastError());
}

std::string ProgramFile() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), DWORD(buffer.size()));
    if (length == 0) return "";
    // A result that fills the buffer was cut off, so only a shorter one is taken. The buffer
    // doubles from 260 through 16640 to 33280, where the loop gives up.
    if (length < buffer.size()) return std::string(buffer.data(), length);
    if (buffer.size() >= 32768) return ""; // the longest path the system allows
    buffer.resize(buffer.size() * 2);
  }
}

#else

std::string ChangeDirectory(const std::string& directory) {
  if (chdir(directory.c_str()) == 0) return "";
  return std::strerror(errno);
}

std::string ProgramFile() {
  std::error_code error;
  // The error_code form reports a missing or unreadable link without throwing.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.string();
}

#endif

} // namespace zelk
