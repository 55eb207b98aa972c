#include "shell/json.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quillora::json
