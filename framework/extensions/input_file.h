// The framework's one way of reading a file, as careful tools read one: open it without
// waiting for anything, look at what was opened and refuse what is not a regular file
// (a FIFO or a device would hang the reader or never end), know the size before reading,
// read it once.  Opening and reading are two steps, so that a reader may put the bytes
// wherever it wants them (a parser's own buffer, say).  Internal to the framework and to
// the programs built beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <boost/scoped_array.hpp>

namespace zelk { namespace files {

enum class FileStatus {
  kOk,
  kCannotOpen, // missing, not permitted, or any other failure of the open itself
  // Not a regular file: refused before a single byte of it was read.
  kDirectory,
  kFifo,
  kDevice,
  kSocket,
  kNotRegular, // any other kind
  kTooLarge,   // longer than the reader takes; nothing was read
  kReadFailed, // the system reported an error while reading
  kChanged,    // the file became shorter or longer while it was read
};

// The outcome of a step, with the system's error code where the system gave one.
struct FileResult {
  FileStatus status = FileStatus::kOk;
  int error = 0; // errno, or GetLastError() on Windows; 0 when the system gave none

  bool Ok() const { return status == FileStatus::kOk; }
  // What went wrong, in words that follow the file's name: "is a FIFO, not a regular
  // file", "cannot be opened: No such file or directory", "changed while it was read".
  std::string Describe() const;
  // Whether the file was refused for its kind, before a single byte of it was read.
  bool WrongKind() const;
  // What a file refused for its kind is instead: "a directory", "a FIFO", "a device", "a
  // socket" or "a special file"; empty for any other outcome.
  std::string Kind() const;
};

// The system's words for an error code (errno, or GetLastError() on Windows).
std::string SystemReason(int error);

// An input file that was opened and checked.  Move-only; closes itself.
class InputFile {
public:
  InputFile() = default;
  ~InputFile();
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens `name`, unchanged, for reading in binary.  A relative name is resolved against
  // the working directory.  Succeeds only for a regular file, whose size is then known;
  // a directory, FIFO, device or socket is refused without a single byte read.
  FileResult Open(const std::string& name);
  bool IsOpen() const;
  // The size in bytes that the file had when it was opened.
  uint64_t Size() const { return size_; }
  // Reads the next `bytes` bytes into `into`: kChanged when the file ends sooner.
  FileResult Read(char* into, size_t bytes);
  // Confirms that nothing follows what was read so far: kChanged when the file grew.
  FileResult CheckAtEnd();
  void Close();

private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  uint64_t size_ = 0;
};

// The longest file that a signed 32-bit length with a terminating zero after it can hold.
constexpr uint64_t kLongestFile = uint64_t(std::numeric_limits<int32_t>::max()) - 1;

// Opens the file named `fileName` and reads it whole, in one read, into the buffer that
// `place(size)` gives once the size is known: at least size + 1 bytes, the last of which
// becomes a terminating zero.  A file longer than `limit` (or kLongestFile) is refused
// before anything is read.  What `place` raises (std::bad_alloc) goes on to the caller.
FileResult ReadWholeFile(const std::string& fileName, uint64_t limit,
                         const std::function<char*(size_t size)>& place);

// The same into a buffer of its own.  `buffer` and `length` change only when the file
// was read.  Memory exhaustion is raised as std::bad_alloc.
FileResult ReadWholeFile(const std::string& fileName, boost::scoped_array<char>& buffer,
                         int32_t& length, uint64_t limit = kLongestFile);

}} // namespace zelk::files
