/*
 * Implements the Foundation value types in plain C++: UTF-8 texts measured in UTF-16 units, file
 * URLs built and parsed with percent escapes, and index sets kept as a sorted vector without
 * repeats. Text validity is tested throughout by comparing bytes with their lossy UTF-8 form:
 * valid UTF-8 comes back unchanged, so any difference means the input was not valid.
 */
#include "platform/foundation.hpp"

#include <algorithm>

#include "shell/text.hpp"

namespace quillora::platform::ns {

std::optional<String> String::from_utf8(std::string_view bytes) {
  if (shell::lossy_utf8(bytes) != bytes) return std::nullopt;
  return String(std::string(bytes));
}

std::size_t String::length() const { return shell::utf16_length(utf8_); }

namespace {

// Letters, digits and these marks stay literal; '%', space, '?', '#' and every non-ASCII byte are
// escaped, so path() can read the text back without cutting it short.
bool keeps_unescaped(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Url Url::file_url_with_path(const std::filesystem::path& path) {
  std::filesystem::path full = path;
  if (full.is_relative()) {
    // If the current folder can't be read, the error is dropped and the path stays relative under
    // an empty prefix.
    std::error_code ignored;
    full = std::filesystem::current_path(ignored) / full;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "file://";
  for (unsigned char c : shell::lossy_utf8(full.native())) {
    if (keeps_unescaped(c)) {
      text.push_back(static_cast<char>(c));
    } else {
      text.push_back('%');
      // Each escaped byte becomes two upper-case hex digits: a space (0x20) is written %20, byte
      // 0xC3 is %C3.
      text.push_back(kHex[c >> 4]);
      text.push_back(kHex[c & 0xF]);
    }
  }
  return Url(std::move(text));
}

std::optional<std::filesystem::path> Url::path() const {
  constexpr std::string_view kScheme = "file://";
  std::string_view rest = text_;
  if (!rest.starts_with(kScheme)) return std::nullopt;
  rest.remove_prefix(kScheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  rest = rest.substr(slash);
  // The query and fragment are dropped before unescaping, so an escaped %3F stays part of the
  // path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string bytes;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      bytes.push_back(rest[i]);
      continue;
    }
    // A '%' needs two more characters: in "/a%4" the '%' is at 2 of size 4, and 2+2 >= 4, so none.
    if (i + 2 >= rest.size()) return std::nullopt;
    const int high = hex_value(rest[i + 1]), low = hex_value(rest[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // The decoded bytes must form valid UTF-8, so a lone %FF makes the answer none.
  if (shell::lossy_utf8(bytes) != bytes) return std::nullopt;
  return std::filesystem::path(bytes);
}

IndexSet::IndexSet(std::initializer_list<std::uint64_t> indexes) : IndexSet(std::vector<std::uint64_t>(indexes)) {}

IndexSet::IndexSet(const std::vector<std::uint64_t>& indexes) {
  for (auto index : indexes) {
    // Indexes at or above kNotFound are dropped, since that value stands for no index in the
    // queries.
    if (index < kNotFound) indexes_.push_back(index);
  }
  std::sort(indexes_.begin(), indexes_.end());
  // Sorting and then removing repeats keeps the order that the binary searches below rely on.
  indexes_.erase(std::unique(indexes_.begin(), indexes_.end()), indexes_.end());
}

bool IndexSet::contains_index(std::uint64_t index) const {
  return std::binary_search(indexes_.begin(), indexes_.end(), index);
}

std::uint64_t IndexSet::index_greater_than_index(std::uint64_t index) const {
  // upper_bound finds the first index strictly above: in {2,5,9}, 5 answers 9 and 9 answers
  // kNotFound.
  auto above = std::upper_bound(indexes_.begin(), indexes_.end(), index);
  return above == indexes_.end() ? kNotFound : *above;
}

std::uint64_t IndexSet::index_less_than_index(std::uint64_t index) const {
  // lower_bound finds the first index not below, so the one before it is strictly below: in
  // {2,5,9}, 5 answers 2 and 2 answers kNotFound.
  auto at = std::lower_bound(indexes_.begin(), indexes_.end(), index);
  return at == indexes_.begin() ? kNotFound : *std::prev(at);
}

}  // namespace quillora::platform::ns
