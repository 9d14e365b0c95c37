/*
 * Hashes a file chunk by chunk with SHA-1 and spells the five digest words as 40 hexadecimal
 * digits; a step that fails gives empty text, not a partial hash.
 */
#include "batch/build_id.h"

#include <cstdio>
#include <vector>

#include <boost/uuid/detail/sha1.hpp>

#include "framework/extensions/input_file.h"

namespace zelk { namespace sim {

std::string BuildId(const std::string& path) {
  files::InputFile file;
  if (!file.Open(path).Ok()) return "";
  boost::uuids::detail::sha1 hash;
  std::vector<char> chunk(std::size_t(1) << 20);
  for (uint64_t left = file.Size(); left > 0;) {
    const std::size_t bytes = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
    if (!file.Read(chunk.data(), bytes).Ok()) return "";
    hash.process_bytes(chunk.data(), bytes);
    left -= bytes;
  }
  if (!file.CheckAtEnd().Ok()) return "";
  boost::uuids::detail::sha1::digest_type digest;
  hash.get_digest(digest);
  std::string hex;
  char word[9];
  // Padding to eight digits keeps a word's leading zeros: 0x1a2b gives "00001a2b".
  for (unsigned part : digest) {
    std::snprintf(word, sizeof word, "%08x", part);
    hex += word;
  }
  return hex;
}

}} // namespace zelk::sim
