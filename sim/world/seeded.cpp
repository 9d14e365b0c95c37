#include "world/seeded.h"

#include <vector>

namespace zelk { namespace sim {

namespace {

std::mt19937_64 Engine(uint64_t seed, EntityStream kind, const std::string& name,
                       uint32_t occurrence) {
  std::vector<uint32_t> words{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32),
                              static_cast<uint32_t>(kind), occurrence,
                              static_cast<uint32_t>(name.size())};
  for (unsigned char c : name) words.push_back(c);
  std::seed_seq sequence(words.begin(), words.end());
  return std::mt19937_64(sequence);
}

} // namespace

SeedStream::SeedStream(uint64_t seed, EntityStream kind, const std::string& name,
                       uint32_t occurrence)
    : engine(Engine(seed, kind, name, occurrence)) {}

double SeedStream::Uniform() {
  // The top 53 bits, as the fraction of a double: exact, and the same everywhere
  // (std::uniform_real_distribution is not).
  return static_cast<double>(engine() >> 11) * (1.0 / 9007199254740992.0);
}

}} // namespace zelk::sim
