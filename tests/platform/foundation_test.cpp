/*
 * Checks the Foundation wrappers. It covers UTF-8 texts and their UTF-16 lengths, file URLs built
 * from paths and turned back into paths, the neighbour lookups of IndexSet, and Number and Error
 * values.
 */
#include "platform/foundation.hpp"

#include <gtest/gtest.h>

namespace quillora::platform::ns {
namespace {

TEST(Foundation, TextsAreUtf8AndCountUtf16Units) {
  // A malformed UTF-8 sequence makes from_utf8 give back an empty result instead of a text.
  EXPECT_FALSE(String::from_utf8("bad \xC3("));
  auto text = String::from_utf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");  // a é € and an emoji
  ASSERT_TRUE(text);
  // The four-byte sequence lies outside the basic plane and takes two UTF-16 units, so four
  // characters give a length of 5.
  EXPECT_EQ(text->length(), 5u);
  EXPECT_EQ(text->utf8(), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(Foundation, FileUrlsOfPathsAndTheirPathsBack) {
  struct Case {
    std::string path, url, back;
  };
  // Spaces, percent signs, '#' and '?' are percent-escaped. A byte that isn't valid UTF-8 comes
  // back replaced, so the path it gives back differs from the one passed in.
  const Case cases[] = {
      {"/tmp/scan 1/page.jpg", "file:///tmp/scan%201/page.jpg", "/tmp/scan 1/page.jpg"},
      {"/tmp/100%/a#b?c", "file:///tmp/100%25/a%23b%3Fc", "/tmp/100%/a#b?c"},
      {"/tmp/\xC3\xA9t\xC3\xA9", "file:///tmp/%C3%A9t%C3%A9", "/tmp/\xC3\xA9t\xC3\xA9"},
      {"/tmp/bad\xFF.jpg", "file:///tmp/bad%EF%BF%BD.jpg", "/tmp/bad\xEF\xBF\xBD.jpg"},
  };
  for (const auto& c : cases) {
    const Url url = Url::file_url_with_path(c.path);
    EXPECT_EQ(url.absolute_string(), c.url) << c.path;
    EXPECT_EQ(url.path(), std::filesystem::path(c.back)) << c.path;
  }
  // A relative path is made absolute against the current directory.
  EXPECT_EQ(Url::file_url_with_path("rel/page.jpg").path(), std::filesystem::current_path() / "rel/page.jpg");
  // Only file URLs give a path; any other scheme answers nullopt.
  EXPECT_EQ(Url::with_string("https://example.com/page.jpg").path(), std::nullopt);
  // An incomplete escape, or one that decodes to invalid UTF-8 on the next line, gives no path.
  EXPECT_EQ(Url::with_string("file:///tmp/broken%2").path(), std::nullopt);
  EXPECT_EQ(Url::with_string("file:///tmp/not-utf8%FF").path(), std::nullopt);
  // The localhost host is accepted and the query is not part of the path.
  EXPECT_EQ(Url::with_string("file://localhost/tmp/x?query").path(), std::filesystem::path("/tmp/x"));
}

TEST(Foundation, IndexSetsAnswerTheirNeighboursOrNotFound) {
  // Written unsorted and with 300 twice; the set holds 150, 300 and 600 once each.
  const IndexSet set{600, 150, 300, 300};
  EXPECT_EQ(kNotFound, 0x7FFFFFFFFFFFFFFFull);
  EXPECT_TRUE(set.contains_index(300));
  EXPECT_FALSE(set.contains_index(200));
  // Neighbour lookups are strict: asking from 300 skips 300 and answers 600, and there is nothing
  // past the ends.
  EXPECT_EQ(set.index_greater_than_index(200), 300u);
  EXPECT_EQ(set.index_greater_than_index(300), 600u);
  EXPECT_EQ(set.index_greater_than_index(600), kNotFound);
  EXPECT_EQ(set.index_less_than_index(200), 150u);
  EXPECT_EQ(set.index_less_than_index(150), kNotFound);
  EXPECT_EQ(IndexSet{}.index_less_than_index(5), kNotFound);
}

TEST(Foundation, NumbersAndErrors) {
  EXPECT_EQ(Number::with_unsigned_int(4294967295u).unsigned_value(), 4294967295u);
  EXPECT_TRUE(Number::with_bool(true).bool_value());
  EXPECT_FALSE(Number::with_bool(false).bool_value());
  // A bool and an unsigned int of value 1 still compare unequal.
  EXPECT_NE(Number::with_bool(true), Number::with_unsigned_int(1));
  EXPECT_EQ(Error("The scanner is busy.").localized_description(), "The scanner is busy.");
}

}  // namespace
}  // namespace quillora::platform::ns
