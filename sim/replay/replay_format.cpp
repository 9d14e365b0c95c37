#include "replay/replay_format.h"

#include <cmath>

namespace zelk { namespace sim { namespace replay {

namespace {

const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int DigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

} // namespace

int64_t Fixed(double v) {
  if (!std::isfinite(v)) return 0;
  if (v > kLargest) v = kLargest;
  if (v < -kLargest) v = -kLargest;
  return std::llround(v * kScale);
}

void PutUnsigned(std::string& out, uint64_t v) {
  while (v >= 32) {
    out += kDigits[32 | (v & 31)];
    v >>= 5;
  }
  out += kDigits[v];
}

void PutSigned(std::string& out, int64_t v) {
  // Folded without overflow: 0, -1, 1, -2, ... become 0, 1, 2, 3, ...
  uint64_t u = v < 0 ? ((static_cast<uint64_t>(-(v + 1))) << 1) | 1 : static_cast<uint64_t>(v) << 1;
  PutUnsigned(out, u);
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
  v = (u & 1) ? -static_cast<int64_t>(u >> 1) - 1 : static_cast<int64_t>(u >> 1);
  return true;
}

void DeltaColumn::Put(std::string& out, int64_t v) {
  int64_t s = v - last;
  PutSigned(out, order == 2 ? s - step : s);
  step = s;
  last = v;
}

int64_t DeltaColumn::Next(int64_t stored) {
  int64_t s = order == 2 ? step + stored : stored;
  step = s;
  last += s;
  return last;
}

double Unwrap::operator()(double degrees) {
  if (!std::isfinite(degrees)) degrees = 0;
  if (!started) {
    started = true;
    last = degrees;
    return last;
  }
  double d = std::remainder(degrees - last, 360.0); // in [-180, 180]
  last += d;
  return last;
}

}}} // namespace zelk::sim::replay
