#pragma once
// PNG decoding with libpng's simplified interface, which keeps its messages to itself
// (Leptonica's own reader lets libpng print its errors to standard error).

#include <string_view>

#include "scanner/orient/raster.hpp"

namespace quillora::scanner::orient {

// True when the bytes start like a PNG file.
bool looks_like_png(std::string_view bytes);

// Decodes a PNG file held in memory: grey pages as grey, others as colour, or all as grey when
// `grey` is set; transparent parts on white paper, 16-bit samples reduced to 8; with the
// resolution that its pHYs chunk records. Refused as too large past kMostPixels, before
// anything is inflated.
Decoding decode_png(std::string_view bytes, bool grey);

}  // namespace quillora::scanner::orient
