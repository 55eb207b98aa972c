/*
 * Checks base64::encode and decode: round trips over many sizes, known vectors, and the exact
 * fault text for bad symbols, bad padding, bad lengths and non-zero trailing bits. Fixed seeds
 * make every random case repeat between runs.
 */
#include "shell/base64.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quillora {
namespace {

// Each char takes the low bits of one generator output; any byte value, zero included, can appear.
std::string random_bytes(std::size_t size, std::mt19937& random) {
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

TEST(Base64, RoundTripOfRandomSizes) {
  std::mt19937 random(7);
  // Beside 0 to 64 bytes, sizes with each remainder modulo 3 and one of about 3 MB exercise long
  // texts.
  std::vector<std::size_t> sizes{1000, 4099, 3 * 1000 * 1000 + 1};
  for (std::size_t size = 0; size <= 64; ++size) sizes.push_back(size);
  for (std::size_t size : sizes) {
    const auto bytes = random_bytes(size, random);
    const auto text = base64::encode(bytes);
    // Four symbols per started group of three bytes, padding included: 4 bytes give (4 + 2) / 3 *
    // 4 = 8 symbols.
    EXPECT_EQ(text.size(), (size + 2) / 3 * 4);
    auto decoded = base64::decode(text);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, bytes) << size;
  }
}

// A bad byte anywhere among the symbols is named with its offset, in short and long texts.
TEST(Base64, BadSymbolAnywhere) {
  const unsigned char kBad[] = {'!', '-', '_', '.', '\n', '\0', 0x80, 0xC3, 0xFF};
  std::mt19937 random(11);
  for (std::size_t size : {1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 24, 25, 26, 40}) {
    const auto text = base64::encode(random_bytes(size, random));
    // Only symbols before the first '=' are replaced; padding positions have their own faults.
    const std::size_t symbols = text.find('=') == std::string::npos ? text.size() : text.find('=');
    for (std::size_t at = 0; at < symbols; ++at) {
      for (const unsigned char bad : kBad) {
        std::string broken = text;
        broken[at] = static_cast<char>(bad);
        auto decoded = base64::decode(broken);
        ASSERT_FALSE(decoded) << size << " " << at << " " << int(bad);
        // The fault names the byte as an unsigned value and its offset from the start of the text.
        EXPECT_EQ(decoded.error(), "Invalid symbol " + std::to_string(bad) + ", offset " + std::to_string(at) + ".");
      }
    }
  }
}

// The left-over bits of the last symbol must be zero, also at the end of a long text.
TEST(Base64, NonZeroTrailingBits) {
  std::mt19937 random(3);
  for (std::size_t size : {1, 2, 4, 5, 3001, 3002}) {
    std::string text = base64::encode(random_bytes(size, random));
    // The symbol before the first '=' holds the left-over bits; size 1 leaves 4 of 12 bits over,
    // size 2 leaves 2 of 18.
    const std::size_t last = text.find('=') - 1;
    text[last] = size % 3 == 1 ? 'B' : 'D';  // 000001 and 000011: a bit left over
    auto decoded = base64::decode(text);
    ASSERT_FALSE(decoded) << size;
    EXPECT_EQ(decoded.error(), "Invalid last symbol " + std::to_string(int(text[last])) + ", offset " +
                                   std::to_string(last) + ".");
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
  // A '=' followed by more symbols is reported as an invalid symbol at the '='; a symbol count one
  // more than a multiple of four is a length fault, with "Z===" counting 1; other counts without
  // proper padding are padding faults; URL-safe '-' and '_' and line breaks are refused.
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
      {"Zm9vZh==", "Invalid last symbol 104, offset 5."},
      {"Zm9v=", "Invalid padding"},
      {"Zm9v====", "Invalid padding"},
      {"====", "Invalid padding"},
      {"Zm9vZg", "Invalid padding"},
      {"Zm9vZg=", "Invalid padding"},
      {"Zm9vZg===", "Invalid padding"},
      {"Z===", "Invalid input length: 1"},
      {"Zm9vZ", "Invalid input length: 5"},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zm9vZm9vZm9vZm9vZg==Zm9v", "Invalid symbol 61, offset 18."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm9v\r\nZm9v", "Invalid symbol 13, offset 4."},
      {"Zm9vYm-y", "Invalid symbol 45, offset 6."},
      {"Zm9vYm_y", "Invalid symbol 95, offset 6."},
  };
  for (const auto& c : cases) {
    auto decoded = base64::decode(c.input);
    ASSERT_FALSE(decoded) << c.input;
    EXPECT_EQ(decoded.error(), c.fault) << c.input;
  }
}

}  // namespace
}  // namespace quillora
