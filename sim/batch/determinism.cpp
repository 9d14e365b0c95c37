#include "batch/determinism.h"

#include <algorithm>

#include <boost/uuid/detail/sha1.hpp>

#include "run/frame_stream.h"

namespace zelk { namespace sim {

void FrameDigests::Add(const Frame& frame) {
  copy = frame;
  copy.microseconds = copy.brainMicroseconds = 0;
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

long FirstDifference(const FrameDigests& a, const FrameDigests& b) {
  const auto& x = a.Digests();
  const auto& y = b.Digests();
  const std::size_t common = std::min(x.size(), y.size());
  const auto differ = std::mismatch(x.begin(), x.begin() + common, y.begin());
  if (differ.first != x.begin() + common) return static_cast<long>(differ.first - x.begin());
  const RunEnd &e = a.End(), &f = b.End();
  if (x.size() != y.size() || e.how != f.how || e.tick != f.tick || e.operation != f.operation ||
      e.cause != f.cause)
    return static_cast<long>(common);
  return -1;
}

}} // namespace zelk::sim
