#include "dynamic_library.h"

#include <map>
#include <mutex>

#include "input_file.h"
#include "pinned_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace zelk {

namespace {

LoaderFailure& Failure() {
  static LoaderFailure failure;
  return failure;
}

void Fail(const std::string& reason, const char* symbol = nullptr) {
  Failure().reason = reason;
  if (symbol != nullptr) Failure().missing.emplace_back(symbol);
}

// Whether the file at `fileName` is of a kind that no loader can take, as a data file's
// kind is checked before it is read; the failure then says what it is.
bool RefusedForItsKind(const std::string& fileName) {
  if (LoaderSearches(fileName)) return false;
  files::InputFile file;
  const files::FileResult opened = file.Open(fileName);
  if (!opened.WrongKind()) return false; // a regular file, or one for the loader to explain
  Fail(fileName + " " + opened.Describe());
  return true;
}

// The handles that this module's loads hold, by library: the loader gives the same
// handle for each load of one file, and only the release of the last must unmap it.
// Shared by every factory of the module; a hot-reloading host may load from a thread of
// its own.
class Holds {
public:
  void Take(void* library) {
    std::lock_guard<std::mutex> lock(mutex);
    ++count[library];
  }
  // Whether this release gives up the last hold.
  bool Release(void* library) {
    std::lock_guard<std::mutex> lock(mutex);
    auto held = count.find(library);
    if (held == count.end() || --held->second > 0) return held == count.end();
    count.erase(held);
    return true;
  }

private:
  std::mutex mutex;
  std::map<void*, int> count;
};

// Never destroyed: a factory that the registry still owns at exit releases its library
// after every static object of the module that was made after the registry is gone.
Holds& HeldLibraries() {
  static Holds* holds = new Holds();
  return *holds;
}

// The file that the loader mapped for `library`, as it names it.
std::string LoadedPath(void* library);
// Gives the loader's handle back.
void GiveBack(void* library);

} // namespace

const LoaderFailure& LastLoaderFailure() { return Failure(); }

std::string FreeDynamicLibrary(void* library) {
  if (library == nullptr) return "";
  const std::string path = HeldLibraries().Release(library) ? LoadedPath(library) : "";
  GiveBack(library);
  if (path.empty() || !LibraryMapped(path)) return "";
  return StaysLoadedWarning(path, ReadPinReasons(path));
}

bool LoaderSearches(const std::string& fileName) {
#ifdef _WIN32
  return fileName.find_first_of("/\\:") == std::string::npos;
#else
  return fileName.find('/') == std::string::npos;
#endif
}

#ifdef _WIN32

std::string SystemErrorText(unsigned long code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string reason = length > 0 && text != nullptr ? std::string(text, length) : "";
  if (text != nullptr) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  return reason + " (error " + std::to_string(code) + ")";
}

namespace {

std::string SystemReason() { return SystemErrorText(GetLastError()); }

} // namespace

void* LoadDynamicLibrary(const std::string& fileName) {
  Failure() = LoaderFailure();
  if (fileName.empty() || RefusedForItsKind(fileName)) return nullptr;
  void* library = reinterpret_cast<void*>(LoadLibraryA(fileName.c_str()));
  if (library == nullptr)
    Fail(fileName + ": " + SystemReason());
  else
    HeldLibraries().Take(library);
  return library;
}

void* FindSymbol(void* library, const char* name) {
  if (library == nullptr) return nullptr;
  void* symbol = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
  if (symbol == nullptr) Fail(std::string(name) + ": " + SystemReason(), name);
  return symbol;
}

bool LibraryMapped(const std::string& path) {
  // The loader names its modules with backslashes.
  std::string name = path;
  for (char& c : name)
    if (c == '/') c = '\\';
  HMODULE module = nullptr;
  return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, name.c_str(), &module) !=
         0;
}

namespace {

std::string LoadedPath(void* library) {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(library), &path[0],
                                            static_cast<DWORD>(path.size()));
    if (length == 0) return "";
    if (length < path.size()) return path.substr(0, length);
    path.resize(path.size() * 2); // cut short: room for more
  }
}

void GiveBack(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

} // namespace

#else

namespace {

std::string SystemReason() {
  const char* reason = dlerror();
  return reason == nullptr ? "" : reason;
}

} // namespace

void* LoadDynamicLibrary(const std::string& fileName) {
  Failure() = LoaderFailure();
  // The loader takes an empty name for the running program itself, which is no
  // component library.
  if (fileName.empty() || RefusedForItsKind(fileName)) return nullptr;
  // RTLD_LOCAL: a library's symbols never serve another module; each carries its own
  // framework.  RTLD_NOW: an unresolved reference fails here, not in the middle of a call.
  void* library = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr)
    Fail(SystemReason());
  else
    HeldLibraries().Take(library);
  return library;
}

void* FindSymbol(void* library, const char* name) {
  if (library == nullptr) return nullptr;
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) Fail(SystemReason(), name);
  return symbol;
}

bool LibraryMapped(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) {
    dlerror(); // not loaded: no failure of anyone's to report
    return false;
  }
  dlclose(handle); // RTLD_NOLOAD still took a reference
  return true;
}

namespace {

std::string LoadedPath(void* library) {
  link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
    dlerror();
    return "";
  }
  return map->l_name;
}

void GiveBack(void* library) { dlclose(library); }

} // namespace

#endif

} // namespace zelk
