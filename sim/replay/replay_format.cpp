#include "replay/replay_format.h"

#include <cmath>

namespace zelk { namespace sim { namespace replay {

namespace {

int DigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

} // namespace

void PutUnsigned(std::string& out, uint64_t v) {
  char digits[kMostDigits];
  out.append(digits, static_cast<std::size_t>(PutUnsigned(digits, v) - digits));
}

void PutSigned(std::string& out, int64_t v) {
  char digits[kMostDigits];
  out.append(digits, static_cast<std::size_t>(PutSigned(digits, v) - digits));
}

bool GetUnsigned(const std::string& in, std::size_t& at, uint64_t& v) {
  v = 0;
  for (int shift = 0; at < in.size() && shift < 64; shift += 5) {
    int d = DigitValue(in[at++]);
    if (d < 0) return false;
    v |= static_cast<uint64_t>(d & 31) << shift;
    if (d < 32) return true;
  }
  return false;
}

bool GetSigned(const std::string& in, std::size_t& at, int64_t& v) {
  uint64_t u = 0;
  if (!GetUnsigned(in, at, u)) return false;
  v = Unfold(u);
  return true;
}

int64_t DeltaColumn::Next(int64_t stored) {
  int64_t s = order == 2 ? step + stored : stored;
  step = s;
  last += s;
  return last;
}

void GapColumn::Put(std::string& out, double v) {
  if (std::isnan(v)) return PutGap(out);
  const int64_t fixed = Fixed(v);
  // Differences of clamped values stay far inside 64 bits.
  PutUnsigned(out, Fold(fixed - last) + 1);
  last = fixed;
}

bool GapColumn::Next(uint64_t stored, int64_t& v) {
  if (stored == 0) return false;
  // In unsigned arithmetic, so that a damaged column cannot overflow.
  last =
      static_cast<int64_t>(static_cast<uint64_t>(last) + static_cast<uint64_t>(Unfold(stored - 1)));
  v = last;
  return true;
}

}}} // namespace zelk::sim::replay
