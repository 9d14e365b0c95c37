#include "system/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include "system/temporary_file.h"

namespace zelk { namespace sim {

namespace {

// The program was started without a standard output.
bool StandardOutputClosed() {
#ifdef _WIN32
  return _get_osfhandle(STDOUT_FILENO) < 0; // -1: no such descriptor, -2: no stream behind it
#else
  return fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF;
#endif
}

} // namespace

StandardOutput::StandardOutput() {
  if (!StandardOutputClosed()) return;
  closed = true;
  std::FILE* scratch = OpenTemporaryFile();
  if (scratch == nullptr) return;
  if (fileno(scratch) != STDOUT_FILENO) dup2(fileno(scratch), STDOUT_FILENO);
  // The descriptor keeps the scratch file; the stream is not needed.
  if (fileno(scratch) != STDOUT_FILENO) std::fclose(scratch);
}

std::string StandardOutput::Finish(int forwardError) {
  // The buffer first, while errno still tells why it could not be written.
  const bool failedBefore = std::ferror(stdout) != 0;
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int flushError = errno;
  std::cout.flush();
  if (!flushed) return std::strerror(flushError != 0 ? flushError : EIO);
  if (forwardError != 0) return std::strerror(forwardError);
  // A write that failed while the buffer filled, whose reason is gone.
  if (failedBefore || std::ferror(stdout) != 0 || !std::cout) return "a write to it failed";
  struct stat scratch;
  if (closed && fstat(STDOUT_FILENO, &scratch) == 0 && scratch.st_size > 0)
    return std::strerror(EBADF); // written to a standard output that was closed
  return std::string();
}

}} // namespace zelk::sim
