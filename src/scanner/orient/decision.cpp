/*
 * Weighs each recognised piece by its UTF-16 length, so long pieces count more than short ones.
 * The decision compares only the flipped and upright totals against the two thresholds.
 */
#include "scanner/orient/decision.hpp"

#include "shell/text.hpp"

namespace quillora::scanner::orient {

bool reads_upside_down(std::span<const Piece> pieces) {
  std::uint64_t flipped = 0;
  std::uint64_t upright = 0;
  for (const auto& piece : pieces) {
    const std::uint64_t n = shell::utf16_length(piece.text);
    if (piece.top_left_x > piece.top_right_x) {
      flipped += n;
    } else {
      upright += n;
    }
  }
  // flipped >= 2 * upright, without overflow.
  return flipped >= kLeastFlipped && flipped / kFlippedTimesUpright >= upright;
}

}  // namespace quillora::scanner::orient
