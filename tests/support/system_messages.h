// The operating system's words for the failures that the tests bring about, as the
// framework's messages quote them.  On Windows they are FormatMessage's texts, which
// wine words differently from Windows itself, so they are asked of the system.
#pragma once

#include <string>
#include <system_error>

namespace system_messages {

// A file that does not exist: ENOENT, ERROR_FILE_NOT_FOUND.
inline std::string NoSuchFile() {
#ifdef _WIN32
  return std::system_category().message(2);
#else
  return "No such file or directory";
#endif
}

// A file that this user may not open: EACCES, or on Windows ERROR_SHARING_VIOLATION (the
// tests keep a file unreadable by holding it open unshared).
inline std::string MayNotOpen() {
#ifdef _WIN32
  return std::system_category().message(32);
#else
  return "Permission denied";
#endif
}

} // namespace system_messages
