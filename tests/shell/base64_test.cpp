#include "shell/base64.hpp"

#include <gtest/gtest.h>

#include <random>

namespace quillora {
namespace {

TEST(Base64, RoundTripOfRandomSizes) {
  std::mt19937 random(7);
  for (std::size_t size : {0, 1, 2, 3, 4, 5, 63, 64, 65, 1000, 4099}) {
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    auto decoded = base64::decode(base64::encode(bytes));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, bytes) << size;
  }
}

TEST(Base64, KnownVectors) {
  EXPECT_EQ(base64::encode(std::string_view("")), "");
  EXPECT_EQ(base64::encode(std::string_view("f")), "Zg==");
  EXPECT_EQ(base64::encode(std::string_view("fo")), "Zm8=");
  EXPECT_EQ(base64::encode(std::string_view("foo")), "Zm9v");
  EXPECT_EQ(base64::encode(std::string_view("\xfb\xff")), "+/8=");
}

TEST(Base64, FaultTexts) {
  struct Case {
    const char* input;
    const char* fault;
  };
  const Case cases[] = {
      {"Zm9v!A==", "Invalid symbol 33, offset 4."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zg=v", "Invalid symbol 61, offset 2."},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zg", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8==", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& c : cases) {
    auto decoded = base64::decode(c.input);
    ASSERT_FALSE(decoded) << c.input;
    EXPECT_EQ(decoded.error(), c.fault) << c.input;
  }
}

}  // namespace
}  // namespace quillora
