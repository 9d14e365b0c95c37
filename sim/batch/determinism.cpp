#include "batch/determinism.h"

#include <algorithm>
#include <cstdio>

#include <boost/uuid/detail/sha1.hpp>

#include "run/frame_stream.h"

namespace zelk { namespace sim {

void FrameDigests::Add(const Frame& frame) {
  copy = frame;
  copy.microseconds = 0;
  for (AnimatFrame& a : copy.animats) a.brainMicroseconds = 0;
  bytes.clear();
  PutFrame(bytes, copy); // every member by its exact bytes
  boost::uuids::detail::sha1 hash;
  hash.process_bytes(bytes.data(), bytes.size());
  boost::uuids::detail::sha1::digest_type digest;
  hash.get_digest(digest);
  Digest d;
  std::copy(std::begin(digest), std::end(digest), d.begin());
  digests.push_back(d);
}

void FrameDigests::Finish(const RunEnd& runEnd) { end = runEnd; }

namespace {

constexpr std::size_t kDigits = 16; // hexadecimal digits a frame in Text()

void PutDigest(std::string& text, const FrameDigests::Digest& digest) {
  char digits[kDigits + 1];
  std::snprintf(digits, sizeof digits, "%08x%08x", digest[0], digest[1]);
  text.append(digits, kDigits);
}

// The end by what the run did, not by its message, which may name a process or a path.
FrameDigests::Digest EndDigest(const RunEnd& end) {
  const std::string bytes = std::to_string(static_cast<int>(end.how)) + '\n' +
                            std::to_string(end.tick) + '\n' + end.operation + '\n' + end.cause;
  boost::uuids::detail::sha1 hash;
  hash.process_bytes(bytes.data(), bytes.size());
  boost::uuids::detail::sha1::digest_type digest;
  hash.get_digest(digest);
  FrameDigests::Digest d;
  std::copy(std::begin(digest), std::end(digest), d.begin());
  return d;
}

} // namespace

std::string FrameDigests::Text() const {
  std::string text;
  text.reserve((digests.size() + 1) * kDigits);
  for (const Digest& digest : digests) PutDigest(text, digest);
  PutDigest(text, EndDigest(end));
  return text;
}

long FirstDifference(const FrameDigests& a, const FrameDigests& b) {
  return FirstDifference(a.Text(), b.Text());
}

// The end's digest follows the last frame's, so a run that ends sooner, or otherwise,
// differs at the tick after the last that both have.
long FirstDifference(const std::string& a, const std::string& b) {
  const std::size_t common = std::min(a.size(), b.size());
  const auto differ = std::mismatch(a.begin(), a.begin() + long(common), b.begin());
  if (differ.first != a.begin() + long(common))
    return static_cast<long>(std::size_t(differ.first - a.begin()) / kDigits);
  return a.size() == b.size() ? -1 : static_cast<long>(common / kDigits);
}

std::string DeterminismLine(const std::string& seed, long tick, std::size_t ticks) {
  return seed + ": " +
         (tick < 0 ? "the same in both runs, " + std::to_string(ticks) + " ticks"
                   : "the runs differ from tick " + std::to_string(tick));
}

}} // namespace zelk::sim
