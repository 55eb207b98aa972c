#pragma once
// The Foundation values that the platform services exchange with our code: texts, file URLs,
// errors, numbers, index sets, arrays, and the autorelease pool.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::platform::ns {

// A text, held as UTF-8.
class String {
 public:
  // The text of valid UTF-8 bytes; none for anything else.
  static std::optional<String> from_utf8(std::string_view bytes);
  const std::string& utf8() const { return utf8_; }
  // The length in UTF-16 code units.
  std::size_t length() const;
  bool operator==(const String&) const = default;

 private:
  explicit String(std::string utf8) : utf8_(std::move(utf8)) {}
  std::string utf8_;
};

// A URL; here always one that a path made.
class Url {
 public:
  // The file URL of a path: a relative path is taken from the current folder, and bytes that
  // are not valid UTF-8 are replaced by U+FFFD first.
  static Url file_url_with_path(const std::filesystem::path& path);
  // A URL from its text, as given.
  static Url with_string(std::string text) { return Url(std::move(text)); }
  const std::string& absolute_string() const { return text_; }
  // The path of a file URL, unescaped; none for another URL or one whose path is not UTF-8.
  std::optional<std::filesystem::path> path() const;
  bool operator==(const Url&) const = default;

 private:
  explicit Url(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// An error that a service reports.
class Error {
 public:
  explicit Error(std::string localized_description, std::string domain = {}, std::int64_t code = 0)
      : description_(std::move(localized_description)), domain_(std::move(domain)), code_(code) {}
  const std::string& localized_description() const { return description_; }
  const std::string& domain() const { return domain_; }
  std::int64_t code() const { return code_; }

 private:
  std::string description_;
  std::string domain_;
  std::int64_t code_;
};

// A boxed number.
class Number {
 public:
  static Number with_unsigned_int(std::uint32_t value) { return Number(value, false); }
  static Number with_bool(bool value) { return Number(value ? 1 : 0, true); }
  std::uint64_t unsigned_value() const { return value_; }
  bool bool_value() const { return value_ != 0; }
  bool is_bool() const { return is_bool_; }
  bool operator==(const Number&) const = default;

 private:
  Number(std::uint64_t value, bool is_bool) : value_(value), is_bool_(is_bool) {}
  std::uint64_t value_;
  bool is_bool_;
};

// What the neighbour queries of an index set answer when there is no such index.
inline constexpr std::uint64_t kNotFound = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// A set of indexes below kNotFound.
class IndexSet {
 public:
  IndexSet() = default;
  IndexSet(std::initializer_list<std::uint64_t> indexes);
  explicit IndexSet(const std::vector<std::uint64_t>& indexes);
  bool contains_index(std::uint64_t index) const;
  // The smallest index above `index`, or kNotFound.
  std::uint64_t index_greater_than_index(std::uint64_t index) const;
  // The largest index below `index`, or kNotFound.
  std::uint64_t index_less_than_index(std::uint64_t index) const;
  std::size_t count() const { return indexes_.size(); }

 private:
  std::vector<std::uint64_t> indexes_;  // sorted, no repeats
};

// Arrays are vectors, walked front to back.
template <class T>
using Array = std::vector<T>;

// A scope of autoreleased objects; nothing to do on this platform.
class AutoreleasePool {
 public:
  AutoreleasePool() = default;
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;
};

}  // namespace quillora::platform::ns
