#include "shell/json.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cstring>
#include <system_error>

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

constexpr const char* kUnwritable = "The result cannot be written as JSON: {} is not a finite number.";

// A generous guess of a value's JSON length; on the way, notes the first number that JSON
// cannot hold (infinite, NaN) in `unwritable`.
std::size_t guess_length(const value& v, std::optional<double>& unwritable) {
  switch (v.kind()) {
    case boost::json::kind::string:
      return v.get_string().size() + 2;
    case boost::json::kind::object: {
      std::size_t length = 2;
      for (const auto& [key, member] : v.get_object()) length += key.size() + 4 + guess_length(member, unwritable);
      return length;
    }
    case boost::json::kind::array: {
      std::size_t length = 2;
      for (const auto& item : v.get_array()) length += guess_length(item, unwritable) + 1;
      return length;
    }
    case boost::json::kind::double_:
      if (!unwritable && !std::isfinite(v.get_double())) unwritable = v.get_double();
      return 24;
    default:
      return 24;
  }
}

// The compact JSON text, written into one buffer sized up front: page-sized values are
// megabytes, and growing a buffer step by step costs more than writing the text. Boost.JSON
// writes an infinite number or NaN as text that is not JSON: such a value is not written.
Result<std::string> serialized(const value& v) {
  std::string text;
  std::optional<double> unwritable;
  text.reserve(guess_length(v, unwritable));
  if (unwritable) {
    const char* number = std::isnan(*unwritable) ? "NaN" : *unwritable > 0 ? "Infinity" : "-Infinity";
    return fail(shell::format_sentence(kUnwritable, number));
  }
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

// Builds the value as Boost.JSON's own parser does, but reads numbers as a double holds them.
// Boost.JSON reads a number whose exponent runs past a double's range as infinite, or as NaN
// when its digits are all zero, and reads some numbers at the very edge of the range
// (1.7976931348623158e308) as infinite: a number read as anything but finite is read again
// exactly. One that still does not fit stands as null and is noted with the keys leading to it.
class ValueBuilder {
 public:
  static constexpr std::size_t max_object_size = object::max_size();
  static constexpr std::size_t max_array_size = array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  using error_code = boost::system::error_code;
  using string_view = boost::json::string_view;

  explicit ValueBuilder(boost::json::storage_ptr storage) : stack_(std::move(storage)) {}

  void reset() {
    stack_.reset();
    keys_.clear();
    key_begun_ = false;
    number_.clear();
    beyond_range_.reset();
  }
  value release() { return stack_.release(); }
  std::optional<std::vector<std::string>> beyond_range() { return std::move(beyond_range_); }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) {
    keys_.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t size, error_code&) {
    keys_.pop_back();
    stack_.push_object(size);
    return true;
  }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t size, error_code&) {
    stack_.push_array(size);
    return true;
  }
  bool on_key_part(string_view part, std::size_t, error_code&) {
    note_key(part);
    stack_.push_chars(part);
    return true;
  }
  bool on_key(string_view rest, std::size_t, error_code&) {
    note_key(rest);
    key_begun_ = false;
    stack_.push_key(rest);
    return true;
  }
  bool on_string_part(string_view part, std::size_t, error_code&) {
    stack_.push_chars(part);
    return true;
  }
  bool on_string(string_view rest, std::size_t, error_code&) {
    stack_.push_string(rest);
    return true;
  }
  bool on_number_part(string_view part, error_code&) {
    number_.append(part.data(), part.size());
    return true;
  }
  bool on_int64(std::int64_t number, string_view, error_code&) {
    number_.clear();
    stack_.push_int64(number);
    return true;
  }
  bool on_uint64(std::uint64_t number, string_view, error_code&) {
    number_.clear();
    stack_.push_uint64(number);
    return true;
  }
  bool on_double(double number, string_view rest, error_code&) {
    if (std::isfinite(number)) {
      number_.clear();
      stack_.push_double(number);
      return true;
    }
    number_.append(rest.data(), rest.size());
    double exact = 0;
    const auto [end, error] = std::from_chars(number_.data(), number_.data() + number_.size(), exact);
    number_.clear();
    if (error == std::errc() && std::isfinite(exact)) {
      stack_.push_double(exact);
      return true;
    }
    if (!beyond_range_) beyond_range_ = keys_;
    stack_.push_null();
    return true;
  }
  bool on_bool(bool flag, error_code&) {
    stack_.push_bool(flag);
    return true;
  }
  bool on_null(error_code&) {
    stack_.push_null();
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  void note_key(string_view piece) {
    if (!key_begun_) keys_.back().clear();
    key_begun_ = true;
    keys_.back().append(piece.data(), piece.size());
  }

  boost::json::value_stack stack_;
  std::vector<std::string> keys_;  // the key being read in each open object
  bool key_begun_ = false;
  std::string number_;  // a number's text handed over in parts
  std::optional<std::vector<std::string>> beyond_range_;
};

Result<Parsed> parse_with(boost::json::basic_parser<ValueBuilder>& parser, std::string_view text) {
  parser.reset();
  parser.handler().reset();
  boost::system::error_code error;
  parser.write_some(false, text.data(), text.size(), error);
  if (error) return fail(error.message());
  return Parsed{parser.handler().release(), parser.handler().beyond_range()};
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

Result<Parsed> parse_lossy(std::string_view text, std::size_t most_levels) {
  boost::json::parse_options options;
  options.max_depth = most_levels;
  boost::json::basic_parser<ValueBuilder> parser(options, boost::json::storage_ptr());
  auto parsed = parse_with(parser, text);
  if (parsed) return parsed;
  std::string mended(text);
  if (mend_lone_surrogates(mended)) return parse_with(parser, mended);
  return parsed;
}

Result<Written> write_apart(value v, std::size_t longest_inline) {
  Written out;
  std::string place;
  take_apart(v, longest_inline, place, out);
  auto text = serialized(v);
  if (!text) return text.failure();
  out.text = valid_text(std::move(*text));
  return out;
}

Result<std::string> write_whole(const value& v) {
  auto text = serialized(v);
  if (!text) return text.failure();
  return valid_text(std::move(*text));
}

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
