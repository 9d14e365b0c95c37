// A brain library's build id: the SHA-1 of its file's bytes, in hexadecimal, so that a
// result says which build of the brain made it.
#pragma once

#include <string>

namespace zelk { namespace sim {

// The id of the file at `path`, read through the careful file reader; empty text when
// it cannot be read (a library that the system's loader found by its name alone, a
// file that changed while it was read).
std::string BuildId(const std::string& path);

}} // namespace zelk::sim
