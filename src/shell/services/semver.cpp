/*
 * Parses version text into SemVer and orders versions. parse_semver first strips build metadata
 * after '+', then splits off the pre-release part after the first '-', and requires exactly three
 * dot-separated numbers. operator<=> compares those three numbers, then the pre-release
 * identifiers one by one.
 */
#include "shell/services/semver.hpp"

#include <charconv>
#include <tuple>

namespace quillora::shell {
namespace {

bool is_numeric(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Rejects leading zeros such as "01", and values beyond 64 bits, which from_chars reports as an
// error.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
  return error == std::errc() && end == s.data() + s.size();
}

// Always yields at least one part and keeps empty ones: "1..2" gives "1", "" and "2", and the
// empty part then fails is_numeric.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  const auto invalid = [&] { return fail("\"" + std::string(text) + "\" isn't a version number."); };
  // Build metadata is cut first, so a '-' inside it, as in "1.0.0+a-b", isn't taken for a
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    // A bare trailing dash, as in "1.0.0-", is refused.
    if (pre.empty()) return invalid();
  }
  auto core = split(text, '.');
  SemVer version;
  if (core.size() != 3 || !parse_number(core[0], version.major) || !parse_number(core[1], version.minor) ||
      !parse_number(core[2], version.patch)) {
    return invalid();
  }
  if (!pre.empty()) {
    for (auto id : split(pre, '.')) {
      if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                            std::string_view::npos) {
        return invalid();
      }
      version.pre.emplace_back(id);
    }
  }
  return version;
}

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); c != 0) return c;
  // A version without pre-release identifiers ranks above one with them.
  if (pre.empty() != other.pre.empty()) return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (pre.empty()) return std::strong_ordering::equal;
  for (std::size_t i = 0; i < pre.size() && i < other.pre.size(); ++i) {
    const bool a_num = is_numeric(pre[i]), b_num = is_numeric(other.pre[i]);
    if (a_num && b_num) {
      // Numeric identifiers are compared as digit strings, so length decides first: "9" has 1
      // character and "10" has 2, so "9" ranks lower without any number being parsed.
      if (auto c = pre[i].size() <=> other.pre[i].size(); c != 0) return c;  // no leading zeros
      if (auto c = pre[i] <=> other.pre[i]; c != 0) return c;
    } else if (a_num != b_num) {
      // A numeric identifier ranks below an alphanumeric one.
      return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = pre[i] <=> other.pre[i]; c != 0) {
      return c;
    }
  }
  // When the lists are equal up to the shorter one, the longer ranks higher, so "alpha" <
  // "alpha.1".
  return pre.size() <=> other.pre.size();
}

}  // namespace quillora::shell
