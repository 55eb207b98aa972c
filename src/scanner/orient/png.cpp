#include "scanner/orient/png.hpp"

#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace quillora::scanner::orient {
namespace {

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The resolution in the pHYs chunk, which comes before the image data: pixels per metre (kept
// as dots per inch, the unit that the turned JPEG records them in best), or only the pixels'
// shape. The simplified interface does not report it, and the chunk is simple to find: after
// the 8-byte signature each chunk is its length (4 bytes), its type (4), its data and a CRC (4).
Density density(std::string_view bytes) {
  constexpr double kInchesPerMetre = 0.0254;
  std::size_t at = 8;
  while (at + 8 <= bytes.size()) {
    const std::uint64_t length = big_endian(bytes, at);
    const std::string_view type = bytes.substr(at + 4, 4);
    if (type == "IDAT") break;
    if (type == "pHYs" && length == 9 && at + 8 + 9 <= bytes.size()) {
      const std::uint32_t x = big_endian(bytes, at + 8);
      const std::uint32_t y = big_endian(bytes, at + 12);
      const bool per_metre = bytes[at + 16] == 1;
      Density found;
      found.unit = per_metre ? Density::Unit::per_inch : Density::Unit::aspect;
      found.x = per_metre ? static_cast<unsigned>(std::lround(x * kInchesPerMetre)) : x;
      found.y = per_metre ? static_cast<unsigned>(std::lround(y * kInchesPerMetre)) : y;
      return found;
    }
    at += 12 + length;
  }
  return {};
}

}  // namespace

bool looks_like_png(std::string_view bytes) { return bytes.size() >= 8 && bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n"; }

Decoding decode_png(std::string_view bytes, bool grey) {
  Decoding decoding;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return decoding;
  if (!within_reach(image.width, image.height)) {
    png_image_free(&image);
    decoding.unread = Unread::too_large;
    return decoding;
  }
  const bool one_channel = grey || (image.format & PNG_FORMAT_FLAG_COLOR) == 0;
  image.format = one_channel ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  auto& raster = decoding.raster;
  raster.samples.reset(static_cast<unsigned char*>(std::malloc(PNG_IMAGE_SIZE(image))));
  if (!raster.samples) {
    png_image_free(&image);
    decoding.unread = Unread::out_of_memory;
    return decoding;
  }
  const png_color white{255, 255, 255};
  if (!png_image_finish_read(&image, &white, raster.samples.get(), 0, nullptr)) {
    png_image_free(&image);
    raster.samples.reset();
    return decoding;
  }
  raster.width = static_cast<int>(image.width);
  raster.height = static_cast<int>(image.height);
  raster.components = one_channel ? 1 : 3;
  raster.density = density(bytes);
  return decoding;
}

}  // namespace quillora::scanner::orient
