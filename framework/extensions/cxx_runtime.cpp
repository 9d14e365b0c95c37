// A module that carries its own copy of the C++ library (zelk_own_cxx_runtime in
// cmake/ZelkModule.cmake) gives that copy's emergency exception buffer back when it
// unloads.  The copy allocates the buffer (some 70 KB, for exceptions thrown while
// memory runs out) as the module loads and never frees it, so every load and unload of
// a component library would leave one behind.  A module bound to the shared C++ library
// leaves that library's buffer alone: it serves the whole process for as long as it
// runs.
#include <cstddef> // names the C++ library in use

#if defined(__GLIBCXX__)

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

// The C++ library's own release of its buffer, which memory checkers call at exit.
namespace __gnu_cxx { // NOLINT(bugprone-reserved-identifier)
void __freeres();     // NOLINT(bugprone-reserved-identifier)
} // namespace __gnu_cxx

namespace {

// The loaded file that holds `address`; null when the system cannot tell.
const void* FileOf(const void* address) {
#ifdef _WIN32
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address), &module))
    return nullptr;
  return module;
#else
  Dl_info info{};
  if (dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
#endif
}

struct OwnBufferReturn {
  OwnBufferReturn() = default;
  OwnBufferReturn(const OwnBufferReturn&) = delete;
  OwnBufferReturn& operator=(const OwnBufferReturn&) = delete;
  // Runs as the module unloads, or as the program ends.
  ~OwnBufferReturn() {
    const void* mine = FileOf(this);
    if (mine != nullptr && mine == FileOf(reinterpret_cast<const void*>(&__gnu_cxx::__freeres)))
      __gnu_cxx::__freeres();
  }
};

const OwnBufferReturn ownBufferReturn;

} // namespace

#endif
