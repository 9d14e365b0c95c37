// The replay's compact form, shared by the recording (which writes it) and the readers
// (the page's script, and DecodeReplay for tools and tests).
//
// The run is a JSON document in the page.  What repeats from tick to tick is stored
// once, in dictionaries ("steps", "commands", "drawings", "seen", "traces"); what changes
// every tick is a string of numbers, "columns", one record per tick:
//
//   step                    index into "steps"
//   x, y                    the animat, second differences
//   heading                 degrees, unwrapped, second differences
//   z                       first differences
//   linear                  the physics reading ahead, first differences
//   per player: x, y, z     second differences
//               heading     degrees, unwrapped, first differences
//
// A world of several animats gives each animat its own record, in world order, before
// the players': per animat its parts and then x, y, heading, z, linear (as above), then
// per player x, y, z, heading.  Its document's "format" is "zelk-replay 3", and its
// "steps" are empty: a herd's animats make so many combinations of commands, drawings
// and what they see that a dictionary of steps cost more than the parts themselves.  An
// animat's parts, each told against the same animat's last tick:
//
//   commands, drawing, seen   0: as on its last tick; otherwise one more than the index
//                             into "commands", "drawings", "seen"
//   state                     flags + 2 * phase (as in a step, below) + 16 * the trace,
//                             coded as the three before it (0: as on its last tick)
//   countdown                 first differences (whole ticks, not thousandths)
//
// so that an animat whose parts repeat costs a digit a part.  On an animat's first tick
// none is 0.  (A replay of several animats in "zelk-replay 2", as they were first kept,
// has a step a tick for each animat in place of its parts; readers still read it.)  The
// document says that there are several with an "animats" member after "brain", one
// object an animat in world order:
//
//   {"name": ..., "kind": ..., "colour": "#rrggbb" (only when the world gives one),
//    "radius": ..., "range": ..., "fov": ...,
//    "brain": {"module": ..., "label": ..., "phases": true|false}}
//
// and "world"."animat" and "brain" are those of the first animat.  A replay without
// "animats" has one animat, whose numbers are those of the table above: a world of one
// animat gives the same bytes as before worlds could hold several.
//
// Every number is fixed point in thousandths (kScale), rounded.  "First differences"
// store v[t] - v[t-1], "second differences" store (v[t] - v[t-1]) - (v[t-1] - v[t-2]),
// with v before tick 0 taken as 0; steady motion thus costs one digit a number.  An
// unwrapped heading moves by the short way round, so that crossing 180 degrees costs
// no more than any other turn.
//
// A number is a variable-length quantity in base-64 digits ("A"-"Z", "a"-"z", "0"-"9",
// "+", "/" stand for 0 to 63): each digit carries five bits, lowest first, and 32 is
// added to every digit but the last.  A signed number is first folded onto the
// naturals (0, -1, 1, -2, ... become 0, 1, 2, 3, ...).
//
// A step is [commands, drawing, seen, trace, flags, phase, countdown]: indexes into the
// dictionaries, flags (1: the tick's step collided), the phase that was read off the
// brain (0 none, 1 wander, 2 detect, 3 flee turning, 4 flee running) and the flee
// countdown after the tick.  The dictionaries are shared by every animat.  An entry of
// "seen" lists entity numbers: the players from 0 in world order, then the items, then
// the animats (the number of animat k is players + items + k; an animat never sees
// itself).
//
// What a brain named and reported through the annotation service is kept only when it
// used the service, so that the replay of any other brain has neither of these:
//
//   "brain": {..., "styles": [{"code": C, "name": "...", "colour": "#rrggbb"}, ...]}
//          the names it gave its drawing styles (the colour only where it gave one), each
//          style with the last name it was given, in the order they were first named; in
//          a world of several, in each animat's "brain" too ("brain" is the first's).
//          The world file's "styles" stand over them, code by code; a world style without
//          a colour keeps the brain's.
//   "values": [{"name": "...", "animat": K, "from": T, "column": "..."}, ...]
//          after "columns": one entry for each value that a brain named, in the order
//          they were named: its name, the number of the animat whose brain it is (only in
//          a world of several), the tick it was named on, and a column of one number a
//          tick from that tick to the last: 0 for a tick on which it was not reported,
//          otherwise one more than the folded first difference (in thousandths, as
//          above) from the last value that it was reported with (0 before the first).
//
// Two members may follow, last in the document, and only when they have something to
// say, so that the replay of a whole, completed run has neither:
//
//   "cut": {"tick": N, "reason": "..."}   the recording kept only ticks 0 to N - 1 (it
//          reached its tick limit or its byte budget; see Recording) while the run went on
//   "end": {"how": ..., "tick": T, "operation": ..., "cause": ..., "text": ...}
//          the run did not complete: "how" is "failed" (the brain raised a failure),
//          "crashed", "timed out", "exited" or "interrupted"; "tick" the tick that did
//          not complete (null when the failure came in the brain's start or shut-down);
//          "operation" what the brain was doing ("Execute()", "Init(data, parent)"),
//          "cause" what went wrong, and "text" the one line that says it all.
//   "reloads": [{"tick": N, "build": "...", "text": "..."}, ...]   a live run's new
//          versions of the brain's library, in order: from tick N the version whose
//          build id (the SHA-1 of the library's bytes) is "build" ran; or, where "text"
//          is not empty, a new version was refused or rolled back, and "text" says why.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace zelk { namespace sim { namespace replay {

