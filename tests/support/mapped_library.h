// Whether the loader holds a library in this process, asked without loading it.
#pragma once

#include <string>

#ifdef _WIN32
#include "support/windows_api.h"
#else
#include <dlfcn.h>
#endif

#ifdef _WIN32

inline bool IsMapped(const std::string& fileName) {
  // The loader names its modules with backslashes.
  std::string name = fileName;
  for (char& c : name)
    if (c == '/') c = '\\';
  HMODULE module = nullptr;
  return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, name.c_str(), &module) !=
         0;
}

#else

inline bool IsMapped(const std::string& fileName) {
  void* handle = dlopen(fileName.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle); // RTLD_NOLOAD still took a reference
  return true;
}

#endif
