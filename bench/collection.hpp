// Deterministic collections for the benchmarks: the same seed gives the same records on every
// machine, so figures from different runs and machines measure the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/snippet.hpp"

namespace orvask::bench {

inline constexpr std::uint64_t kSeed = 0x6f727661736b3031;  // fixed: every run, every machine

// `count` records as a user's collection would hold them: Japanese titles of 5 to 30 characters,
// bodies of 20 to 400 characters with line breaks, a few favourites, use counts and timestamps,
// 16-hex-digit ids, Order equal to the position.
std::vector<Snippet> makeCollection(std::size_t count, std::uint64_t seed = kSeed);

// The data file's bytes for `records`, exactly as a save writes them.
std::string documentBytes(const std::vector<Snippet>& records);

}  // namespace orvask::bench
