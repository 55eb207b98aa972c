/*
 * Turns OS error numbers, raw bytes and file paths into printable UTF-8 text, counts UTF-16 code
 * units and fills one-slot sentence templates. path_text passes the path's native bytes through
 * lossy_utf8, so a path with broken bytes still yields valid UTF-8 that format_sentence can place
 * in a sentence.
 */
#include "shell/text.hpp"

#include <cstring>

namespace quillora::shell {

std::string system_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r answers a pointer that may or may not be the buffer.
  const char* description = strerror_r(error_number, buffer, sizeof buffer);
  // The number is always appended after the description, e.g. error 2 gives the system's text
  // followed by " (os error 2)".
  return std::string(description) + " (os error " + std::to_string(error_number) + ")";
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    std::size_t length = 0;
    // These defaults accept any continuation byte; the lead-byte cases below narrow them per the
    // UTF-8 rules, rejecting overlong forms (E0, F0), surrogates (ED) and code points past
    // U+10FFFF (F4).
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
    // The longest valid prefix of a broken sequence becomes one U+FFFD.
    std::size_t valid = length == 0 ? 0 : 1;
    // Only the second byte uses the narrowed range; later bytes must be 80 to BF. The loop also
    // stops at the end of input, so a sequence cut off at the end is replaced too.
    while (valid > 0 && valid < length && i + valid < n) {
      const unsigned char next = s[i + valid];
      const unsigned char lo = valid == 1 ? low : 0x80;
      const unsigned char hi = valid == 1 ? high : 0xBF;
      if (next < lo || next > hi) break;
      ++valid;
    }
    if (length != 0 && valid == length) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      // E.g. E2 82 41: E2 expects three bytes, 82 passes, 41 fails, so valid is 2, one U+FFFD is
      // written, i moves on 2 and 41 is then copied as "A".
      i += valid == 0 ? 1 : valid;
    }
  }
  return out;
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    // Each non-continuation byte starts one character; e.g. "a€😀" counts 1 + 1 + 2 = 4. Invalid
    // bytes are counted by the same rule, as they stand.
    units += byte >= 0xF0 ? 2 : 1;        // a four-byte sequence is a surrogate pair
  }
  return units;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string format_sentence(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  // Only the first "{}" is replaced; a pattern without one comes back unchanged, and a "{}" inside
  // the value is not searched again.
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace quillora::shell
