#include "shell/json.hpp"

#include <cstring>

#include "shell/text.hpp"

namespace quillora::json {
namespace {

// True when every byte is ASCII and none is NUL; eight bytes at a time, since the strings
// looked at are up to hundreds of megabytes of Base64.
bool ascii_without_nul(std::string_view bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  std::uint64_t seen = 0;
  for (; end - at >= 8; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    seen |= word | ((word - kOnes) & ~word);  // a high bit, or the mark of a zero byte
  }
  for (; at < end; ++at) {
    const auto byte = static_cast<unsigned char>(*at);
    if (byte == 0 || byte >= 0x80) return false;
  }
  return (seen & kHighs) == 0;
}

// The text itself when it is valid UTF-8, else with each invalid sequence replaced by U+FFFD.
std::string valid_text(std::string text) {
  if (ascii_without_nul(text)) return text;
  std::string fixed = shell::lossy_utf8(text);
  return fixed == text ? text : fixed;
}

// A generous guess of a value's JSON length.
std::size_t guess_length(const value& v) {
  switch (v.kind()) {
    case boost::json::kind::string:
      return v.get_string().size() + 2;
    case boost::json::kind::object: {
      std::size_t length = 2;
      for (const auto& [key, member] : v.get_object()) length += key.size() + 4 + guess_length(member);
      return length;
    }
    case boost::json::kind::array: {
      std::size_t length = 2;
      for (const auto& item : v.get_array()) length += guess_length(item) + 1;
      return length;
    }
    default:
      return 24;
  }
}

// The compact JSON text, written into one buffer sized up front: page-sized values are
// megabytes, and growing a buffer step by step costs more than writing the text.
std::string serialized(const value& v) {
  std::string text;
  text.reserve(guess_length(v));
  boost::json::serializer writer;
  writer.reset(&v);
  char chunk[16 * 1024];
  while (!writer.done()) {
    const auto piece = writer.read(chunk, sizeof chunk);
    text.append(piece.data(), piece.size());
  }
  return text;
}

// Moves the long strings out of the value, depth first in document order.
void take_apart(value& v, std::size_t longest_inline, std::string& place, Written& out) {
  if (auto* text = v.if_string()) {
    if (text->size() < longest_inline) return;
    const std::string_view bytes(text->data(), text->size());
    boost::json::string taken;
    if (ascii_without_nul(bytes)) {
      // Taken over as it is when it lives in the default memory, otherwise copied there: it
      // outlives the value.
      taken = boost::json::string(std::move(*text), boost::json::storage_ptr());
    } else if (bytes.find('\0') != std::string_view::npos) {
      return;
    } else {
      taken = boost::json::string(shell::lossy_utf8(bytes));
    }
    out.strings.push_back(std::move(taken));
    out.places.push_back(place);
    v = nullptr;
    return;
  }
  const std::size_t length = place.size();
  const auto step_into = [&](std::string step, value& member) {
    if (length > 0) place += ',';
    place += step;
    take_apart(member, longest_inline, place, out);
    place.resize(length);
  };
  if (auto* items = v.if_array()) {
    for (std::size_t i = 0; i < items->size(); ++i) step_into(std::to_string(i), (*items)[i]);
  } else if (auto* members = v.if_object()) {
    for (auto& [key, member] : *members) step_into(valid_text(boost::json::serialize(value(key))), member);
  }
}

// Rewrites each escape of an unpaired UTF-16 surrogate to the escape of U+FFFD, which has the
// same length. True when anything was rewritten.
bool mend_lone_surrogates(std::string& text) {
  const auto unit_at = [&](std::size_t at) -> int {
    // The code unit of a "\uXXXX" escape starting at `at`, or -1.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
      const char c = text[i];
      const int digit = c >= '0' && c <= '9' ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    return unit;
  };
  const auto is_high = [](int unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
  const auto is_low = [](int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
  bool mended = false;
  for (std::size_t at = text.find('\\'); at != std::string::npos; at = text.find('\\', at)) {
    const int unit = unit_at(at);
    if (unit < 0) {
      at += 2;  // another escape: the character after the backslash is not a new escape
      continue;
    }
    if (is_high(unit) && is_low(unit_at(at + 6))) {
      at += 12;
      continue;
    }
    if (is_high(unit) || is_low(unit)) {
      text.replace(at, 6, "\\ufffd");
      mended = true;
    }
    at += 6;
  }
  return mended;
}

}  // namespace

Result<value> parse_lossy(std::string_view text) {
  boost::system::error_code error;
  auto parsed = boost::json::parse(text, error);
  if (!error) return parsed;
  std::string mended(text);
  if (mend_lone_surrogates(mended)) {
    error = {};
    parsed = boost::json::parse(mended, error);
    if (!error) return parsed;
  }
  return fail(error.message());
}

Written write_apart(value v, std::size_t longest_inline) {
  Written out;
  std::string place;
  take_apart(v, longest_inline, place, out);
  out.text = valid_text(serialized(v));
  return out;
}

std::string write_whole(const value& v) { return valid_text(serialized(v)); }

std::string describe(const value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return v.get_bool() ? "the boolean true" : "the boolean false";
    case boost::json::kind::int64: return "the integer " + std::to_string(v.get_int64());
    case boost::json::kind::uint64: return "the integer " + std::to_string(v.get_uint64());
    case boost::json::kind::double_: return "the number " + boost::json::serialize(v);
    case boost::json::kind::string: return "a string";
    case boost::json::kind::array: return "a sequence";
    case boost::json::kind::object: return "a map";
  }
  return "a value";
}

Failure expected(std::string_view what, const value& found) {
  return fail("invalid type: " + describe(found) + ", expected " + std::string(what));
}

Result<std::uint32_t> Reader<std::uint32_t>::read(const value& v) {
  // Boost.JSON parses a number with a fraction or an exponent as a double, so only integer
  // kinds qualify.
  if (const auto* i = v.if_int64()) {
    if (*i >= 0 && *i <= 0xFFFFFFFFLL) return static_cast<std::uint32_t>(*i);
    return fail("invalid value: " + describe(v) + ", expected u32");
  }
  if (const auto* u = v.if_uint64()) {
    if (*u <= 0xFFFFFFFFULL) return static_cast<std::uint32_t>(*u);
    return fail("invalid value: " + describe(v) + ", expected u32");
  }
  return expected("u32", v);
}

Result<double> Reader<double>::read(const value& v) {
  if (const auto* i = v.if_int64()) return static_cast<double>(*i);
  if (const auto* u = v.if_uint64()) return static_cast<double>(*u);
  if (const auto* d = v.if_double()) return *d;
  return expected("f64", v);
}

}  // namespace quillora::json
