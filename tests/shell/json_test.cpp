#include "shell/json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quillora::json {
namespace {

TEST(JsonRead, UnsignedThirtyTwo) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {{"0", true},   {"4294967295", true}, {"4294967296", false}, {"-1", false},
                        {"1.5", false}, {"3e2", false},      {"\"7\"", false},     {"18446744073709551615", false}};
  for (const auto& c : cases) {
    auto v = read<std::uint32_t>(boost::json::parse(c.text));
    EXPECT_EQ(v.ok(), c.ok) << c.text;
  }
}

TEST(JsonRead, RecordFromObjectOrExactArray) {
  using Pair = std::tuple<std::string, std::uint32_t>;
  const std::array<std::string_view, 2> keys{"name", "count"};
  auto from_object = read_record<std::string, std::uint32_t>(boost::json::parse(R"({"count":3,"name":"a","x":1})"),
                                                               "struct Pair", keys);
  ASSERT_TRUE(from_object);
  EXPECT_EQ(*from_object, Pair("a", 3));
  auto from_array = read_record<std::string, std::uint32_t>(boost::json::parse(R"(["a",3])"), "struct Pair", keys);
  ASSERT_TRUE(from_array);
  EXPECT_EQ(*from_array, Pair("a", 3));
  auto short_array = read_record<std::string, std::uint32_t>(boost::json::parse(R"(["a"])"), "struct Pair", keys);
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error(), "invalid length 1, expected struct Pair with 2 elements");
  auto missing = read_record<std::string, std::uint32_t>(boost::json::parse(R"({"name":"a"})"), "struct Pair", keys);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `count`");
  auto wrong = read_record<std::string, std::uint32_t>(boost::json::parse("5"), "struct Pair", keys);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid type: the integer 5, expected struct Pair");
}

TEST(JsonRead, OptionalFieldMayBeMissingOrNull) {
  const std::array<std::string_view, 2> keys{"printer", "copies"};
  using R = std::tuple<std::optional<std::string>, std::uint32_t>;
  for (const char* text : {R"({"copies":1})", R"({"printer":null,"copies":1})", R"([null,1])"}) {
    auto r = read_record<std::optional<std::string>, std::uint32_t>(boost::json::parse(text), "struct J", keys);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, R(std::nullopt, 1)) << text;
  }
}

enum class Mode { color, gray, bw };

TEST(JsonRead, Enumeration) {
  const std::array<std::string_view, 3> names{"color", "gray", "bw"};
  struct Case {
    const char* text;
    std::optional<Mode> mode;
  };
  const Case cases[] = {{R"("gray")", Mode::gray}, {R"({"bw":null})", Mode::bw}, {R"("Gray")", std::nullopt},
                        {R"({"gray":1})", std::nullopt}, {R"({"gray":null,"bw":null})", std::nullopt},
                        {R"({})", std::nullopt}, {"2", std::nullopt}};
  for (const auto& c : cases) {
    auto r = read_enum<Mode>(boost::json::parse(c.text), "enum ColorMode", names);
    EXPECT_EQ(r.ok(), c.mode.has_value()) << c.text;
    if (r && c.mode) {
      EXPECT_EQ(*r, *c.mode) << c.text;
    }
  }
}

TEST(JsonWrite, DeclaredOrderCompactNullForAbsent) {
  object record;
  record["name"] = "Office";
  record["default"] = true;
  record["problem"] = optional_value(std::optional<std::string>{});
  record["jobs"] = optional_value(std::optional<std::uint32_t>{3});
  EXPECT_EQ(to_string(record), R"({"name":"Office","default":true,"problem":null,"jobs":3})");
}

