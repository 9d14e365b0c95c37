#include "world/element_reader.h"

#include <charconv>
#include <sstream>
#include <string_view>
#include <system_error>

namespace zelk { namespace sim {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the run of digits at `at`.
std::size_t Digits(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && IsDigit(text[end])) ++end;
  return end - at;
}

// Whether `text` is all of one plain decimal number: an optional sign, digits with at
// most one point among or around them (one digit at least), and an optional exponent
// ("e" or "E", an optional sign, one digit at least).
bool IsPlainDecimal(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t mantissa = Digits(text, at);
  at += mantissa;
  if (at < text.size() && text[at] == '.') {
    const std::size_t fraction = Digits(text, at + 1);
    at += 1 + fraction;
    mantissa += fraction;
  }
  if (mantissa == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t exponent = Digits(text, at);
    if (exponent == 0) return false;
    at += exponent;
  }
  return at == text.size();
}

} // namespace

std::optional<double> ReadDouble(const std::string& text) {
  // A plain decimal number, almost every number that a world holds, is converted
  // straight from its characters: a few hundred instructions where a stream takes
  // thousands, correctly rounded as the stream's conversion is.
  if (IsPlainDecimal(text)) {
    const char* first = text.data() + (text[0] == '+' ? 1 : 0); // from_chars takes no '+'
    const char* last = text.data() + text.size();
    double v = 0;
    const std::from_chars_result read = std::from_chars(first, last, v);
    if (read.ec == std::errc() && read.ptr == last) return v;
    // Out of double's range: the stream below tells an overflow (refused) from an
    // underflow (zero, or the nearest number below the normal ones), as it always has.
  }
  // Everything else reads as the stream reads it: "inf", "nan" and their kin, and
  // nothing for text that is not a number.
  try {
    return boost::lexical_cast<double>(text);
  } catch (const boost::bad_lexical_cast&) {
    return std::nullopt;
  }
}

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
