// The operating system's words for the failures that the tests bring about, as the
// framework's messages quote them: strerror() and dlerror(), or on Windows the text of
// the error code with the code (zelk::SystemErrorText), which wine words differently from
// Windows itself, so it is asked of the system.
#pragma once

#include <string>

#ifdef _WIN32
#include "framework/extensions/dynamic_library.h" // zelk::SystemErrorText
#endif

namespace system_messages {

// A file that does not exist: ENOENT, ERROR_FILE_NOT_FOUND.
inline std::string NoSuchFile() {
#ifdef _WIN32
  return zelk::SystemErrorText(2);
#else
  return "No such file or directory";
#endif
}

// A file that this user may not open: EACCES, or on Windows ERROR_SHARING_VIOLATION (the
// tests keep a file unreadable by holding it open unshared).
inline std::string MayNotOpen() {
#ifdef _WIN32
  return zelk::SystemErrorText(32);
#else
  return "Permission denied";
#endif
}

// A path through a folder that does not exist: ENOENT, ERROR_PATH_NOT_FOUND.
inline std::string NoSuchFolder() {
#ifdef _WIN32
  return zelk::SystemErrorText(3);
#else
  return "No such file or directory";
#endif
}

// A file put where a folder stands: EISDIR, or on Windows ERROR_ACCESS_DENIED.
inline std::string FolderInTheWay() {
#ifdef _WIN32
  return zelk::SystemErrorText(5);
#else
  return "Is a directory";
#endif
}

// The loader's words, as the framework quotes them (dlerror(); on Windows the text of
// GetLastError() and its code), for a library that is not there...
inline std::string LoaderCannotFind(const std::string& library) {
#ifdef _WIN32
  return library + ": " + zelk::SystemErrorText(126); // ERROR_MOD_NOT_FOUND
#else
  return library + ": cannot open shared object file: No such file or directory";
#endif
}

// ...for a file that is no library...
inline std::string LoaderNotALibrary(const std::string& file) {
#ifdef _WIN32
  return file + ": " + zelk::SystemErrorText(193); // ERROR_BAD_EXE_FORMAT
#else
  return file + ": invalid ELF header";
#endif
}

// ...and for a library without `symbol`.
inline std::string LoaderLacks(const std::string& library, const std::string& symbol) {
#ifdef _WIN32
  return symbol + ": " + zelk::SystemErrorText(127); // ERROR_PROC_NOT_FOUND
#else
  return library + ": undefined symbol: " + symbol;
#endif
}

} // namespace system_messages
