#include "replay/replay_format.h"

#include <cmath>
#include <limits>

// Two numbers at a time on x86-64, whose every processor has SSE2; one at a time elsewhere.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(_M_X64))
#include <emmintrin.h>
#define ZELK_PACK_PAIRS 1
#endif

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

#ifdef ZELK_PACK_PAIRS
namespace {

// Fixed of the two numbers at `first` and `second`, with its steps run on both at once
// (every x86-64 processor has these).
__m128i FixedPair(const double* first, const double* second) {
  const __m128d signBit = _mm_set1_pd(-0.0), bias = _mm_set1_pd(kBiasSum),
                round = _mm_set1_pd(kRoundingSum);
  const __m128d v = _mm_loadh_pd(_mm_load_sd(first), second);
  const __m128d sign = _mm_and_pd(v, signBit), magnitude = _mm_andnot_pd(signBit, v);
  // The smaller of the two where the magnitude is finite (a NaN gives the second), 0
  // where it is not.
  const __m128d clamped =
      _mm_and_pd(_mm_min_pd(magnitude, _mm_set1_pd(kLargest)),
                 _mm_cmple_pd(magnitude, _mm_set1_pd(std::numeric_limits<double>::max())));
  const __m128d scaled = _mm_mul_pd(clamped, _mm_set1_pd(kScale));
  const __m128d nearest = _mm_sub_pd(_mm_add_pd(scaled, round), round);
  const __m128d tie =
      _mm_and_pd(_mm_cmpeq_pd(_mm_sub_pd(scaled, nearest), _mm_set1_pd(0.5)), _mm_set1_pd(1.0));
  const __m128d biased = _mm_add_pd(_mm_or_pd(_mm_add_pd(nearest, tie), sign), bias);
  return _mm_sub_epi64(_mm_castpd_si128(biased), _mm_castpd_si128(bias));
}

// The high half of `a` and the low half of `b`: each lane's predecessor.
__m128i Before(__m128i a, __m128i b) {
  return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 1));
}

int64_t High(__m128i v) { return _mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)); }

// DeltaColumn::PackEach two numbers at a time, each lane's difference told against the
// lane before it, the column's state (`last`, `step`) riding in the high lanes; how many
// numbers it packed.
template <int kOrder> std::size_t PackPairs(const double* in, std::size_t inStride,
                                            std::size_t count, uint64_t* out, std::size_t outStride,
                                            int64_t& last, int64_t& step) {
  __m128i values = _mm_set_epi64x(last, 0), steps = _mm_set_epi64x(step, 0);
  std::size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m128i v = FixedPair(in + i * inStride, in + (i + 1) * inStride);
    const __m128i s = _mm_sub_epi64(v, Before(values, v));
    const __m128i stored = kOrder == 2 ? _mm_sub_epi64(s, Before(steps, s)) : s;
    const __m128i folded = _mm_xor_si128(
        _mm_slli_epi64(stored, 1), _mm_sub_epi64(_mm_setzero_si128(), _mm_srli_epi64(stored, 63)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i * outStride), folded);
    _mm_storeh_pd(reinterpret_cast<double*>(out + (i + 1) * outStride), _mm_castsi128_pd(folded));
    values = v;
    steps = s;
  }
  last = High(values);
  step = High(steps);
  return i;
}

} // namespace
#endif

namespace {

// Whether the `count` numbers in[i * stride] have the same bits.
bool AllSame(const double* in, std::size_t stride, std::size_t count) {
  uint64_t first = 0;
  std::memcpy(&first, in, sizeof first);
  for (std::size_t i = 1; i < count; ++i) {
    uint64_t bits = 0;
    std::memcpy(&bits, in + i * stride, sizeof bits);
    if (bits != first) return false;
  }
  return true;
}

} // namespace

void DeltaColumn::PackEach(const double* in, std::size_t inStride, std::size_t count, uint64_t* out,
                           std::size_t outStride) {
  if (count > 2 && AllSame(in, inStride, count)) {
    // A number that stays (a height, a reading that does not change) is worked out once:
    // from the third time on, its differences of either order are 0.
    const int64_t v = Fixed(in[0]);
    out[0] = Folded(v);
    out[outStride] = Folded(v);
    for (std::size_t i = 2; i < count; ++i) out[i * outStride] = 0;
    return;
  }
  std::size_t i = 0;
#ifdef ZELK_PACK_PAIRS
  if (count >= 2) {
    if (order == 2)
      i = PackPairs<2>(in, inStride, count, out, outStride, last, step);
    else
      i = PackPairs<1>(in, inStride, count, out, outStride, last, step);
  }
#endif
  for (; i < count; ++i) out[i * outStride] = Folded(Fixed(in[i * inStride]));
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