TEST(JsonParseLossy, UnpairedSurrogateEscapesReadAsReplacementCharacters) {
  struct Case {
    const char* text;
    const char* read;  // the string value as UTF-8
  };
  const Case cases[] = {
      {R"("\ud800")", "\uFFFD"},
      {R"("\uDC00")", "\uFFFD"},
      {R"("a\ud800b")", "a\uFFFDb"},
      {R"("x\uDBFF")", "x\uFFFD"},
      {R"("\udc00\ud800")", "\uFFFD\uFFFD"},
      {R"("\ud800\ud800\udc00")", "\uFFFD\U00010000"},
      {R"("\ud83d\ude00")", "\U0001F600"},
      {R"("\ud800\n")", "\uFFFD\n"},
      {R"("\\ud800")", "\\ud800"},    // an escaped backslash, then the letters "ud800"
      {R"("\\\ud800")", "\\\uFFFD"},  // an escaped backslash, then a lone half
      {R"("\ud800\u0041")", "\uFFFDA"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_lossy(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(std::string(parsed->read.as_string()), c.read) << c.text;
  }
}

TEST(JsonParseLossy, KeysAndNestedValuesAreMendedAndBrokenTextStillFails) {
  auto parsed = parse_lossy(R"({"c":"greet","a":{"name":"x\udfff","\ud800":[1,"\udbff"]}})");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(to_string(parsed->read), "{\"c\":\"greet\",\"a\":{\"name\":\"x\uFFFD\",\"\uFFFD\":[1,\"\uFFFD\"]}}");
  for (const char* broken : {"", "{", R"({"a":"\ud800)", R"("\ud8")", R"("\uzzzz")", "[1,]"}) {
    EXPECT_FALSE(parse_lossy(broken)) << broken;
  }
}

TEST(JsonParseLossy, NumbersReadAsTheNearestDoubleAndThoseBeyondItsRangeAreNoted) {
  struct Case {
    const char* text;
    const char* read;  // the value read, as compact JSON
    std::optional<std::vector<std::string>> beyond_range;
  };
  using Keys = std::vector<std::string>;
  const Case cases[] = {
      {"0e400", "0E0", std::nullopt},
      {"-0e400", "-0E0", std::nullopt},
      {"0.000e99999", "0E0", std::nullopt},
      {"1e-400", "0E0", std::nullopt},
      {"[1.7976931348623157e308,1.7976931348623158e308]", "[1.7976931348623157E308,1.7976931348623157E308]",
       std::nullopt},
      {"-1.7976931348623158e308", "-1.7976931348623157E308", std::nullopt},
      {"1e400", "null", Keys{}},
      {"-1e400", "null", Keys{}},
      {"1.7976931348623159e308", "null", Keys{}},
      {R"({"a":{"b":[1,1e400]},"c":-1e400})", R"({"a":{"b":[1,null]},"c":null})", Keys{"a", "b"}},
      {R"([{"x":1},{"y":{"z":[0e400,-1E+400]}}])", R"([{"x":1},{"y":{"z":[0E0,null]}}])", Keys{"y", "z"}},
      {R"({"k\u00e9y":1e400})", "{\"k\u00e9y\":null}", Keys{"k\u00e9y"}},  // an escaped key
  };
  for (const auto& c : cases) {
    auto parsed = parse_lossy(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(to_string(parsed->read), c.read) << c.text;
    EXPECT_EQ(parsed->beyond_range, c.beyond_range) << c.text;
  }
}

TEST(JsonParseLossy, NestingIsLimitedToTheGivenLevels) {
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(parse_lossy(nested(kMostLevels)));
  EXPECT_FALSE(parse_lossy(nested(kMostLevels + 1)));
  EXPECT_TRUE(parse_lossy(nested(kMostLevels + 1), kMostLevels + 1));
  EXPECT_FALSE(parse_lossy(nested(kMostLevels + 2), kMostLevels + 1));
}

TEST(JsonWrite, ANumberThatJsonCannotHoldFailsTheWriting) {
  struct Case {
    double number;
    const char* failure;
  };
  const Case cases[] = {
      {std::numeric_limits<double>::infinity(), "The result cannot be written as JSON: Infinity is not a finite number."},
      {-std::numeric_limits<double>::infinity(),
       "The result cannot be written as JSON: -Infinity is not a finite number."},
      {std::numeric_limits<double>::quiet_NaN(), "The result cannot be written as JSON: NaN is not a finite number."},
  };
  for (const auto& c : cases) {
    object record;
    record["data"] = std::string(40, 'd');
    record["list"] = array{1, object{{"deep", c.number}}};
    auto whole = write_whole(record);
    ASSERT_FALSE(whole) << c.failure;
    EXPECT_EQ(whole.error(), c.failure);
    auto apart = write_apart(record, 20);
    ASSERT_FALSE(apart) << c.failure;
    EXPECT_EQ(apart.error(), c.failure);
  }
  EXPECT_EQ(*write_whole(array{0.5, -0.0, 1e308}), "[5E-1,-0E0,1E308]");
}

TEST(JsonWriteApart, LongStringsTravelApartWithTheirPlaces) {
  const std::string long_text(20, 'L');
  const std::string other(25, 'M');
  value v = boost::json::parse(R"({"kind":"page","data":")" + long_text + R"(","list":[1,")" + other +
                               R"(",{"deep":")" + long_text + R"("}],"short":"s"})");
  auto written = *write_apart(v, 20);
  EXPECT_EQ(written.text, R"({"kind":"page","data":null,"list":[1,null,{"deep":null}],"short":"s"})");
  ASSERT_EQ(written.strings.size(), 3u);
  EXPECT_EQ(written.strings[0], long_text);
  EXPECT_EQ(written.strings[1], other);
  EXPECT_EQ(written.strings[2], long_text);
  EXPECT_EQ(written.places, (std::vector<std::string>{R"("data")", R"("list",1)", R"("list",2,"deep")"}));

  // The value itself, and a value with nothing long.
  auto whole = *write_apart(value(long_text), 20);
  EXPECT_EQ(whole.text, "null");
  EXPECT_EQ(whole.places, std::vector<std::string>{""});
  auto small = *write_apart(boost::json::parse(R"([1,"two",{"three":3}])"), 20);
  EXPECT_EQ(small.text, R"([1,"two",{"three":3}])");
  EXPECT_TRUE(small.strings.empty());
}

