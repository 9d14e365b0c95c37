#include "system/atomic_file.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "framework/extensions/input_file.h"

namespace zelk { namespace sim {

namespace {

// The folder part of `path` with its separator, or "" for a name in the working
// directory; the temporary file must live on the same file system as the target.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name for the temporary file that no other writer picks: the process, a count and
// the time.
std::string TemporaryName(const std::string& path, int attempt) {
#ifdef _WIN32
  const unsigned long process = GetCurrentProcessId();
#else
  const unsigned long process = static_cast<unsigned long>(getpid());
#endif
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return FolderOf(path) + "." + NameOf(path) + "." + std::to_string(process) + "-" +
         std::to_string(attempt) + "-" + std::to_string(now % 1000000) + ".tmp";
}

int LastSystemError() {
#ifdef _WIN32
  return static_cast<int>(GetLastError());
#else
  return errno;
#endif
}

constexpr int kAttempts = 100;

// The file that `path` names, a symbolic link followed: the new contents replace the
// file that the link points to, and the link stays.
std::string Followed(std::string path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(path, error)) return path;
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
  return error ? path : target.string(); // a loop of links: the link itself is replaced
}

} // namespace

AtomicFile::AtomicFile(std::string path) : path_(Followed(std::move(path))) {}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Fail(int error) {
  if (error_.empty()) error_ = zelk::files::SystemReason(error);
  Discard();
  return false;
}

#ifdef _WIN32

bool AtomicFile::Open() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    temporary_ = TemporaryName(path_, attempt);
    HANDLE handle = CreateFileA(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      handle_ = handle;
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  const int error = LastSystemError();
  temporary_.clear(); // nothing of ours to remove
  return Fail(error);
}

bool AtomicFile::Write(std::string_view bytes) {
  if (handle_ == nullptr) return false;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(bytes.size() < (1u << 30) ? bytes.size() : (1u << 30));
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), bytes.data(), chunk, &written, nullptr) ||
        written == 0)
      return Fail(LastSystemError());
    bytes.remove_prefix(written);
  }
  return true;
}

bool AtomicFile::Commit() {
  if (handle_ == nullptr) return false;
  if (!FlushFileBuffers(static_cast<HANDLE>(handle_))) return Fail(LastSystemError());
  const BOOL closed = CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  if (!closed) return Fail(LastSystemError());
  if (!MoveFileExA(temporary_.c_str(), path_.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Fail(LastSystemError());
  temporary_.clear();
  return true;
}

void AtomicFile::Discard() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  if (!temporary_.empty()) DeleteFileA(temporary_.c_str());
  temporary_.clear();
}

#else

bool AtomicFile::Open() {
  // A FIFO, a device or a socket at the target's place is left alone: renaming over it
  // would replace it (run as root, a replay written to /dev/null would put a plain file
  // where the system's null device stood).
  const zelk::files::FileResult target = zelk::files::InputFile().Open(path_);
  switch (target.status) {
    case zelk::files::FileStatus::kFifo:
    case zelk::files::FileStatus::kDevice:
    case zelk::files::FileStatus::kSocket:
    case zelk::files::FileStatus::kNotRegular: error_ = "it " + target.Describe(); return false;
    default: break; // a file to replace, or nothing there yet
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    temporary_ = TemporaryName(path_, attempt);
    // Made new, never followed through a link; 0666 less the umask, as any new file.
    const int fd =
        ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      return true;
    }
    if (errno != EEXIST && errno != EINTR) break;
  }
  const int error = LastSystemError();
  temporary_.clear(); // nothing of ours to remove
  return Fail(error);
}

bool AtomicFile::Write(std::string_view bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return Fail(LastSystemError());
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool AtomicFile::Commit() {
  if (fd_ < 0) return false;
  // On the disk before the name moves, so that a crash leaves the old file or the whole
  // new one.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return Fail(LastSystemError());
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) return Fail(LastSystemError());
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) return Fail(LastSystemError());
  temporary_.clear();
  SyncFolder();
  return true;
}

// The new name on the disk too.  The whole new file is in place by now, so a folder that
// cannot be synced (a file system that does not sync folders) fails nothing.
void AtomicFile::SyncFolder() const {
  const std::string folder = FolderOf(path_);
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void AtomicFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

#endif

std::string WriteFileAtomically(const std::string& path, std::string_view bytes) {
  try {
    AtomicFile file(path);
    if (file.Open() && file.Write(bytes) && file.Commit()) return std::string();
    return file.Error();
  } catch (const std::bad_alloc&) {
    return "out of memory"; // the file's destructor has removed the temporary file
  }
}

}} // namespace zelk::sim
