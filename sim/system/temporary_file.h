// A scratch file that no other program sees and that goes when it is closed.
#pragma once

#include <cstdio>
#include <string>

namespace zelk { namespace sim {

// Opened for reading and writing in binary; null when the system refuses one.  `where`,
// when given, is told where the file lies, for messages.
std::FILE* OpenTemporaryFile(std::string* where = nullptr);

}} // namespace zelk::sim
