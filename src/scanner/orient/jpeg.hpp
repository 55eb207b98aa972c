#pragma once
// JPEG decoding with libjpeg that writes nothing to standard error (Leptonica's own reader
// lets libjpeg print its warnings, such as those of a file cut short) and whose time and
// memory stay bounded whatever the file declares.

#include <string_view>

#include "scanner/orient/raster.hpp"

namespace quillora::scanner::orient {

// True when the bytes start like a JPEG file.
bool looks_like_jpeg(std::string_view bytes);

// Decodes a JPEG file held in memory: grey pages as grey, others as colour, or all as grey
// (luminance) when `grey` is set; CMYK pages become colour. The image is decoded at 1/2, 1/4
// or 1/8 of its size when its longer side stays at least `least_long_side` pixels (0: full
// size). A file cut short or with damaged data gives what can be decoded. Refused as too
// large: more than kMostPixels, a progressive file whose coefficients need more than a
// hundred and some megabytes, more scans than any encoder writes.
Decoding decode_jpeg(std::string_view bytes, bool grey, int least_long_side = 0);

}  // namespace quillora::scanner::orient
