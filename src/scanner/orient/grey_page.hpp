#pragma once
// The page as the check reads it: 8-bit grey, at about the size that recognition wants.

#include <string_view>

#include "scanner/orient/pix.hpp"

namespace quillora::scanner::orient {

// The image file's page as 8-bit grey with its longer side brought to about `long_side` pixels
// (smaller pages only when `enlarge`); transparent parts are paper. A JPEG is decoded at a
// reduced size and as luminance only, which is much faster than decoding it whole. Null when
// the bytes are no image that can be read, or one past kMostPixels.
PixHandle grey_page(std::string_view bytes, int long_side, bool enlarge);

// Whether the grey page has any ink: pixels well darker than its paper.
bool has_ink(Pix* grey);

}  // namespace quillora::scanner::orient
