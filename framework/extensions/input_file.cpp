/*
 * Reads regular files of known size, with one implementation for Windows and one for POSIX. Open
 * stores the handle and the size, Read must deliver exactly the bytes asked for, and CheckAtEnd
 * then looks for one byte more, so a file that shrank or grew is reported as changed.
 * ReadWholeFile runs these steps in that order and stops at the first failure. InputFile owns its
 * handle, and each path out of ReadWholeFile closes it through the destructor.
 */
#include "input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "dynamic_library.h"

namespace zelk { namespace files {

namespace {

#ifdef _WIN32

FileResult LastError(FileStatus status) {
  return FileResult{status, static_cast<int>(GetLastError())};
}

#else

// errno has to be taken before another system call can overwrite it, so this is called directly
// after the one that failed.
FileResult LastError(FileStatus status) { return FileResult{status, errno}; }

// What a file that is not a regular one is.
FileStatus KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileStatus::kOk;
  if (S_ISDIR(mode)) return FileStatus::kDirectory;
  if (S_ISFIFO(mode)) return FileStatus::kFifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileStatus::kDevice;
  if (S_ISSOCK(mode)) return FileStatus::kSocket;
  return FileStatus::kNotRegular;
}

#endif

} // namespace

#ifdef _WIN32
std::string SystemReason(int error) { return SystemErrorText(static_cast<unsigned long>(error)); }
#else
std::string SystemReason(int error) { return std::strerror(error); }
#endif

std::string FileResult::Describe() const {
  // Without a system code the reason stays empty, so the text ends at "cannot be opened" with no
  // colon.
  const std::string reason = error != 0 ? ": " + SystemReason(error) : std::string();
  switch (status) {
    case FileStatus::kOk: return "was read";
    case FileStatus::kCannotOpen: return "cannot be opened" + reason;
    case FileStatus::kDirectory:
    case FileStatus::kFifo:
    case FileStatus::kDevice:
    case FileStatus::kSocket: return "is " + Kind() + ", not a regular file";
    case FileStatus::kNotRegular: return "is not a regular file";
    case FileStatus::kTooLarge: return "is too large to load";
    case FileStatus::kReadFailed: return "could not be read" + reason;
    case FileStatus::kChanged: return "changed while it was read";
  }
  return "could not be read";
}

// Rests on Kind giving text for the refused kinds only; kTooLarge and kChanged, for example, yield
// false.
bool FileResult::WrongKind() const { return !Kind().empty(); }

std::string FileResult::Kind() const {
  switch (status) {
    case FileStatus::kDirectory: return "a directory";
    case FileStatus::kFifo: return "a FIFO";
    case FileStatus::kDevice: return "a device";
    case FileStatus::kSocket: return "a socket";
    case FileStatus::kNotRegular: return "a special file";
    default: return "";
  }
}

InputFile::~InputFile() { Close(); }

// The members already hold their closed defaults, so the Close in the assignment finds nothing to
// release.
InputFile::InputFile(InputFile&& other) noexcept { *this = std::move(other); }

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  // Moving an object onto itself must not reach Close, which would drop the open file.
  if (this != &other) {
    Close();
#ifdef _WIN32
    handle_ = std::exchange(other.handle_, nullptr);
#else
    // The source is left at -1, so its destructor does not close the descriptor that now belongs
    // here.
    fd_ = std::exchange(other.fd_, -1);
#endif
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

#ifdef _WIN32

FileResult InputFile::Open(const std::string& name) {
  Close();
  // A directory cannot be opened as a file at all; say what it is instead.
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return FileResult{FileStatus::kDirectory, 0};
  // Full sharing lets other processes write, rename or delete the file while it is open here, so
  // its length can still change after Open.
  HANDLE handle = CreateFileA(
      name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError(FileStatus::kCannotOpen);
  // Stored only after the check for INVALID_HANDLE_VALUE, so null stays the one mark of a closed
  // file; from here on Close releases the handle on the refusal path.
  handle_ = handle;
  // Pipes and character devices (the console, NUL, a serial line) are refused before
  // anything is read from them.
  FileStatus kind = FileStatus::kOk;
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: break;
    case FILE_TYPE_PIPE: kind = FileStatus::kFifo; break;
    case FILE_TYPE_CHAR: kind = FileStatus::kDevice; break;
    default: kind = FileStatus::kNotRegular; break;
  }
  LARGE_INTEGER size;
  // The size is asked for only when the kind is right, and it is used below only if this call
  // succeeded.
  if (kind == FileStatus::kOk && !GetFileSizeEx(handle, &size)) kind = FileStatus::kNotRegular;
  if (kind != FileStatus::kOk) {
    Close();
    return FileResult{kind, 0};
  }
  size_ = static_cast<uint64_t>(size.QuadPart);
  return FileResult{};
}

bool InputFile::IsOpen() const { return handle_ != nullptr; }

FileResult InputFile::Read(char* into, size_t bytes) {
  while (bytes > 0) {
    // ReadFile takes a 32-bit count, so large requests go in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes, size_t(1) << 30));
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(handle_), into, chunk, &got, nullptr))
      return LastError(FileStatus::kReadFailed);
    // Success with no bytes means the end of the file, reached before the requested count.
    if (got == 0) return FileResult{FileStatus::kChanged, 0};
    into += got;
    bytes -= got;
  }
  return FileResult{};
}

