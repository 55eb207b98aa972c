#pragma once
// The committed page images of the page-check tests (made by fixtures/make_fixtures.sh).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quillora::testing {

inline std::filesystem::path orient_fixture(const std::string& name) {
  return std::filesystem::path(QUILLORA_SOURCE_DIR) / "tests/scanner/orient/fixtures" / name;
}

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quillora::testing
