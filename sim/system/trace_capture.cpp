#include "system/trace_capture.h"

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#endif
#include <unistd.h>

#include "system/temporary_file.h"

namespace zelk { namespace sim {

namespace {

// The file is emptied once it holds this much that has been taken already.
constexpr long long kRewindAt = 1 << 20;

#ifdef _WIN32

// Reads at `offset` and leaves the file's position where it was: standard output, which
// shares it, goes on writing at its end.
long ReadAt(int fd, char* into, std::size_t bytes, long long offset) {
  const long long position = _lseeki64(fd, 0, SEEK_CUR);
  if (position < 0 || _lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  const int got = _read(fd, into, static_cast<unsigned>(bytes));
  _lseeki64(fd, position, SEEK_SET);
  return got;
}

#else

long ReadAt(int fd, char* into, std::size_t bytes, long long offset) {
  return static_cast<long>(pread(fd, into, bytes, static_cast<off_t>(offset)));
}

#endif

} // namespace

TraceCapture::TraceCapture(bool forward) : forward(forward) {
  file = OpenTemporaryFile();
  if (file) saved = dup(STDOUT_FILENO);
  if (saved < 0 && file) {
    std::fclose(file);
    file = nullptr;
  }
}

TraceCapture::~TraceCapture() {
  if (catching) {
    std::string rest;
    End(rest);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
  }
  if (saved >= 0) close(saved);
  if (file) std::fclose(file);
}

void TraceCapture::Begin() {
  if (catching || !file) return;
  std::fflush(stdout);
  if (dup2(fileno(file), STDOUT_FILENO) < 0) return;
  catching = true;
}

void TraceCapture::End(std::string& bytes) {
  bytes.clear();
  if (!catching) return;
  std::fflush(stdout); // no system call when nothing was printed
  int fd = fileno(file);
  off_t size = lseek(fd, 0, SEEK_CUR);
  if (size > read) {
    bytes.resize(static_cast<std::size_t>(size - read));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const long n =
          ReadAt(fd, &bytes[got], bytes.size() - got, read + static_cast<long long>(got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    read = size;
    Forward(bytes);
  }
  // Standard output shares the file's offset: once everything is taken, both start over.
  if (read >= kRewindAt && ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0) read = 0;
}

void TraceCapture::Forward(const std::string& bytes) {
  if (!forward || error != 0) return;
  for (std::size_t sent = 0; sent < bytes.size();) {
    ssize_t n = write(saved, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO; // the rest of the run is caught, and no longer passed on
      return;
    }
    sent += static_cast<std::size_t>(n);
  }
}

}} // namespace zelk::sim
