/*
 * Constructing a Warning is what prints it, to stderr, while an Exception only stores its message
 * and place as text.
 */
#include <zelk/exception.h>

#include <iostream>

#include <boost/lexical_cast.hpp>

namespace zelk {

Exception::Exception(const std::string& message, const std::string& file, int line)
    : message(message), file(file), line(boost::lexical_cast<std::string>(line)) {}

Warning::Warning(const std::string& message) { std::cerr << "Warning: " << message << std::endl; }

Warning::Warning(const std::string& message, const std::string& file, int line) {
  std::cerr << file << "(" << line << "): " << message << std::endl;
}

} // namespace zelk
