// The replay's "columns" (replay_format.h) as a recording makes them.  Each tick's
// numbers are kept as they came, as numbers, and packed (thousandths, differences, folds,
// digits) a block of ticks at a time, column by column, and whenever the text is asked
// for.  Packed one tick at a time, each number waited on the digits of the one before it
// (where they end is where the next one starts); packed in blocks, the columns'
// arithmetic runs free of the digits, and the digits are written in one loop.  What is
// kept unpacked is one block at most, so the memory grows with the packed text alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "replay/replay_format.h"

namespace zelk { namespace sim {

// Text that only grows, at its end.  Its block is grown by realloc, which moves a large
// block's pages where the system can (Linux remaps them) rather than copying the bytes
// into fresh memory, each page of which would be faulted in; so that a long run's
// columns are written once and never copied as they grow.
class GrowingText {
public:
  GrowingText() = default;
  GrowingText(const GrowingText& other) { Append(other.View()); }
  GrowingText& operator=(const GrowingText& other) {
    if (this != &other) {
      size = 0;
      Append(other.View());
    }
    return *this;
  }
  GrowingText(GrowingText&& other) noexcept
      : bytes(other.bytes), size(other.size), capacity(other.capacity) {
    other.bytes = nullptr;
    other.size = other.capacity = 0;
  }
  GrowingText& operator=(GrowingText&& other) noexcept {
    std::swap(bytes, other.bytes);
    std::swap(size, other.size);
    std::swap(capacity, other.capacity);
    return *this;
  }
  ~GrowingText() { std::free(bytes); }

  std::string_view View() const { return {bytes, size}; }
  // Room for `count` more bytes at the end, to be written and then kept with Keep.
  char* Room(std::size_t count) {
    if (capacity - size < count) Grow(size + count);
    return bytes + size;
  }
  void Keep(std::size_t count) { size += count; }
  void Append(std::string_view more) {
    if (more.empty()) return;
    std::memcpy(Room(more.size()), more.data(), more.size());
    Keep(more.size());
  }

private:
  void Grow(std::size_t least);

  char* bytes = nullptr;
  std::size_t size = 0, capacity = 0;
};

class TickColumns {
public:
  // A tick's numbers in the order of replay_format.h: per animat its leading whole
  // numbers (its step's index, or in a world of several its parts), then x, y, heading, z
  // and linear; then per player x, y, z and heading.  Headings are in degrees from any
  // range (they are unwrapped here); whole numbers are packed as they are.
  static constexpr std::size_t kPoseNumbers = 5, kPlayerNumbers = 4;
  // How many whole numbers lead each animat's: set before the first tick.
  void SetLeading(std::size_t count) { leading = count; }
  std::size_t AnimatNumbers() const { return leading + kPoseNumbers; }
  // Room for the next tick's numbers, to be filled in that order, for a tick of
  // `animats` animats and `players` players.
  double* Next(std::size_t animatCount, std::size_t playerCount) {
    // Most ticks: the same shape as the one before, with room left in the block.
    if (animatCount == animats && playerCount == players && filled + width <= kBlockNumbers &&
        filled + width <= pending.size()) {
      double* const at = pending.data() + filled;
      filled += width;
      return at;
    }
    return NextInNewBlock(animatCount, playerCount);
  }

  // Every tick's numbers, packed.  Const, as reading it is, though it packs what was not
  // packed yet: like every use of the recording, one thread at a time.
  std::string_view Text() const {
    Pack();
    return text.View();
  }
  // The bytes of Text(), at most, without packing: the packed text and kMostDigits for
  // each number not packed yet.
  std::size_t MostBytes() const { return text.View().size() + filled * replay::kMostDigits; }

private:
  // What a block holds before it is packed: 4 KiB of numbers (36 ticks of a world of
  // one animat and two players), few enough to leave the nearest cache to the run.
  static constexpr std::size_t kBlockNumbers = 512;

  struct Animat {
    replay::AnimatColumns columns;
    replay::Unwrap unwrap;
  };
  struct Player {
    replay::PlayerColumns columns;
    replay::Unwrap unwrap;
  };

  void Pack() const;
  // Next, where the block is packed or the shape changes first.
  double* NextInNewBlock(std::size_t animats, std::size_t players);
  // One column of the pending ticks: the numbers `at`, `at + width`, ... of `pending`,
  // and the folded differences that they make in `folded`'s same places.
  void PackColumn(std::size_t at, replay::DeltaColumn& column,
                  replay::Unwrap* unwrap = nullptr) const;

  // The pending ticks' shape: how many animats and players each has.
  std::size_t animats = 0, players = 0, width = 0, leading = 1;
  mutable std::vector<double> pending;   // room for the numbers of the ticks not packed yet
  mutable std::size_t filled = 0;        // how many of them there are
  mutable std::vector<uint64_t> folded;  // the same as they are to be packed
  mutable std::vector<double> unwrapped; // a column's headings, unwrapped
  mutable std::vector<char> digits;      // room for their digits
  mutable std::vector<Animat> animatAt;  // each animat's columns, in world order
  mutable std::vector<Player> playerAt;  // each player's
  mutable GrowingText text;
};

}} // namespace zelk::sim