constexpr double kScale = 1000;
// Largest magnitude kept in a column, in world units or degrees; larger values are
// clamped (no world is near it).
constexpr double kLargest = 1e12;
// The most digits that one packed number takes (64 bits, five a digit).
constexpr std::size_t kMostDigits = (64 + 4) / 5;

// Thousandths of `v`, rounded half away from zero; 0 for NaN and infinities.  Every
// tick packs a dozen of these, many ticks at once, so it is worked out here without a
// branch or a call into the maths library, in steps that a compiler can run on several
// numbers at once: the magnitude (clamped) in thousandths is rounded to the nearest
// integer by the addition of 2^52, where a double's unit is 1 (ties to even, which the
// remainder's exact halving corrects), and the signed result is read off the bits of
// its sum with 1.5 * 2^52, whose binade holds every clamped value.
constexpr double kRoundingSum = 4503599627370496.0; // 2^52
constexpr double kBiasSum = 6755399441055744.0;     // 1.5 * 2^52
inline int64_t Fixed(double v) {
  const double magnitude = std::fabs(v);
  const double clamped = magnitude <= kLargest                             ? magnitude
                         : magnitude <= std::numeric_limits<double>::max() ? kLargest
                                                                           : 0.0;
  const double scaled = clamped * kScale;
  const double nearest = (scaled + kRoundingSum) - kRoundingSum;
  const double rounded = nearest + (scaled - nearest == 0.5 ? 1.0 : 0.0);
  const double biased = std::copysign(rounded, v) + kBiasSum;
  uint64_t bits = 0, bias = 0;
  std::memcpy(&bits, &biased, sizeof bits);
  std::memcpy(&bias, &kBiasSum, sizeof bias);
  return static_cast<int64_t>(bits - bias);
}

