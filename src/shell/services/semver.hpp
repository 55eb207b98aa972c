#pragma once
// Semantic versions ("1.2.3-beta.1+build"), compared by semantic-versioning precedence.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace quillora::shell {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; build metadata is dropped
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

Result<SemVer> parse_semver(std::string_view text);

}  // namespace quillora::shell
