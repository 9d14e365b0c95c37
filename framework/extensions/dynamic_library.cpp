#include "dynamic_library.h"

#include "input_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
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

} // namespace

const LoaderFailure& LastLoaderFailure() { return Failure(); }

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
  if (library == nullptr) Fail(fileName + ": " + SystemReason());
  return library;
}

void* FindSymbol(void* library, const char* name) {
  if (library == nullptr) return nullptr;
  void* symbol = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
  if (symbol == nullptr) Fail(std::string(name) + ": " + SystemReason(), name);
  return symbol;
}

void FreeDynamicLibrary(void* library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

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
  if (library == nullptr) Fail(SystemReason());
  return library;
}

void* FindSymbol(void* library, const char* name) {
  if (library == nullptr) return nullptr;
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) Fail(SystemReason(), name);
  return symbol;
}

void FreeDynamicLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

#endif

} // namespace zelk
