/*
 * Trims Unicode white space, lower-cases and splits lines in UTF-8 text, decoding code points with
 * ICU's UTF-8 macros. trim_start, trim and lines return views into the caller's text, so that text
 * must outlive their results. An ill-formed byte sequence stops trimming where it occurs, so such
 * bytes are kept.
 */
#include "scanner/sane/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace quillora::scanner::sane {

namespace {

const std::uint8_t* bytes(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

}  // namespace

std::string_view trim_start(std::string_view text) {
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  while (at < length) {
    std::int32_t next = at;
    UChar32 c;
    // U8_NEXT advances `next` past one code point and sets c negative for an ill-formed sequence.
    U8_NEXT(bytes(text), next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    at = next;
  }
  return text.substr(static_cast<std::size_t>(at));
}

std::string_view trim(std::string_view text) {
  text = trim_start(text);
  std::int32_t end = static_cast<std::int32_t>(text.size());
  while (end > 0) {
    std::int32_t previous = end;
    UChar32 c;
    // U8_PREV steps `previous` back over one code point, never before offset 0.
    U8_PREV(bytes(text), 0, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(0, static_cast<std::size_t>(end));
}

std::string lower(std::string_view text) {
  // Pure ASCII skips ICU, and only 'A' to 'Z' change.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (auto& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string out;
  // The full root-locale mapping can change the byte length, so the result is built anew rather
  // than edited in place.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A "\r" is dropped only before a "\n". "a\r\nb\n" gives {"a", "b"}, "\n\n" gives {"", ""},
    // and a final "a\r" with no newline keeps its "\r".
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace quillora::scanner::sane
