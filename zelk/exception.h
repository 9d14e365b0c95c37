// The framework's one exception type and its diagnostics on standard error.
#pragma once

#include <string>

namespace zelk {

// Thrown by value; deliberately not derived from std::exception, so that a handler for
// the standard types never swallows a framework failure by accident.
class Exception {
public:
  // `line` is stored as plain decimal text ("255").
  Exception(const std::string& message, const std::string& file, int line);

  std::string message; // what went wrong
  std::string file;    // the source unit that raised it ("architecture", "data", ...),
                       // or "<string>" for an XML parsing error
  std::string line;    // decimal text: the raising statement's line, or the XML text's
};

// Constructing a Warning writes exactly one line to std::cerr and flushes it.
class Warning {
public:
  // "Warning: " + message
  explicit Warning(const std::string& message);
  // file + "(" + line + "): " + message
  Warning(const std::string& message, const std::string& file, int line);
};

} // namespace zelk
