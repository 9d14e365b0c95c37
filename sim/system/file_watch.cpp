#include "system/file_watch.h"

#include <filesystem>
#include <set>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#elif defined(__linux__)
#include <cerrno>

#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace zelk { namespace sim {

namespace {

namespace fs = std::filesystem;

// The folders that hold `files`, each once.
std::set<std::string> Folders(const std::vector<std::string>& files) {
  std::set<std::string> folders;
  for (const std::string& file : files) {
    const fs::path parent = fs::path(file).parent_path();
    folders.insert(parent.empty() ? std::string(".") : parent.string());
  }
  return folders;
}

} // namespace

// The system's notice of changes in the files' folders; null when it has none to give.
struct FileWatch::System {
#ifdef _WIN32
  std::vector<HANDLE> handles;
  ~System() {
    for (HANDLE h : handles) FindCloseChangeNotification(h);
  }
  static std::unique_ptr<System> Make(const std::set<std::string>& folders) {
    auto made = std::make_unique<System>();
    for (const std::string& folder : folders) {
      const HANDLE h = FindFirstChangeNotificationA(
          folder.c_str(), FALSE,
          FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
      if (h == INVALID_HANDLE_VALUE) return nullptr;
      made->handles.push_back(h);
    }
    return made;
  }
  // Whether something changed since the last call; the notices are taken.
  bool Told() {
    bool told = false;
    for (HANDLE h : handles)
      if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
        told = true;
        FindNextChangeNotification(h);
      }
    return told;
  }
  static const char* How() { return "change notification"; }
#elif defined(__linux__)
  int fd = -1;
  ~System() {
    if (fd >= 0) close(fd);
  }
  static std::unique_ptr<System> Make(const std::set<std::string>& folders) {
    auto made = std::make_unique<System>();
    made->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (made->fd < 0) return nullptr;
    // A linker may write the file in place or write another and rename it over.
    const uint32_t events = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE |
                            IN_MOVED_TO | IN_MOVED_FROM;
    for (const std::string& folder : folders)
      if (inotify_add_watch(made->fd, folder.c_str(), events) < 0) return nullptr;
    return made;
  }
  bool Told() {
    bool told = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) {
        told = true;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      // The queue overflowed, or the watch went: look anyway.
      return told || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
  }
  static const char* How() { return "inotify"; }
#else
  static std::unique_ptr<System> Make(const std::set<std::string>&) { return nullptr; }
  bool Told() { return true; }
  static const char* How() { return "polling"; }
#endif
};

FileWatch::FileWatch(std::vector<std::string> given, std::chrono::milliseconds settle, Form form)
    : files(std::move(given)), settle(settle) {
  if (form == Form::System) system = System::Make(Folders(files));
  known = seen = Look();
  seenAt = nextLook = Clock::now();
}

FileWatch::~FileWatch() = default;

const char* FileWatch::How() const { return system ? System::How() : "polling"; }

std::vector<FileWatch::Signature> FileWatch::Look() const {
  std::vector<Signature> signatures(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::error_code error;
    const fs::file_status status = fs::status(files[i], error);
    if (error || !fs::is_regular_file(status)) continue;
    Signature& s = signatures[i];
    s.size = fs::file_size(files[i], error);
    if (error) continue;
    const fs::file_time_type when = fs::last_write_time(files[i], error);
    if (error) continue;
    s.changed = static_cast<long long>(when.time_since_epoch().count());
    s.present = true;
  }
  return signatures;
}

bool FileWatch::Settled() {
  const Clock::time_point now = Clock::now();
  // The files are looked at when the system says something changed, while a new version
  // settles, and (without the system's notice) every kPollEvery.
  bool look = pending;
  if (system) {
    look = system->Told() || look;
  } else if (now >= nextLook) {
    look = true;
    nextLook = now + kPollEvery;
  }
  if (!look) return false;
  std::vector<Signature> current = Look();
  if (current != seen) {
    seen = std::move(current);
    seenAt = now;
  }
  pending = seen != known;
  if (!pending || now - seenAt < settle) return false;
  known = seen;
  pending = false;
  return true;
}

}} // namespace zelk::sim