// The 64 digits, in the order of their values.
inline constexpr char kDigitChars[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The digits of every number below 1024, which takes two digits at most: its first digit
// (marked as continued where a second follows) and its second (for a number of one
// digit, a byte that goes past its end).
struct DigitPairs {
  char of[1024][2];
};
constexpr DigitPairs MakeDigitPairs() {
  DigitPairs pairs{};
  for (int v = 0; v < 1024; ++v) {
    pairs.of[v][0] = kDigitChars[(v & 31) | (v >= 32 ? 32 : 0)];
    pairs.of[v][1] = kDigitChars[v >> 5];
  }
  return pairs;
}
inline constexpr DigitPairs kDigitPairs = MakeDigitPairs();

// The digits of `v` written at `out`, which has room for kMostDigits; the end of what
// was written.
inline char* PutUnsigned(char* out, uint64_t v) {
  if (v < 1024) {
    // Most numbers: both bytes of the pair are written, and the end moved past those
    // that count, which spares a branch that no predictor guesses well.
    std::memcpy(out, kDigitPairs.of[v], 2);
    return out + 1 + (v >= 32);
  }
  if (v < (1u << 20)) {
    // Three digits or four: the lowest two continued, then the pair of what is left.
    out[0] = kDigitChars[32 | (v & 31)];
    out[1] = kDigitChars[32 | ((v >> 5) & 31)];
    std::memcpy(out + 2, kDigitPairs.of[v >> 10], 2);
    return out + 3 + (v >= (1u << 15));
  }
  while (v >= 32) {
    *out++ = kDigitChars[32 | (v & 31)];
    v >>= 5;
  }
  *out++ = kDigitChars[v];
  return out;
}
// A signed number folded onto the naturals, without overflow or a branch: 0, -1, 1, -2,
// ... become 0, 1, 2, 3, ...; and back.
inline uint64_t Fold(int64_t v) {
  const auto bits = static_cast<uint64_t>(v), sign = bits >> 63;
  return (bits << 1) ^ (0 - sign);
}
inline int64_t Unfold(uint64_t u) {
  return (u & 1) ? -static_cast<int64_t>(u >> 1) - 1 : static_cast<int64_t>(u >> 1);
}
inline char* PutSigned(char* out, int64_t v) { return PutUnsigned(out, Fold(v)); }
// The same, appended to `out`.
void PutUnsigned(std::string& out, uint64_t v);
void PutSigned(std::string& out, int64_t v);
// Read one number at `at` and move past it; false at the end of the text or on a digit
// that is not one of the 64.
bool GetUnsigned(const std::string& in, std::size_t& at, uint64_t& v);
bool GetSigned(const std::string& in, std::size_t& at, int64_t& v);

// A column of first or second differences.
class DeltaColumn {
public:
  explicit DeltaColumn(int order) : order(order) {}
  // The difference that `v` makes, folded onto the naturals, as it is to be packed.
  uint64_t Folded(int64_t v) {
    const int64_t s = v - last;
    const int64_t stored = order == 2 ? s - step : s;
    step = s;
    last = v;
    return Fold(stored);
  }
  // Writes the difference that `v` makes at `out` (room for kMostDigits); the end of it.
  char* Put(char* out, int64_t v) { return PutUnsigned(out, Folded(v)); }
  // The same, appended to `out`.
  void Put(std::string& out, int64_t v) {
    char digits[kMostDigits];
    out.append(digits, static_cast<std::size_t>(Put(digits, v) - digits));
  }
  // Folded(Fixed(v)) of `count` numbers at once, as one call a number would give them:
  // in[i * inStride]'s into out[i * outStride].
  void PackEach(const double* in, std::size_t inStride, std::size_t count, uint64_t* out,
                std::size_t outStride);
  // The next value from its stored difference.
  int64_t Next(int64_t stored);

private:
  int order;
  int64_t last = 0, step = 0;
};

// The columns of one tick with the order of their differences, as the table above gives
// them: the animat's, then one set for each player.  The writer and the readers keep one
// set each, so that the differences unpack as they were packed.
struct AnimatColumns {
  DeltaColumn x{2}, y{2}, heading{2}, z{1}, linear{1};
};
struct PlayerColumns {
  DeltaColumn x{2}, y{2}, z{2}, heading{1};
};

// A column of a value that a tick may lack (a value the brain reports): 0 for a tick
// without it, otherwise one more than the folded first difference from the last value
// it had.
class GapColumn {
public:
  void Put(std::string& out, double v); // NaN: the tick lacks it
  void PutGap(std::string& out) { out += 'A'; }
  // The value that `stored` gives, in thousandths; false for a tick without one.
  bool Next(uint64_t stored, int64_t& v);

private:
  int64_t last = 0;
};

// std::remainder(x, 360): x less the nearest multiple of 360 (ties to the even
// multiple), in [-180, 180].  The unwrapping below takes one a column a tick, so it is
// worked out here without the maths library wherever that is exact, which is below
// kLargest: every multiple of 360 there is a double, and a difference of two doubles
// within a factor of two of each other is exact.
inline double Remainder360(double x) {
  // Most turns are short: below half a circle the nearest multiple is 0 and x is its own
  // remainder, which spares the unwrapping's chain from tick to tick the rest.
  if (std::fabs(x) < 180) return x;
  if (!(x <= kLargest && x >= -kLargest)) return std::remainder(x, 360.0);
  // The nearest multiple, perhaps one off where x lies close to halfway.
  auto n = static_cast<int64_t>(x * (1 / 360.0) + std::copysign(0.5, x));
  double r = x - static_cast<double>(n) * 360;
  if (r > 180) r -= 360, ++n;
  if (r < -180) r += 360, --n;
  // Halfway between two multiples, the even one.
  if (r == 180 && n % 2 != 0) return -180;
  if (r == -180 && n % 2 != 0) return 180;
  return r;
}

// Degrees from any range, made continuous: each value is the previous one moved the
// short way round to the new angle.
class Unwrap {
public:
  double operator()(double degrees) {
    if (!std::isfinite(degrees)) degrees = 0;
    if (!started) {
      started = true;
      last = degrees;
      return last;
    }
    last += Turn(degrees - last); // in [-180, 180]
    return last;
  }

private:
  // Remainder360(x).  An unwrapped heading drifts whole turns away from the angles it is
  // given (a player on a loop turns once round each lap), so that most differences lie
  // near the same multiple of 360 as the one before: tried first, that multiple gives the
  // remainder in two steps.  Below kCloseTurns turns, `turns * 360` is exact, and where
  // x lies within 180 of it, x - turns * 360 is exact too (the two are within a factor
  // of two of each other): the remainder itself, as Remainder360 works it out.
  double Turn(double x) {
    static constexpr double kCloseTurns = 1099511627776.0; // 2^40
    const double near = x - turns * 360;
    if (std::fabs(near) < 180) return near;
    const double r = Remainder360(x);
    const double multiple = (x - r) * (1 / 360.0); // x - r is a multiple of 360, exactly
    turns = std::fabs(multiple) < kCloseTurns ? std::nearbyint(multiple) : 0;
    return r;
  }

  bool started = false;
  double last = 0;
  double turns = 0; // the multiple of 360 that the last turn was taken against
};

}}} // namespace zelk::sim::replay
