#pragma once
// Files that stand in for scanned pages: random bytes behind a JPEG signature. Random bytes do
// not compress, so their Base64 is as long as a real scan's.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace quillora::bench {

// Writes `count` files of `size` bytes into `folder`, the i-th named `name(i)`.
inline void write_random_scans(const std::filesystem::path& folder, int count, std::size_t size,
                               const std::function<std::string(int)>& name) {
  std::mt19937_64 random(42);
  std::string bytes(size, '\0');
  for (int i = 0; i < count; ++i) {
    for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
      const auto word = random();
      std::memcpy(bytes.data() + at, &word, 8);
    }
    bytes[0] = '\xFF';
    bytes[1] = '\xD8';
    std::ofstream(folder / name(i), std::ios::binary) << bytes;
  }
}

}  // namespace quillora::bench