FileResult InputFile::CheckAtEnd() {
  char probe;
  DWORD got = 0;
  if (!ReadFile(static_cast<HANDLE>(handle_), &probe, 1, &got, nullptr))
    return LastError(FileStatus::kReadFailed);
  return got == 0 ? FileResult{} : FileResult{FileStatus::kChanged, 0};
}

void InputFile::Close() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  size_ = 0;
}

#else

FileResult InputFile::Open(const std::string& name) {
  Close();
  // Whatever is plainly not a regular file is refused without being opened: opening a
  // device can have effects of its own.
  struct stat info;
  // A failed stat is not reported here; the open below then fails or succeeds by itself and
  // supplies the system's reason.
  if (::stat(name.c_str(), &info) == 0 && KindOf(info.st_mode) != FileStatus::kOk)
    return FileResult{KindOf(info.st_mode), 0};
  // O_NONBLOCK: should the name have become a FIFO since, the open does not wait for a
  // writer.  A regular file reads the same with or without it, so it stays set.
  int fd;
  do {
    // O_NOCTTY keeps a terminal from becoming the process's controlling one, and O_CLOEXEC keeps
    // the descriptor out of programs started by exec.
    fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LastError(FileStatus::kCannotOpen);
  // Stored before the checks, so that Close can release it if one of them refuses the file.
  fd_ = fd;
  // What was opened decides, whatever the name showed a moment before.
  if (::fstat(fd, &info) != 0) {
    // The result is built before Close, whose own system call could change errno.
    const FileResult failed = LastError(FileStatus::kCannotOpen);
    Close();
    return failed;
  }
  if (KindOf(info.st_mode) != FileStatus::kOk) {
    Close();
    return FileResult{KindOf(info.st_mode), 0};
  }
  size_ = static_cast<uint64_t>(info.st_size);
  return FileResult{};
}

bool InputFile::IsOpen() const { return fd_ >= 0; }

FileResult InputFile::Read(char* into, size_t bytes) {
  while (bytes > 0) {
    // read may return fewer bytes than asked for, so the loop advances by what arrived until the
    // count reaches zero.
    const ssize_t got = ::read(fd_, into, std::min<size_t>(bytes, size_t(1) << 30));
    // Interrupted by a signal before any byte arrived: nothing has moved, so the same read is
    // repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return LastError(FileStatus::kReadFailed);
    if (got == 0) return FileResult{FileStatus::kChanged, 0};
    into += got;
    bytes -= static_cast<size_t>(got);
  }
  return FileResult{};
}

// Meaningful only after Read has taken all of Size() bytes; earlier, the probe would find the
// file's own next byte and report a change. A byte it does find is consumed.
FileResult InputFile::CheckAtEnd() {
  char probe;
  ssize_t got;
  do {
    got = ::read(fd_, &probe, 1);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return LastError(FileStatus::kReadFailed);
  return got == 0 ? FileResult{} : FileResult{FileStatus::kChanged, 0};
}

void InputFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Back to the closed state, so a second Close, or the destructor after it, does nothing.
  fd_ = -1;
  size_ = 0;
}

#endif

FileResult ReadWholeFile(const std::string& fileName, uint64_t limit,
                         const std::function<char*(size_t size)>& place) {
  InputFile file;
  FileResult result = file.Open(fileName);
  if (!result.Ok()) return result;
  // Checked before the size is narrowed and before place is called, so a refused file costs no
  // memory. The cap also keeps size + 1 within a signed 32-bit length.
  if (file.Size() > std::min(limit, kLongestFile)) return FileResult{FileStatus::kTooLarge, 0};
  const auto bytes = static_cast<size_t>(file.Size());
  char* into = place(bytes);
  // For an empty file this returns at once with success; CheckAtEnd still probes, and the zero
  // goes to into[0].
  result = file.Read(into, bytes);
  if (result.Ok()) result = file.CheckAtEnd();
  // Written only on success; after a failure the buffer may be partly filled and has no
  // terminator.
  if (result.Ok()) into[bytes] = '\0';
  return result;
}

FileResult ReadWholeFile(const std::string& fileName, boost::scoped_array<char>& buffer,
                         int32_t& length, uint64_t limit) {
  // Filled in place of the caller's buffer, so a failed read frees this one and leaves the
  // caller's contents alone.
  boost::scoped_array<char> data;
  size_t bytes = 0;
  const FileResult result = ReadWholeFile(fileName, limit, [&](size_t size) {
    // One byte more than the file for the terminating zero: 10 bytes of file take 11 here, while
    // length becomes 10.
    data.reset(new char[size + 1]);
    bytes = size;
    return data.get();
  });
  if (!result.Ok()) return result;
  // After the swap, data holds the caller's former buffer and frees it on return.
  buffer.swap(data);
  length = static_cast<int32_t>(bytes);
  return result;
}

}} // namespace zelk::files
