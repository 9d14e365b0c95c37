// Why the loader may keep a shared object in the process after its last release, as far
// as the object's own file tells: a defined symbol of the GNU "unique" binding (the
// loader never unmaps a library that has one), destructors of thread_local objects
// (registered with the C library, they hold the library while a thread that used them
// lives), or a library linked to stay for good (-z nodelete).  Read off the file's
// dynamic symbol table and dynamic section; an ELF shared object only.
#pragma once

#include <string>
#include <vector>

namespace zelk {

struct PinReasons {
  std::vector<std::string> uniqueSymbols; // as the file names them (mangled)
  bool threadLocalDestructors = false;
  bool noDelete = false;
};

// What the file at `path` says; nothing at all when it is no ELF shared object, cannot
// be read, or is damaged (this is a diagnosis: it never fails).
PinReasons ReadPinReasons(const std::string& path);

// The warning for a library at `path` that the loader still holds after its last
// release: why, where `reasons` tell, and what to change in its build.
std::string StaysLoadedWarning(const std::string& path, const PinReasons& reasons);

} // namespace zelk
