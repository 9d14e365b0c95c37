// Texts from files, quoted in messages: a value of ten megabytes must not be repeated
// whole on a terminal.  Shared by the hosts built beside the framework.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk {

// `text` itself when it is short; otherwise its first bytes, "...", and its length.
inline std::string Shortened(std::string_view text, std::size_t most = 48) {
  if (text.size() <= most) return std::string(text);
  std::size_t keep = most;
  // Not in the middle of a UTF-8 sequence.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return std::string(text.substr(0, keep)) + "... (" + std::to_string(text.size()) + " bytes)";
}

} // namespace zelk
