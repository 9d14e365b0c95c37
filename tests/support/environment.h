// Setting and clearing a variable of this process's environment, which the component
// libraries that a test loads, and the programs that it starts, read.
#pragma once

#include <cstdlib>
#include <string>

namespace environment {

inline void Set(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str()); // an empty value would remove it
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void Clear(const std::string& name) {
#ifdef _WIN32
  _putenv_s(name.c_str(), "");
#else
  unsetenv(name.c_str());
#endif
}

} // namespace environment
