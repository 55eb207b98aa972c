#pragma once
// PNG decoding with libpng's simplified interface, which keeps its messages to itself
// (Leptonica's own reader lets libpng print its errors to standard error).

#include <string_view>

#include "scanner/orient/pix.hpp"

namespace quillora::scanner::orient {

// True when the bytes start like a PNG file.
bool looks_like_png(std::string_view bytes);

// Decodes a PNG file held in memory: grey pages as 8-bit grey, others as 32-bit colour, or all
// as 8-bit grey when `grey` is set; transparent parts on white paper, 16-bit samples reduced
// to 8. Null when it can't be decoded.
PixHandle decode_png(std::string_view bytes, bool grey);

}  // namespace quillora::scanner::orient
