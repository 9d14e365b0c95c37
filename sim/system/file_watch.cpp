#include "system/file_watch.h"

#include <filesystem>
#include <set>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif
#ifdef __linux__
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

// The file that `name` leads to as it is now; not present when there is none, or it is
// no regular file.  The system's own record, to its finest time: the standard library's
// is whole seconds on Windows, where a rebuild of the same size within the second would
// pass for the old version.
#ifdef _WIN32
// On Windows the record is the entry in its folder's listing: the folder is opened, never
// the file, because a rename over a file that someone holds open at that moment is
// refused, and a build renaming its new version into place must never fail for the watch.
FileWatch::Signature SignatureOf(const std::string& name) {
  FileWatch::Signature s;
  const fs::path path(name);
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const std::wstring leaf = path.filename().wstring();
  const HANDLE listing = CreateFileW(folder.wstring().c_str(), FILE_LIST_DIRECTORY,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (listing == INVALID_HANDLE_VALUE) return s;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(listing, &info) == 0) {
    CloseHandle(listing);
    return s;
  }
  const auto named = [&](const WCHAR* text, DWORD bytes) {
    return bytes > 0 &&
           CompareStringOrdinal(text, static_cast<int>(bytes / sizeof(WCHAR)), leaf.c_str(),
                                static_cast<int>(leaf.size()), TRUE) == CSTR_EQUAL;
  };
  alignas(FILE_ID_BOTH_DIR_INFO) unsigned char buffer[16384];
  FILE_INFO_BY_HANDLE_CLASS part = FileIdBothDirectoryRestartInfo;
  bool found = false;
  while (!found && GetFileInformationByHandleEx(listing, part, buffer, sizeof buffer) != 0) {
    part = FileIdBothDirectoryInfo;
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      if (named(entry->FileName, entry->FileNameLength) ||
          named(entry->ShortName, static_cast<DWORD>(entry->ShortNameLength))) {
        found = true;
        s.present = (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        s.size = static_cast<unsigned long long>(entry->EndOfFile.QuadPart);
        s.changed = entry->LastWriteTime.QuadPart;
        s.file = static_cast<unsigned long long>(entry->FileId.QuadPart);
        s.volume = info.dwVolumeSerialNumber;
        break;
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  CloseHandle(listing);
  if (!s.present) s = FileWatch::Signature();
  return s;
}
#else
FileWatch::Signature SignatureOf(const std::string& name) {
  FileWatch::Signature s;
  struct stat st;
  if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return s;
  s.size = static_cast<unsigned long long>(st.st_size);
  s.changed = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  s.file = static_cast<unsigned long long>(st.st_ino);
  s.volume = static_cast<unsigned long long>(st.st_dev);
  s.present = true;
  return s;
}
#endif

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
  std::vector<Signature> signatures;
  signatures.reserve(files.size());
  for (const std::string& file : files) signatures.push_back(SignatureOf(file));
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
