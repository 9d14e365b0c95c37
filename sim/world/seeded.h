// Where a world's ranges take their numbers from: each animat, player and item draws
// from a stream of its own, made from the run's seed and the entity's kind and name, so
// that adding, removing or reordering one leaves every other one's numbers alone.  The
// streams and the mapping of their bits to numbers are fixed by the C++ standard
// (std::seed_seq, std::mt19937_64) and by this file, so every standard library and
// platform gives the same world for a seed.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace zelk { namespace sim {

enum class EntityStream : uint32_t { Animat = 1, Player = 2, Item = 3 };

class SeedStream {
public:
  // `occurrence`: how many entities of the same kind and name came before this one.
  SeedStream(uint64_t seed, EntityStream kind, const std::string& name, uint32_t occurrence);
  // The next number, uniform in [0, 1), of 53 bits.
  double Uniform();

private:
  std::mt19937_64 engine;
};

}} // namespace zelk::sim
