#pragma once
// JPEG decoding with libjpeg that writes nothing to standard error (Leptonica's own reader
// lets libjpeg print its warnings, such as those of a file cut short).

#include <cstddef>
#include <string_view>

#include "scanner/orient/pix.hpp"

namespace quillora::scanner::orient {

// True when the bytes start like a JPEG file.
bool looks_like_jpeg(std::string_view bytes);

// Decodes a JPEG file held in memory: grey pages as 8-bit grey, others as 32-bit colour, or
// all as 8-bit grey (luminance) when `grey` is set. The image is decoded at 1/2, 1/4 or 1/8 of
// its size when its longer side stays at least `least_long_side` pixels (0: full size). A file
// cut short or with damaged data gives what can be decoded. CMYK pages become colour (or grey).
// Null when nothing can be decoded.
PixHandle decode_jpeg(std::string_view bytes, bool grey, int least_long_side = 0);

}  // namespace quillora::scanner::orient
