#include "system/trace_capture.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <io.h>
#endif
#include <unistd.h>

#if defined(__GLIBC__) && defined(__GLIBCXX__)
#include <ext/stdio_sync_filebuf.h>
#include <iostream>
#include <stdio_ext.h>
#define ZELK_CAPTURE_IN_MEMORY 1
#endif

#include <zelk/exception.h>

#include "system/temporary_file.h"

namespace zelk { namespace sim {

namespace {

// Writes all of `bytes` to the descriptor; errno, or 0 when all went.
int WriteAll(int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const long n = write(fd, bytes.data() + sent, static_cast<unsigned>(bytes.size() - sent));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    sent += static_cast<std::size_t>(n);
  }
  return 0;
}

#ifdef ZELK_CAPTURE_IN_MEMORY

// The C library's standard output stream, and std::cout, pointed at a stream in memory;
// the brain's library prints through the same two.  The stream is emptied after every
// tick, so it holds one tick's bytes at most.
class MemoryCapture : public CaptureForm {
public:
  // Null when the system gives no stream in memory.
  static std::unique_ptr<CaptureForm> Open(bool forward) {
    auto form = std::unique_ptr<MemoryCapture>(new MemoryCapture(forward));
    if (!form->memory) return nullptr;
    return form;
  }
  ~MemoryCapture() override {
    if (catching) {
      std::string rest;
      End(rest);
      Send();
      std::cout.rdbuf(coutBefore);
      stdout = original;
    }
    if (memory) std::fclose(memory);
    std::free(buffer);
  }
  MemoryCapture(const MemoryCapture&) = delete;
  MemoryCapture& operator=(const MemoryCapture&) = delete;

  void Begin() override {
    if (catching) return;
    std::cout.flush();
    std::fflush(stdout);
    original = stdout;
    // A terminal shows each tick's lines as the tick ends, and so does a stream made
    // unbuffered (a worker's, which may be ended at any tick); elsewhere the bytes go in
    // blocks, as they would have uncaught.
    eachTick = isatty(fileno(original)) != 0 || __fbufsize(original) == 1;
    stdout = memory;
    coutBefore = std::cout.rdbuf(&intoMemory);
    catching = true;
  }

  void End(std::string& bytes) override {
    // A quiet tick left the stream as it was: nothing to flush, nothing to rewind.
    if (!catching || __fpending(memory) == 0) return;
    std::fflush(memory); // sets `length`; no system call
    const std::size_t before = bytes.size(), taken = length;
    bytes.append(buffer, taken);
    std::fseek(memory, 0, SEEK_SET);
    if (!forward || taken == 0) return;
    Write(bytes.data() + before, taken);
  }

  void Pass(const std::string& bytes) override {
    if (catching) Write(bytes.data(), bytes.size());
  }

  int ForwardError() override {
    Send();
    return error;
  }

private:
  // What a block holds before it goes on.
  static constexpr std::size_t kBlock = 4096;

  explicit MemoryCapture(bool forward)
      : forward(forward), memory(open_memstream(&buffer, &length)) {}

  // Kept until it goes on, as the tick ends or as a block fills.
  void Write(const char* bytes, std::size_t size) {
    if (error != 0) return;
    held.append(bytes, size);
    if (eachTick || held.size() >= kBlock) Send();
  }

  // Written straight to standard output's descriptor, so that its error is this
  // capture's own to tell, whoever else flushes the stream.
  void Send() {
    if (held.empty() || error != 0) return;
    error = WriteAll(fileno(original), held); // the rest is caught, and no longer passed on
    held.clear();
  }

  bool forward;
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* memory;
  __gnu_cxx::stdio_sync_filebuf<char> intoMemory{memory};
  std::streambuf* coutBefore = nullptr;
  std::FILE* original = nullptr;
  bool catching = false, eachTick = false;
  std::string held; // passed on, not yet sent
  int error = 0;
};

#endif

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

long long Position(int fd) { return _lseeki64(fd, 0, SEEK_CUR); }

#else

long ReadAt(int fd, char* into, std::size_t bytes, long long offset) {
  return static_cast<long>(pread(fd, into, bytes, static_cast<off_t>(offset)));
}

long long Position(int fd) { return lseek(fd, 0, SEEK_CUR); }

#endif

// Standard output's descriptor sent to a scratch file, whose first kRoom bytes are
// written before the first tick, so that the lines of the run find room there: standard
// output starts over at the file's beginning once kRewindAt bytes have been taken.
class FileCapture : public CaptureForm {
public:
  static constexpr std::size_t kRoom = 256 << 10;
  static constexpr long long kRewindAt = 64 << 10;