TEST(JsonWriteApart, EverythingIsValidUtf8AndNulStaysInTheText) {
  struct Case {
    std::string text;     // a long string, as bytes
    bool apart;           // travels apart
    std::string written;  // as it travels: apart as text, or in the JSON text
  };
  const std::string pad(16, 'p');
  const Case cases[] = {
      {pad + "\xC3\xA9", true, pad + "\xC3\xA9"},                       // valid UTF-8 as it is
      {pad + "\xFF", true, pad + "\xEF\xBF\xBD"},                       // an invalid byte replaced
      {pad + "\xE2\x82", true, pad + "\xEF\xBF\xBD"},                  // a cut sequence replaced
      {pad + std::string(1, '\0'), false, "\"" + pad + "\\u0000\""},   // NUL: escaped in the text
  };
  for (const auto& c : cases) {
    auto written = *write_apart(value(boost::json::string(c.text)), 16);
    if (c.apart) {
      ASSERT_EQ(written.strings.size(), 1u);
      EXPECT_EQ(std::string(written.strings[0]), c.written);
    } else {
      EXPECT_TRUE(written.strings.empty());
      EXPECT_EQ(written.text, c.written);
    }
  }
  // Keys and short strings are made valid in the text, and so are the places.
  object record;
  record["k\xFF"] = std::string(20, 'x');
  record["s"] = "\xC0";
  auto written = *write_apart(record, 20);
  EXPECT_EQ(written.text, "{\"k\xEF\xBF\xBD\":null,\"s\":\"\xEF\xBF\xBD\"}");
  EXPECT_EQ(written.places, std::vector<std::string>{"\"k\xEF\xBF\xBD\""});
  EXPECT_EQ(*write_whole(record), "{\"k\xEF\xBF\xBD\":\"xxxxxxxxxxxxxxxxxxxx\",\"s\":\"\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace quillora::json
