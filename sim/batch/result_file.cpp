/*
 * Appends lines to a regular file or to standard output, with one implementation for Windows and
 * one for POSIX. Open must succeed before Append when a file is used; standard output needs no
 * opening. Errors come back as text, and empty text means success.
 */
#include "batch/result_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zelk { namespace sim {

namespace {

bool IsStandardOutput(const std::string& path) { return path == "-"; }

std::string WriteStandardOutput(const std::string& text) {
  // The flush brings out a failure that buffering would otherwise hide until later.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    return std::strerror(errno);
  return "";
}

} // namespace

#ifdef _WIN32

namespace {

std::string SystemError() {
  char text[256] = "";
  // The code is fetched first, before another system call can replace it.
  const DWORD code = GetLastError();
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text, nullptr);
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
  return s.empty() ? "error " + std::to_string(code) : s;
}

} // namespace

ResultFile::~ResultFile() {
  if (handle != nullptr) CloseHandle(handle);
}

std::string ResultFile::Open() {
  // Opening again is harmless: the handle already held is kept.
  if (IsStandardOutput(path) || handle != nullptr) return "";
  // Append access alone: every write goes to the file's end, whoever else appends.
  HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SystemError();
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return "not a regular file";
  }
  handle = h;
  return "";
}

std::string ResultFile::Append(const std::string& line) {
  // The line end joins the text beforehand, so that no other process's line can come between the
  // two.
  const std::string text = line + "\n";
  if (IsStandardOutput(path)) return WriteStandardOutput(text);
  if (handle == nullptr) return "not open";
  DWORD written = 0;
  if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
    return SystemError();
  return written == text.size() ? "" : "the line was written in part";
}

#else

ResultFile::~ResultFile() {
  if (fd >= 0) close(fd);
}

std::string ResultFile::Open() {
  if (IsStandardOutput(path) || fd >= 0) return "";
  // Not blocking while it opens: a FIFO without a reader fails instead of waiting.
  const int f = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (f < 0) return std::strerror(errno);
  struct stat st {};
  // The check is made on the open descriptor, not the path, so it concerns the very file that will
  // be written.
  if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(f);
    return "not a regular file";
  }
  // Only the opening was meant not to block; later writes wait as usual.
  fcntl(f, F_SETFL, fcntl(f, F_GETFL) & ~O_NONBLOCK);
  fd = f;
  return "";
}

std::string ResultFile::Append(const std::string& line) {
  const std::string text = line + "\n";
  if (IsStandardOutput(path)) return WriteStandardOutput(text);
  if (fd < 0) return "not open";
  ssize_t written;
  // Only an interrupted call that wrote nothing is repeated. A short write is reported instead, as
  // its rest would need a second write, which another run's line could precede.
  do {
    written = write(fd, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) return std::strerror(errno);
  return static_cast<std::size_t>(written) == text.size() ? "" : "the line was written in part";
}

#endif

}} // namespace zelk::sim
