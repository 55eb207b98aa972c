#pragma once
// Builds the perfect hash of a set of keys (hash, then displace): the keys fall into buckets of
// about five by their hash; each bucket, largest first, gets the first displacement that puts
// all of its keys into free slots. A lookup then costs one hash and one key comparison.

#include <cstdint>
#include <string>
#include <vector>

#include "app/embedded_table.hpp"

namespace quillora::embed {

struct PerfectHash {
  std::uint64_t hash_key = 0;
  std::vector<app::embedded::Displacement> displacements;
  // order[slot] is the index, in the given keys, of the key stored in that slot.
  std::vector<std::size_t> order;
};

// Throws std::invalid_argument for a repeated key, std::runtime_error when no hash key works.
PerfectHash build_perfect_hash(const std::vector<std::string>& keys);

}  // namespace quillora::embed
