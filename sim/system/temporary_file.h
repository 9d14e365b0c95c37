// A scratch file that no other program sees and that goes when it is closed.
#pragma once

#include <cstdio>

namespace zelk { namespace sim {

// Opened for reading and writing in binary; null when the system refuses one.
std::FILE* OpenTemporaryFile();

}} // namespace zelk::sim
