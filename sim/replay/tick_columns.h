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
#include <string>
#include <vector>

#include "replay/replay_format.h"

namespace zelk { namespace sim {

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
  double* Next(std::size_t animats, std::size_t players);

  // Every tick's numbers, packed.  Const, as reading it is, though it packs what was not
  // packed yet: like every use of the recording, one thread at a time.
  const std::string& Text() const {
    Pack();
    return text;
  }
  // The bytes of Text(), at most, without packing: the packed text and kMostDigits for
  // each number not packed yet.
  std::size_t MostBytes() const { return text.size() + filled * replay::kMostDigits; }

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
  mutable std::string text;
};

}} // namespace zelk::sim
