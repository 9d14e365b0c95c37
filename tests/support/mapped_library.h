// Whether the loader holds a library in this process, asked without loading it.
#pragma once

#include <string>

#include <dlfcn.h>

inline bool IsMapped(const std::string& fileName) {
  void* handle = dlopen(fileName.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle); // RTLD_NOLOAD still took a reference
  return true;
}
