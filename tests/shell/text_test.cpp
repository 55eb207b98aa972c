#include "shell/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace quillora::shell {
namespace {

TEST(Text, SystemErrorText) {
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(Text, InvalidUtf8IsReplaced) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain/ascii", "plain/ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},            // a cut sequence is one replacement
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // outside the BMP
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out);
}

TEST(Text, Utf16Length) {
  struct Case {
    const char* text;
    std::size_t units;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9t\xC3\xA9", 3},          // été
      {"\xE2\x82\xAC" "5", 2},           // €5
      {"\xF0\x9F\x98\x80", 2},           // an emoji
      {"a\xF0\x9D\x84\x9E" "b", 4},      // a, a clef, b
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_length(c.text), c.units) << c.text;
}

}  // namespace
}  // namespace quillora::shell
