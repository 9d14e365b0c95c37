// A module that carries its own copy of the C++ library (zelk_own_cxx_runtime in
// cmake/ZelkModule.cmake) keeps that copy in step with the process:
//   - its std::cout writes through the C library's standard output stream as it stands
//     at each write, so that a host that points that stream elsewhere (zelk-sim catching a
//     brain's trace tick by tick) catches what the module prints with std::cout as it
//     catches printf; the copy's own std::cout would hold the stream that stood when the
//     module loaded.
//   - it gives that copy's emergency exception buffer back when it unloads.  The copy
//     allocates the buffer (some 70 KB, for exceptions thrown while memory runs out) as
//     the module loads and never frees it, so every load and unload of a component
//     library would leave one behind.
//   - its copy of the unwinder (the compiler's, linked in beside the C++ library) is ready
//     to take part in an exception that another copy raised.  A copy fills in the table
//     of register sizes that it restores frames with when it first walks a stack itself;
//     one that only ever meets exceptions raised elsewhere (a host catching what a
//     component library threw, or the reverse) would find the table empty in the middle
//     of the unwinding and abort.  A walk of one frame as the module loads fills it, in
//     the module's copy and in the shared unwinder of a host bound to that.
// A module bound to the shared C++ library leaves both alone: that library's std::cout and
// buffer serve the whole process, and the host sees to them.
#include <cstddef> // names the C++ library in use

#if defined(__GLIBCXX__)

#include <cstdio>
#include <iostream>
#include <streambuf>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unwind.h>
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

// True when `address` lies in this module's own copy of the C++ library.
bool InOwnCopy(const void* address, const void* mine) {
  return mine != nullptr && mine == FileOf(address);
}

#if defined(__GLIBC__) // where a host may point the C library's standard output elsewhere

// Unbuffered, as the C++ library's own stream over the C library's: every write goes
// straight into the C stream, so that the two keep their order.
class CurrentStandardOutput : public std::streambuf {
protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return std::putc(traits_type::to_char_type(c), stdout) == EOF ? traits_type::eof() : c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<std::size_t>(n), stdout));
  }
  int sync() override { return std::fflush(stdout) == 0 ? 0 : -1; }
};

// Points this copy's std::cout at the C library's current standard output for as long as
// the module is loaded, and gives the stream its own buffer back before it goes.
struct OwnCoutFollowsStandardOutput {
  OwnCoutFollowsStandardOutput() {
    if (InOwnCopy(&std::cout, FileOf(this))) before = std::cout.rdbuf(&current);
  }
  OwnCoutFollowsStandardOutput(const OwnCoutFollowsStandardOutput&) = delete;
  OwnCoutFollowsStandardOutput& operator=(const OwnCoutFollowsStandardOutput&) = delete;
  ~OwnCoutFollowsStandardOutput() {
    if (before != nullptr && std::cout.rdbuf() == &current) {
      std::cout.flush();
      std::cout.rdbuf(before);
    }
  }
  CurrentStandardOutput current;
  std::streambuf* before = nullptr;
};

OwnCoutFollowsStandardOutput ownCoutFollowsStandardOutput;

_Unwind_Reason_Code StopAtOnce(_Unwind_Context* /*frame*/, void* /*nothing*/) {
  return _URC_END_OF_STACK;
}

using Walk = _Unwind_Reason_Code (*)(_Unwind_Trace_Fn, void*);

// Walks one frame with the unwinder that this module calls (its own copy, or the shared
// one), and with the shared one of the process too when that is another (a host that
// catches with it what this module's copy raised).
struct UnwindersReady {
  UnwindersReady() {
    const Walk mine = &_Unwind_Backtrace;
    mine(StopAtOnce, nullptr);
    const auto shared = reinterpret_cast<Walk>(dlsym(RTLD_DEFAULT, "_Unwind_Backtrace"));
    if (shared != nullptr && shared != mine) shared(StopAtOnce, nullptr);
  }
};

const UnwindersReady unwindersReady;

#endif

struct OwnBufferReturn {
  OwnBufferReturn() = default;
  OwnBufferReturn(const OwnBufferReturn&) = delete;
  OwnBufferReturn& operator=(const OwnBufferReturn&) = delete;
  // Runs as the module unloads, or as the program ends.
  ~OwnBufferReturn() {
    if (InOwnCopy(reinterpret_cast<const void*>(&__gnu_cxx::__freeres), FileOf(this)))
      __gnu_cxx::__freeres();
  }
};

const OwnBufferReturn ownBufferReturn;

} // namespace

#endif
