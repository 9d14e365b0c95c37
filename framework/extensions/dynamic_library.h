// The operating system's dynamic libraries: load one by file name, look up an exported
// function by name, release it.  Each operation yields null on failure; the file name
// goes to the loader unchanged, and the loader completes it as it always does.  A name
// with a directory that names something other than a regular file (a directory, a FIFO,
// a device) is refused before the loader sees it: opening a FIFO would wait for a writer
// for ever.
#pragma once

#include <string>
#include <vector>

namespace zelk {

// Whether the loader looks for `fileName` along its search path rather than at the path
// itself: a name without a directory.
bool LoaderSearches(const std::string& fileName);

// A handle of the loaded library, or null when it cannot be loaded.
void* LoadDynamicLibrary(const std::string& fileName);
// The address of the exported symbol `name`, or null when there is none.
void* FindSymbol(void* library, const char* name);
// Releases a handle from LoadDynamicLibrary; a null handle is ignored.  When it was the
// last that this module's loads held on its file, the file must be gone from the process
// afterwards; when the loader still holds it, the text returned says so, why where the
// file tells (see pinned_library.h) and what to change.  Empty: released as it should be.
std::string FreeDynamicLibrary(void* library);

// Whether the loader holds the file at `path` in this process, asked without loading it.
bool LibraryMapped(const std::string& path);

// What the last LoadDynamicLibrary, and the FindSymbol calls after it, could not do, in
// the system's words (dlerror(); on Windows the text of GetLastError()), for a host to
// say why a library would not serve.  Diagnostics only: nothing decides by it.
struct LoaderFailure {
  std::string reason;               // the system's text of the last failure; empty: none
  std::vector<std::string> missing; // the symbols not found in the library last loaded
};
const LoaderFailure& LastLoaderFailure();

#ifdef _WIN32
// The system's text for an error code of GetLastError(), with the code.
std::string SystemErrorText(unsigned long code);
#endif

} // namespace zelk
