// The perfect hash of the embedded file table: every key lands in its own slot and is found
// there; other keys are not found.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/embedded_table.hpp"
#include "perfect_hash.hpp"

namespace quillora::app::embedded {
namespace {

// Builds tables of 1 to 1000 keys and expects one displacement per five keys, rounded up, so 5
// keys need 1 and 6 keys need 2.
TEST(PerfectHash, FindsEveryKeyAndNoOther) {
  for (std::size_t n : {1u, 2u, 5u, 6u, 88u, 1000u}) {
    SCOPED_TRACE(n);
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back("/assets/file-" + std::to_string(i) + ".js");
    const auto phf = embed::build_perfect_hash(keys);
    EXPECT_EQ(phf.displacements.size(), (n + 4) / 5);
    std::vector<Entry> entries;
    // phf.order lists key indices by slot, so the entries are laid out in the slot order that find
    // probes.
    for (std::size_t index : phf.order) entries.push_back(Entry{keys.at(index), {}});
    const Table table{phf.hash_key, phf.displacements, entries, {}, {}, {}};
    for (const auto& key : keys) {
      const Entry* found = find(table, key);
      ASSERT_NE(found, nullptr) << key;
      EXPECT_EQ(found->key, key);
    }
    // The absent keys include the empty key, a near prefix, one index past the last (1000, where
    // keys run 0 to 999) and a key without its leading slash.
    for (const char* absent : {"", "/", "/assets/file-.js", "/assets/file-1000.js", "assets/file-0.js"}) {
      EXPECT_EQ(find(table, absent), nullptr) << absent;
    }
  }
}

TEST(PerfectHash, EmptyAndRepeatedKeys) {
  // An empty key set still builds a table, in which nothing is found.
  const auto empty = embed::build_perfect_hash({});
  const Table table{empty.hash_key, empty.displacements, {}, {}, {}, {}};
  EXPECT_EQ(find(table, "/index.html"), nullptr);
  EXPECT_EQ(lookup(table, "/index.html"), std::nullopt);
  // A repeated key makes the build throw rather than give two keys one slot.
  EXPECT_THROW(embed::build_perfect_hash({"/a", "/b", "/a"}), std::invalid_argument);
}

}  // namespace
}  // namespace quillora::app::embedded