  FileCapture(bool forward, std::FILE* scratch) : forward(forward), file(scratch) {}
  ~FileCapture() override {
    if (catching) {
      std::string rest;
      End(rest);
      std::fflush(stdout);
      dup2(saved, STDOUT_FILENO);
    }
    if (saved >= 0) close(saved);
    std::fclose(file);
  }
  FileCapture(const FileCapture&) = delete;
  FileCapture& operator=(const FileCapture&) = delete;

  // Makes the room and keeps the real standard output; errno when either fails.
  int Prepare() {
    const std::vector<char> room(kRoom);
    errno = 0;
    if (std::fwrite(room.data(), 1, room.size(), file) != room.size() || std::fflush(file) != 0 ||
        std::fseek(file, 0, SEEK_SET) != 0)
      return errno != 0 ? errno : EIO;
    saved = dup(STDOUT_FILENO);
    return saved < 0 ? errno : 0;
  }

  void Begin() override {
    if (catching) return;
    std::fflush(stdout);
    if (dup2(fileno(file), STDOUT_FILENO) < 0) return;
    catching = true;
  }

  void End(std::string& bytes) override {
    if (!catching) return;
    std::fflush(stdout); // no system call when nothing was printed
    const int fd = fileno(file);
    const long long size = Position(fd);
    if (size > read) {
      const std::size_t before = bytes.size();
      bytes.resize(before + static_cast<std::size_t>(size - read));
      std::size_t got = 0;
      while (before + got < bytes.size()) {
        const long n = ReadAt(fd, &bytes[before + got], bytes.size() - before - got,
                              read + static_cast<long long>(got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      bytes.resize(before + got);
      read = size;
      if (forward) Pass(bytes.substr(before));
    }
    // Standard output shares the file's position: once everything is taken, it starts
    // over in the room made for it.
    if (read >= kRewindAt && std::fseek(file, 0, SEEK_SET) == 0) read = 0;
  }

  void Pass(const std::string& bytes) override {
    if (saved >= 0 && error == 0) error = WriteAll(saved, bytes);
  }

  int ForwardError() override { return error; }

private:
  bool forward;
  std::FILE* file;
  int saved = -1; // the real standard output
  bool catching = false;
  long long read = 0; // how much of the capture file has been taken
  int error = 0;
};

// The file form, or null with one warning when its scratch file cannot be written.
std::unique_ptr<CaptureForm> OnFile(bool forward, std::FILE* scratch, std::string name) {
  if (!scratch) scratch = OpenTemporaryFile(&name);
  const int error = scratch ? 0 : errno;
  if (name.empty()) name = "a scratch file in the temporary folder";
  std::unique_ptr<FileCapture> form;
  if (scratch) form = std::make_unique<FileCapture>(forward, scratch);
  const int failed = form ? form->Prepare() : error;
  if (failed == 0) return form;
  Warning("cannot write " + name + " (" + std::strerror(failed != 0 ? failed : EIO) +
          "), which catches the brain's trace lines: they go straight to standard output, "
          "and the replay shows none");
  return nullptr;
}

} // namespace

TraceCapture::TraceCapture(bool forward) {
#ifdef ZELK_CAPTURE_IN_MEMORY
  form = MemoryCapture::Open(forward);
  if (!form) form = OnFile(forward, nullptr, "");
#else
  form = OnFile(forward, nullptr, "");
#endif
}

TraceCapture::TraceCapture(bool forward, std::FILE* scratch, const std::string& name)
    : form(OnFile(forward, scratch, name)) {}

TraceCapture::~TraceCapture() = default;

}} // namespace zelk::sim
