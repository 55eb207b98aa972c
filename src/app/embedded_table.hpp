#pragma once
// The table of embedded web files: each file's path with its Brotli-compressed bytes, found
// through a perfect hash made at build time (one hash and one key comparison per lookup), and
// the script hashes of the content security policy, computed at build time as well.
//
// The build generates one constant Table per embedded folder (tools/embed). A Table only views
// its arrays, so a test can assemble one from arrays of its own, damaged bytes included.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::app::embedded {

struct Entry {
  std::string_view key;                 // the path inside the web folder, with a leading "/"
  std::span<const std::uint8_t> bytes;  // the file compressed with Brotli
};

// The displacement of one bucket of keys.
struct Displacement {
  std::uint32_t d1 = 0, d2 = 0;
};

// Hashes of the content security policy ("'sha256-…'") that belong to one page.
struct PageHashes {
  std::string_view page;  // "/index.html"
  std::span<const std::string_view> hashes;
};

struct Table {
  std::uint64_t hash_key = 0;
  std::span<const Displacement> displacements;
  std::span<const Entry> entries;  // in perfect-hash order
  // One hash per script file of the table, in key order.
  std::span<const std::string_view> script_hashes;
  // Hashes of each page's inline scripts and inline styles.
  std::span<const PageHashes> page_script_hashes;
  std::span<const PageHashes> page_style_hashes;
};

// The three values the perfect hash takes from a key: a bucket selector and two factors.
struct KeyHash {
  std::uint32_t g, f1, f2;
};

// The key's hash under the table's hash key. Shared by the build-time generator and lookups.
constexpr KeyHash hash_key(std::string_view key, std::uint64_t seed) {
  auto mix = [](std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
  };
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix(seed + 0x9e3779b97f4a7c15ULL);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h = mix(h ^ key.size());
  const std::uint64_t second = mix(h ^ seed ^ 0x6a09e667f3bcc909ULL);
  return {static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(h),
          static_cast<std::uint32_t>(second)};
}

// The slot of a key in a table of n entries, given its bucket's displacement.
constexpr std::size_t slot(const KeyHash& h, const Displacement& d, std::size_t n) {
  return static_cast<std::size_t>((std::uint64_t{d.d2} + std::uint64_t{h.f1} * d.d1 + h.f2) % n);
}

// The entry stored under the key, or null.
const Entry* find(const Table& table, std::string_view key);

// Brotli-decompresses stored bytes; absent when they do not decompress cleanly.
std::optional<std::string> decompress(std::span<const std::uint8_t> compressed);

// The uncompressed file stored under the key; absent when the key is not in the table or its
// bytes are damaged. Decompresses on every call: nothing is cached.
std::optional<std::string> lookup(const Table& table, std::string_view key);

// The script hashes of a page: the global list followed by the page's inline-script hashes.
std::vector<std::string_view> script_hashes(const Table& table, std::string_view page);

// The page's inline-style hashes.
std::vector<std::string_view> style_hashes(const Table& table, std::string_view page);

}  // namespace quillora::app::embedded
