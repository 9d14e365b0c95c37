// Whether the program's standard streams are terminals (consoles on Windows), asked of
// the system; the progress line is drawn only where a person watches it.
#pragma once

namespace zelk { namespace sim {

// Standard error is a terminal.
bool ErrorIsTerminal();
// Standard output and standard error are one and the same terminal.
bool SameTerminal();

}} // namespace zelk::sim
