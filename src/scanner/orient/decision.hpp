#pragma once
// The decision whether a page reads upside down, from the pieces of text recognised on it.

#include <cstdint>
#include <span>
#include <string>

namespace quillora::scanner::orient {

// Least flipped text, in UTF-16 code units, for a page to count as upside down.
inline constexpr std::uint64_t kLeastFlipped = 30;
// Flipped text must be at least this many times the upright text.
inline constexpr std::uint64_t kFlippedTimesUpright = 2;

// One recognised piece of text: its best text, and the x of its box's top-left and top-right
// corners in the text's own reading direction (upside-down text has top-left x > top-right x).
struct Piece {
  std::string text;
  double top_left_x = 0;
  double top_right_x = 0;
};

// True when the flipped text is at least kLeastFlipped and at least kFlippedTimesUpright times
// the upright text. A piece is flipped when its top-left x is strictly greater than its
// top-right x (a NaN compares as not greater, so such a piece counts as upright).
bool reads_upside_down(std::span<const Piece> pieces);

}  // namespace quillora::scanner::orient
