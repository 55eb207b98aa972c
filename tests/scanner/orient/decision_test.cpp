/*
 * Checks reads_upside_down against a table of text pieces, each carrying two numbers. A piece
 * counts as flipped only when its first number is strictly greater than its second, so equal
 * numbers and NaN count as upright. Characters are counted per code point, except that one outside
 * the Basic Multilingual Plane counts as two. Each case lists its pieces and the expected answer.
 */
#include "scanner/orient/decision.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quillora::scanner::orient {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Piece flipped(std::string text) { return Piece{std::move(text), 0.8, 0.2}; }
Piece upright(std::string text) { return Piece{std::move(text), 0.2, 0.8}; }
Piece level(std::string text) { return Piece{std::move(text), 0.5, 0.5}; }
std::string letters(int n) { return std::string(static_cast<std::size_t>(n), 'a'); }
std::string clefs(int n) {  // U+1D11E, outside the Basic Multilingual Plane
  std::string s;
  for (int i = 0; i < n; ++i) s += "\xF0\x9D\x84\x9E";
  return s;
}

// The edges are worked through the cases: 29 flipped is too few, while 30 is enough with no
// upright text. 30 flipped wins against 15 upright but not against 16, and 31 wins against 15, so
// the flipped count must be at least 30 and at least twice the upright count.
TEST(Decision, Table) {
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    bool upside_down;
  };
  const Case cases[] = {
      {"no text", {}, false},
      {"29 flipped, none upright", {flipped(letters(29))}, false},
      {"30 flipped in pieces, none upright", {flipped(letters(10)), flipped(letters(20))}, true},
      {"30 flipped, 15 upright", {flipped(letters(30)), upright(letters(15))}, true},
      {"30 flipped, 16 upright", {flipped(letters(30)), upright(letters(16))}, false},
      {"31 flipped, 15 upright", {upright(letters(15)), flipped(letters(31))}, true},
      {"equal x counts as upright", {flipped(letters(30)), level(letters(16))}, false},
      {"equal x alone is not flipped", {level(letters(40))}, false},
      {"NaN counts as upright", {flipped(letters(30)), Piece{letters(16), kNaN, 0.1}}, false},
      {"NaN alone is not flipped", {Piece{letters(40), 0.9, kNaN}}, false},
      {"outside the BMP counts 2", {flipped(clefs(15))}, true},
      {"outside the BMP counts 2 upright too", {flipped(letters(30)), upright(clefs(8))}, false},
      {"empty pieces count nothing", {flipped(letters(30)), upright(""), upright("")}, true},
      {"pixel coordinates", {Piece{letters(40), 1200, 300}, Piece{letters(10), 300, 1200}}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reads_upside_down(c.pieces), c.upside_down) << c.name;
  }
}

}  // namespace
}  // namespace quillora::scanner::orient
