/*
 * Points the standard output descriptor at a temporary file between Begin and End, then reads back
 * what landed there. The constructor keeps a duplicate of the real descriptor, which End restores
 * before it forwards the bytes. Begin and End use both descriptors unchecked, so call them only
 * while Ready() holds.
 */
#include "trace_capture.h"

#include <unistd.h>

namespace zelk { namespace sim {

TraceCapture::TraceCapture(bool forward) : forward(forward) {
  file = std::tmpfile();
  if (file) saved = dup(STDOUT_FILENO);
  if (saved < 0 && file) {
    std::fclose(file);
    file = nullptr;
  }
}

TraceCapture::~TraceCapture() {
  if (saved >= 0) close(saved);
  if (file) std::fclose(file);
}

void TraceCapture::Begin() {
  // Text buffered earlier must leave first, or it would land in the capture.
  std::fflush(stdout);
  dup2(fileno(file), STDOUT_FILENO);
}

std::string TraceCapture::End() {
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  int fd = fileno(file);
  // Standard output shared this descriptor's offset, so the position equals the bytes printed.
  off_t size = lseek(fd, 0, SEEK_CUR);
  std::string bytes(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = pread(fd, &bytes[got], bytes.size() - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  // Rewinding alone would do: the next tick reads only up to its own end.
  if (ftruncate(fd, 0) != 0) {
  }
  lseek(fd, 0, SEEK_SET);
  if (forward) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = write(STDOUT_FILENO, bytes.data() + sent, bytes.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  return bytes;
}

}} // namespace zelk::sim
