// Names for the cases of a parameterised suite: the name generator of each
// INSTANTIATE_TEST_SUITE_P says what a case is in a few readable characters, where
// GoogleTest would number it and ctest would show its bytes.
#pragma once

#include <string>

namespace casenames {

// `text` as a test name, which takes only letters, digits and '_': a sign before a
// number becomes "minus" or "plus", '.' "p" (so "-2.5" reads "minus2p5" and "-inf"
// "minusinf"), anything else '_' ("lib-no-create" reads "lib_no_create").
inline std::string Identifier(const std::string& text) {
  std::string name;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    const bool beforeNumber = (next >= '0' && next <= '9') || next == '.' || next == 'i';
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
      name += c;
    else if (c == '-' && beforeNumber)
      name += "minus";
    else if (c == '+' && beforeNumber)
      name += "plus";
    else if (c == '.')
      name += 'p';
    else
      name += '_';
  }
  return name.empty() ? "empty" : name;
}

// A name generator from a function of the case's parameter to its text.
template <typename Describe> auto Named(Describe describe) {
  return [describe](const auto& info) { return Identifier(describe(info.param)); };
}

} // namespace casenames
