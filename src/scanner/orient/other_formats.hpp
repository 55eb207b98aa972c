#pragma once
// Reading the image formats other than JPEG and PNG, with Leptonica.

#include <string_view>

#include "scanner/orient/pix.hpp"
#include "scanner/orient/raster.hpp"

namespace quillora::scanner::orient {

// A decoded image, or why there is none.
struct PixDecoding {
  PixHandle pix;
  Unread unread = Unread::unreadable;  // when there is no image
};

// Reads TIFF (its first page), WebP, BMP, PNM and the other formats that Leptonica reads, once
// their header shows at most kMostPixels. GIF counts as unreadable: Leptonica decodes a GIF
// whole, every frame of it, even to learn its size.
PixDecoding read_other_format(std::string_view bytes);

}  // namespace quillora::scanner::orient
