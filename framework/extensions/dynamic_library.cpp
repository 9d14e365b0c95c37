#include "dynamic_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zelk {

#ifdef _WIN32

void* LoadDynamicLibrary(const std::string& fileName) {
  if (fileName.empty()) return nullptr;
  return reinterpret_cast<void*>(LoadLibraryA(fileName.c_str()));
}

void* FindSymbol(void* library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeDynamicLibrary(void* library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

#else

void* LoadDynamicLibrary(const std::string& fileName) {
  // The loader takes an empty name for the running program itself, which is no
  // component library.
  if (fileName.empty()) return nullptr;
  // RTLD_LOCAL: a library's symbols never serve another module; each carries its own
  // framework.  RTLD_NOW: an unresolved reference fails here, not in the middle of a call.
  return dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(void* library, const char* name) {
  if (library == nullptr) return nullptr;
  return dlsym(library, name);
}

void FreeDynamicLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

#endif

} // namespace zelk
