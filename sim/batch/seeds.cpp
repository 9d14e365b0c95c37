/*
 * Lists the seeds that one process runs through and names a replay file for each of them.
 */
#include "batch/seeds.h"

#include <filesystem>

namespace zelk { namespace sim {

std::vector<std::optional<uint64_t>> SeedList(std::optional<uint64_t> seed,
                                              std::optional<std::pair<uint64_t, uint64_t>> range) {
  if (!range) return {seed};
  std::vector<std::optional<uint64_t>> seeds;
  seeds.reserve(static_cast<std::size_t>(range->second - range->first + 1));
  // The end is tested before the step, so a range ending at the largest uint64_t stops too; first
  // must not lie above last.
  for (uint64_t s = range->first;; ++s) {
    seeds.emplace_back(s);
    if (s == range->second) break;
  }
  return seeds;
}

std::string SeedReplay(const std::string& path, uint64_t seed) {
  const std::filesystem::path p(path);
  const std::string name = p.stem().string() + "-" + std::to_string(seed) + p.extension().string();
  return p.has_parent_path() ? (p.parent_path() / name).string() : name;
}

}} // namespace zelk::sim
