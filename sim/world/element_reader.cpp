#include "world/element_reader.h"

#include <sstream>

namespace zelk { namespace sim {

std::string Fmt(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

std::string List(const std::vector<std::string>& names, std::size_t most) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < most; ++i)
    out += (i ? ", " : "") + Shortened(names[i], 24);
  if (names.size() > most) out += ", ...";
  return out;
}

}} // namespace zelk::sim
