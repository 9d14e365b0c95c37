#include "replay/tick_columns.h"

#include <algorithm>
#include <new>

namespace zelk { namespace sim {

void GrowingText::Grow(std::size_t least) {
  // At least twice as large, so that the bytes are moved a few times in all.
  const std::size_t grown = std::max({least, 2 * capacity, std::size_t(4096)});
  void* moved = std::realloc(bytes, grown);
  if (moved == nullptr) throw std::bad_alloc();
  bytes = static_cast<char*>(moved);
  capacity = grown;
}

double* TickColumns::NextInNewBlock(std::size_t animatCount, std::size_t playerCount) {
  const bool reshaped = animatCount != animats || playerCount != players;
  if (filled > 0 && (reshaped || filled + width > kBlockNumbers)) Pack();
  if (reshaped) {
    animats = animatCount;
    players = playerCount;
    width = AnimatNumbers() * animats + kPlayerNumbers * players;
    if (animatAt.size() < animats) animatAt.resize(animats);
    if (playerAt.size() < players) playerAt.resize(players);
  }
  // The room is kept from block to block (only its count goes back to 0), so that a
  // tick's numbers are not zeroed before they are written.
  const std::size_t at = filled;
  filled += width;
  if (pending.size() < filled) pending.resize(std::max(filled, kBlockNumbers));
  return pending.data() + at;
}

void TickColumns::PackColumn(std::size_t at, replay::DeltaColumn& column,
                             replay::Unwrap* unwrap) const {
  // The unwrapping first, a chain from tick to tick, and then the thousandths and their
  // differences, several numbers at once.
  const std::size_t ticks = filled / width;
  const double* in = pending.data() + at;
  std::size_t stride = width;
  if (unwrap != nullptr) {
    replay::Unwrap turn = *unwrap;
    for (std::size_t t = 0; t < ticks; ++t) unwrapped[t] = turn(in[t * width]);
    *unwrap = turn;
    in = unwrapped.data();
    stride = 1;
  }
  column.PackEach(in, stride, ticks, folded.data() + at, width);
}

void TickColumns::Pack() const {
  if (filled == 0) return;
  if (folded.size() < filled) folded.resize(filled);
  const std::size_t ticks = filled / width;
  if (unwrapped.size() < ticks) unwrapped.resize(ticks);
  for (std::size_t k = 0; k < animats; ++k) {
    const std::size_t first = AnimatNumbers() * k, at = first + leading;
    for (std::size_t j = first; j < at; ++j)
      for (std::size_t i = j; i < filled; i += width) // whole numbers, as they are
        folded[i] = static_cast<uint64_t>(static_cast<int64_t>(pending[i]));
    Animat& a = animatAt[k];
    PackColumn(at, a.columns.x);
    PackColumn(at + 1, a.columns.y);
    PackColumn(at + 2, a.columns.heading, &a.unwrap);
    PackColumn(at + 3, a.columns.z);
    PackColumn(at + 4, a.columns.linear);
  }
  for (std::size_t p = 0; p < players; ++p) {
    const std::size_t at = AnimatNumbers() * animats + kPlayerNumbers * p;
    Player& m = playerAt[p];
    PackColumn(at, m.columns.x);
    PackColumn(at + 1, m.columns.y);
    PackColumn(at + 2, m.columns.z);
    PackColumn(at + 3, m.columns.heading, &m.unwrap);
  }
  // The digits straight into the text's room, as many as the numbers take.
  const uint64_t* in = folded.data();
  char* const start = text.Room(filled * replay::kMostDigits);
  char* out = start;
  for (std::size_t i = 0, n = filled; i < n; ++i) out = replay::PutUnsigned(out, in[i]);
  text.Keep(static_cast<std::size_t>(out - start));
  filled = 0;
}

}} // namespace zelk::sim
