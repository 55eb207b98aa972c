#include "scanner/orient/decision.hpp"

namespace quillora::scanner::orient {

std::uint64_t utf16_length(std::string_view utf8) {
  std::uint64_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    units += byte >= 0xF0 ? 2 : 1;        // a four-byte sequence is a surrogate pair
  }
  return units;
}

bool reads_upside_down(std::span<const Piece> pieces) {
  std::uint64_t flipped = 0;
  std::uint64_t upright = 0;
  for (const auto& piece : pieces) {
    const std::uint64_t n = utf16_length(piece.text);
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
