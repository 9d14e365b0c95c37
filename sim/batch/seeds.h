// Several seeds in one process: the seeds a run goes through, and where each seed's
// replay goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelk { namespace sim {

// The seeds from `first` to `last`, or the one `seed` (none: one run without a seed).
std::vector<std::optional<uint64_t>> SeedList(std::optional<uint64_t> seed,
                                              std::optional<std::pair<uint64_t, uint64_t>> range);

// `path` with "-<seed>" before its file name's extension: "out/replay.html" and 7 give
// "out/replay-7.html"; a name without an extension gets it at its end.
std::string SeedReplay(const std::string& path, uint64_t seed);

}} // namespace zelk::sim
