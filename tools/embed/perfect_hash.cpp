/*
 * Searches for a hash key under which every bucket of keys can be displaced into distinct free
 * slots of a table with exactly one slot per key. build_perfect_hash rejects repeated keys and
 * sizes buckets at about five keys. It then tries up to 1000 seeds from a fixed-start generator,
 * so the same keys always give the same table. try_place does the placement for one seed, filling
 * the output's displacements and order.
 */
#include "perfect_hash.hpp"

#include <algorithm>
#include <numeric>
#include <set>
#include <stdexcept>

namespace quillora::embed {
namespace {

using app::embedded::Displacement;
using app::embedded::KeyHash;

// Bucket count rounds up: 12 keys give (12 + 4) / 5 = 3 buckets.
constexpr std::size_t kKeysPerBucket = 5;
constexpr int kAttempts = 1000;

// Advances state by a fixed constant and mixes the result, so each call yields a new 64-bit seed
// in a fixed sequence.
std::uint64_t next_seed(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Places every bucket under one hash key; false when some bucket finds no displacement.
bool try_place(const std::vector<KeyHash>& hashes, std::size_t bucket_count, PerfectHash& out) {
  const std::size_t n = hashes.size();
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);
  std::vector<std::size_t> by_size(bucket_count);
  std::iota(by_size.begin(), by_size.end(), 0);
  // Larger buckets are placed first while most slots are still free; the stable sort keeps equal
  // sizes in index order, so the result stays deterministic.
  std::stable_sort(by_size.begin(), by_size.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  out.displacements.assign(bucket_count, Displacement{});
  // n marks an empty slot, since no key index equals n.
  out.order.assign(n, n);
  std::vector<std::size_t> slots;
  for (std::size_t b : by_size) {
    const auto& keys = buckets[b];
    // The order is by descending size, so the first empty bucket means all later ones are empty
    // too; they keep the default displacement.
    if (keys.empty()) break;
    bool placed = false;
    // Tries every pair (d1, d2) below n, up to n² pairs per bucket.
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        const Displacement d{d1, d2};
        slots.clear();
        for (std::size_t k : keys) {
          const std::size_t s = app::embedded::slot(hashes[k], d, n);
          // A slot is rejected if an earlier bucket filled it or another key of this bucket
          // already took it.
          if (out.order[s] != n || std::find(slots.begin(), slots.end(), s) != slots.end()) break;
          slots.push_back(s);
        }
        if (slots.size() != keys.size()) continue;
        for (std::size_t i = 0; i < keys.size(); ++i) out.order[slots[i]] = keys[i];
        out.displacements[b] = d;
        placed = true;
      }
    }
    // One bucket without a displacement abandons this seed.
    if (!placed) return false;
  }
  return true;
}

}  // namespace

PerfectHash build_perfect_hash(const std::vector<std::string>& keys) {
  if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size()) {
    throw std::invalid_argument("the keys of a perfect hash must differ");
  }
  PerfectHash out;
  // No keys: hash_key stays 0 and both vectors stay empty.
  if (keys.empty()) return out;
  const std::size_t bucket_count = (keys.size() + kKeysPerBucket - 1) / kKeysPerBucket;
  std::uint64_t state = 0x5175696c6c6f7261ULL;
  std::vector<KeyHash> hashes(keys.size());
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    out.hash_key = next_seed(state);
    for (std::size_t i = 0; i < keys.size(); ++i) hashes[i] = app::embedded::hash_key(keys[i], out.hash_key);
    if (try_place(hashes, bucket_count, out)) return out;
  }
  throw std::runtime_error("no perfect hash found for the keys");
}

}  // namespace quillora::embed
