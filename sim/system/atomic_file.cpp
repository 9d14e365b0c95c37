#include "system/atomic_file.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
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

// A name for the temporary file that no other writer picks, short whatever the target's
// name: ".zelk-" and eight characters drawn from the process, the time and the attempt.
// Creating it exclusively is what makes it ours; another name is tried when it is taken.
std::string TemporaryName(const std::string& path, int attempt) {
#ifdef _WIN32
  const std::uint64_t process = GetCurrentProcessId();
#else
  const std::uint64_t process = static_cast<std::uint64_t>(getpid());
#endif
  const auto now =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // splitmix64's finaliser: nearby inputs give unrelated names.
  std::uint64_t bits = (process << 40) ^ now ^ (static_cast<std::uint64_t>(attempt) << 32);
  bits = (bits ^ (bits >> 30)) * 0xbf58476d1ce4e5b9ULL;
  bits = (bits ^ (bits >> 27)) * 0x94d049bb133111ebULL;
  bits ^= bits >> 31;
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuv"; // one case: Windows
  std::string name = FolderOf(path) + ".zelk-";
  for (int i = 0; i < 8; ++i, bits >>= 5) name += kDigits[bits & 31];
  return name;
}

int LastSystemError() {
#ifdef _WIN32
  return static_cast<int>(GetLastError());
#else
  return errno;
#endif
}

constexpr int kAttempts = 100;
constexpr int kLinkHops = 40; // as many links in a row as Linux follows

// `path` with its symbolic links followed, each link's target read relative to the
// link's folder, up to the file that is no link (which need not exist yet).  False, with
// the system's words, for a loop of links.  A link that cannot be read is left as the
// path, so that creating the temporary file beside it gives the system's reason.
bool FollowLinks(std::string& path, std::string& reason) {
  for (int hop = 0; hop < kLinkHops; ++hop) {
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) return true;
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) return true;
    path = target.is_absolute() ? target.string() : FolderOf(path) + target.string();
  }
#ifdef _WIN32
  reason = zelk::files::SystemReason(ERROR_CANT_RESOLVE_FILENAME);
#else
  reason = zelk::files::SystemReason(ELOOP);
#endif
  return false;
}

} // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Refuse(std::string reason) {
  if (error_.empty()) error_ = std::move(reason);
  Discard();
  return false;
}

bool AtomicFile::Fail(int error) { return Refuse(zelk::files::SystemReason(error)); }

bool AtomicFile::Open() {
  std::string reason;
  if (!FollowLinks(path_, reason)) return Refuse(reason);
  return CheckTarget() && CreateTemporary();
}

#ifdef _WIN32

bool AtomicFile::CheckTarget() {
  const DWORD attributes = GetFileAttributesA(path_.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true; // nothing there yet
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(ERROR_ACCESS_DENIED);
  if (attributes & FILE_ATTRIBUTE_READONLY) return Refuse("it is read-only");
  attributes_ = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  return true;
}

// Marks an open file to go when its handle is closed, or takes the mark off.  While the
// temporary file is marked, a process that ends in any way (its console closed, killed)
// takes the temporary file with it.
namespace {
bool MarkForDeletion(void* handle, bool gone) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = gone ? TRUE : FALSE;
  return SetFileInformationByHandle(static_cast<HANDLE>(handle), FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}
} // namespace

bool AtomicFile::CreateTemporary() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    temporary_ = TemporaryName(path_, attempt);
    // Made with the kept attributes, so that the renamed file has them.
    HANDLE handle = CreateFileA(temporary_.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                attributes_ != 0 ? attributes_ : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      handle_ = handle;
      if (!MarkForDeletion(handle_, true)) return Fail(LastSystemError());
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
  if (!FlushFileBuffers(static_cast<HANDLE>(handle_)) || !MarkForDeletion(handle_, false))
    return Fail(LastSystemError());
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
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_)); // marked: it goes
  handle_ = nullptr;
  if (!temporary_.empty()) DeleteFileA(temporary_.c_str());
  temporary_.clear();
}

#else

// A FIFO, a device or a socket at the target's place is left alone: renaming over it
// would replace it (run as root, a replay written to /dev/null would put a plain file
// where the system's null device stood).  Nothing is opened to find out: opening a
// device may do something.
bool AtomicFile::CheckTarget() {
  struct stat old;
  if (::stat(path_.c_str(), &old) != 0) return true; // nothing there yet
  if (S_ISDIR(old.st_mode)) return Fail(EISDIR);
  if (!S_ISREG(old.st_mode)) {
    using zelk::files::FileStatus;
    const FileStatus kind = S_ISFIFO(old.st_mode) ? FileStatus::kFifo
                            : S_ISCHR(old.st_mode) || S_ISBLK(old.st_mode) ? FileStatus::kDevice
                            : S_ISSOCK(old.st_mode) ? FileStatus::kSocket
                                                    : FileStatus::kNotRegular;
    return Refuse("it " + zelk::files::FileResult{kind, 0}.Describe());
  }
  // Write permission is asked of the effective user, as opening the file to write would.
  if (::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EROFS))
    return Fail(errno);
  replacing_ = true;
  oldOwner_ = old.st_uid;
  oldGroup_ = old.st_gid;
  oldMode_ = old.st_mode & 0777;
  return true;
}

bool AtomicFile::CreateTemporary() {
  HoldSignals();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    temporary_ = TemporaryName(path_, attempt);
    // Made new, never followed through a link; 0666 less the umask, as any new file.
    const int fd =
        ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      return KeepOwnerAndMode();
    }
    if (errno != EEXIST && errno != EINTR) break;
  }
  const int error = LastSystemError();
  temporary_.clear(); // nothing of ours to remove
  return Fail(error);
}

// The replaced file's owner and group where this process may give them (root may; anyone
// may give a group that they belong to), then its permission bits, which a change of
// owner would otherwise clear of set-id bits in the wrong order.
bool AtomicFile::KeepOwnerAndMode() {
  if (!replacing_) return true;
  if (::fchown(fd_, oldOwner_, oldGroup_) != 0 &&
      ::fchown(fd_, static_cast<uid_t>(-1), oldGroup_) != 0) {
    // Neither is ours to give: the new file stays this user's, in this user's group.
  }
  if (::fchmod(fd_, oldMode_) != 0) return Fail(LastSystemError());
  return true;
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
  ReleaseSignals();
  SyncFolder();
  return true;
}

// The signals that end a program by default, and SIGXFSZ, which a write past the file
// size limit raises: held back from before the temporary file is made until it is gone,
// so that no handler or default action can end the program with it still there.
void AtomicFile::HoldSignals() {
  if (holding_) return;
  sigset_t held;
  sigemptyset(&held);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ}) sigaddset(&held, signal);
  holding_ = ::pthread_sigmask(SIG_BLOCK, &held, &oldMask_) == 0;
}

// The mask as it was; a signal that came meanwhile is delivered now.
void AtomicFile::ReleaseSignals() {
  if (!holding_) return;
  holding_ = false;
  ::pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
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
  ReleaseSignals();
}

#endif

std::string WriteFileAtomically(const std::string& path, std::string_view bytes) {
  return WriteFileAtomically(path, {bytes});
}

std::string WriteFileAtomically(const std::string& path,
                                std::initializer_list<std::string_view> pieces) {
  try {
    AtomicFile file(path);
    bool written = file.Open();
    for (const std::string_view piece : pieces) written = written && file.Write(piece);
    if (written && file.Commit()) return std::string();
    return file.Error();
  } catch (const std::bad_alloc&) {
    return "out of memory"; // the file's destructor has removed the temporary file
  }
}

}} // namespace zelk::sim
