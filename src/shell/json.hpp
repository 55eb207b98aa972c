#pragma once
// Reading and writing the JSON of calls and records.
//
// Records are read from an object (required keys, other keys ignored) or from an array of
// their fields in declared order and of exact length; they are written as compact JSON with
// every key in declared order and null for an absent optional value.
//
// A type is readable when json::Reader<T> has `static Result<T> read(const boost::json::value&)`;
// a failure's sentence is the reader's reason, for example "expected a string, found a number".

#include <array>
#include <boost/json.hpp>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "shell/result.hpp"

namespace quillora::json {

using boost::json::array;
using boost::json::object;
using boost::json::value;

template <class T>
struct Reader;

template <class T>
Result<T> read(const value& v) {
  return Reader<T>::read(v);
}

// "a string", "a number", "null", ... for reasons.
std::string describe(const value& v);
Failure expected(std::string_view what, const value& found);

// Compact JSON text.
inline std::string to_string(const value& v) { return boost::json::serialize(v); }

// How deeply a call's arguments may nest: arrays and objects 32 levels deep, the arguments
// object itself the first.
inline constexpr std::size_t kMostLevels = 32;

// A JSON text as read.
struct Parsed {
  value read;
  // The keys of the objects that lead to the first number that no double holds (1e400), when
  // the text has one. Such a number makes the text unreadable; null stands in its place.
  std::optional<std::vector<std::string>> beyond_range;
};

// Parses JSON text nested at most `most_levels` deep. An escape of half a UTF-16 surrogate pair
// without its other half reads as U+FFFD: JavaScript's JSON.stringify writes such halves of its
// strings as escapes, and the host reads and writes text with replacement characters rather
// than refuse it. Numbers read as the nearest double: a number whose digits are all zero is 0
// whatever its exponent, and one beyond the range of a double is noted (see Parsed).
Result<Parsed> parse_lossy(std::string_view text, std::size_t most_levels = kMostLevels);

// A value written for a reader that takes long strings apart from the JSON text: the compact
// JSON text of the value with each string of at least `longest_inline` bytes left out (null
// stands in its place), the strings themselves, and where each goes. Everything is valid
// UTF-8: invalid bytes are replaced by U+FFFD. A string holding a NUL character always stays in
// the text.
struct Written {
  std::string text;
  std::vector<boost::json::string> strings;
  // For each string: the keys and indices that lead to it from the value, as JSON texts joined
  // by commas ("3,\"data\""); empty for the value itself.
  std::vector<std::string> places;
};
// Writing fails, with the writing failure's sentence, for a value that JSON cannot hold: one
// with an infinite number or NaN.
Result<Written> write_apart(value v, std::size_t longest_inline);
// The compact JSON text of the value as valid UTF-8, nothing left out.
Result<std::string> write_whole(const value& v);

template <>
struct Reader<std::string> {
  static Result<std::string> read(const value& v) {
    if (const auto* s = v.if_string()) return std::string(s->data(), s->size());
    return expected("a string", v);
  }
};

template <>
struct Reader<bool> {
  static Result<bool> read(const value& v) {
    if (const auto* b = v.if_bool()) return *b;
    return expected("a boolean", v);
  }
};

// A whole number from 0 to 4294967295 written without a fraction or exponent.
template <>
struct Reader<std::uint32_t> {
  static Result<std::uint32_t> read(const value& v);
};

// Any JSON number.
template <>
struct Reader<double> {
  static Result<double> read(const value& v);
};

template <class T>
struct Reader<std::vector<T>> {
  static Result<std::vector<T>> read(const value& v) {
    const auto* items = v.if_array();
    if (!items) return expected("a sequence", v);
    std::vector<T> out;
    out.reserve(items->size());
    for (const auto& item : *items) {
      auto element = json::read<T>(item);
      if (!element) return element.failure();
      out.push_back(std::move(*element));
    }
    return out;
  }
};

// null and a missing key read the same (see read_record).
template <class T>
struct Reader<std::optional<T>> {
  static Result<std::optional<T>> read(const value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = json::read<T>(v);
    if (!inner) return inner.failure();
    return std::optional<T>(std::move(*inner));
  }
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

// Reads a record of the given field types from an object with the given keys, or from an array
// of exactly as many elements in declared order. Optional fields may be missing from an object.
// `name` is the record's name in reasons, such as "struct Device".
template <class... Fields>
Result<std::tuple<Fields...>> read_record(const value& v, std::string_view name,
                                          const std::array<std::string_view, sizeof...(Fields)>& keys) {
  std::tuple<Fields...> out;
  std::optional<Failure> failure;
  if (const auto* obj = v.if_object()) {
    auto read_field = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      if (failure) return;
      using Field = std::tuple_element_t<I, std::tuple<Fields...>>;
      const auto* found = obj->if_contains(keys[I]);
      if (!found) {
        if constexpr (detail::is_optional<Field>::value) return;
        failure = fail("missing field `" + std::string(keys[I]) + "`");
        return;
      }
      auto field = json::read<Field>(*found);
      if (!field) {
        failure = field.failure();
        return;
      }
      std::get<I>(out) = std::move(*field);
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (read_field(std::integral_constant<std::size_t, I>{}), ...);
    }(std::index_sequence_for<Fields...>{});
  } else if (const auto* arr = v.if_array()) {
    if (arr->size() != sizeof...(Fields)) {
      return fail("invalid length " + std::to_string(arr->size()) + ", expected " + std::string(name) +
                  " with " + std::to_string(sizeof...(Fields)) + " elements");
    }
    auto read_element = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      if (failure) return;
      using Field = std::tuple_element_t<I, std::tuple<Fields...>>;
      auto field = json::read<Field>((*arr)[I]);
      if (!field) {
        failure = field.failure();
        return;
      }
      std::get<I>(out) = std::move(*field);
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (read_element(std::integral_constant<std::size_t, I>{}), ...);
    }(std::index_sequence_for<Fields...>{});
  } else {
    return expected(name, v);
  }
  if (failure) return *failure;
  return out;
}

// Reads an enumeration written as one of its names (case-sensitive), or as an object with
// exactly one key naming it and null as that key's value.
template <class E, std::size_t N>
Result<E> read_enum(const value& v, std::string_view name, const std::array<std::string_view, N>& names) {
  std::string_view text;
  if (const auto* s = v.if_string()) {
    text = std::string_view(s->data(), s->size());
  } else if (const auto* obj = v.if_object(); obj && obj->size() == 1 && obj->begin()->value().is_null()) {
    text = obj->begin()->key();
  } else {
    return expected(name, v);
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return fail("unknown variant `" + std::string(text) + "` of " + std::string(name));
}

// Writing: an optional that holds nothing is null.
template <class T>
value optional_value(const std::optional<T>& v) {
  if (!v) return nullptr;
  return value(*v);
}

}  // namespace quillora::json
