// The host's calls into the operating system, one small function each, with the
// Windows form beside the POSIX one in host_platform.cpp.
#pragma once

#include <string>

namespace zelk {

// Makes `directory` the process's working directory.  Empty text on success, else the
// system's reason.
std::string ChangeDirectory(const std::string& directory);

// The running program's file, as the system names it; empty when it cannot tell.
std::string ProgramFile();

} // namespace zelk
