#include "system/temporary_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace zelk { namespace sim {

#ifdef _WIN32

// In the user's temporary folder: the C library's tmpfile() makes its file in the root
// of the current drive, which a user may not write to.
std::FILE* OpenTemporaryFile(std::string* where) {
  char folder[MAX_PATH + 1];
  char name[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof folder, folder);
  if (length == 0 || length > sizeof folder || GetTempFileNameA(folder, "zlk", 0, name) == 0)
    return nullptr;
  if (where) *where = name;
  HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DeleteFileA(name);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "w+b");
  if (file == nullptr) _close(fd);
  return file;
}

#else

std::FILE* OpenTemporaryFile(std::string* where) {
  // The C library makes it in its own folder and gives it no name.
  if (where) *where = std::string("a scratch file in ") + P_tmpdir;
  return std::tmpfile();
}

#endif

}} // namespace zelk::sim
