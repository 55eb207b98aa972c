#include "scanner/orient/png.hpp"

#include <png.h>

#include <vector>

namespace quillora::scanner::orient {

bool looks_like_png(std::string_view bytes) { return bytes.size() >= 8 && bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n"; }

PixHandle decode_png(std::string_view bytes, bool grey) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {};
  const bool one_channel = grey || (image.format & PNG_FORMAT_FLAG_COLOR) == 0;
  image.format = one_channel ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  const png_color white{255, 255, 255};
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, &white, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  const int width = static_cast<int>(image.width);
  const int height = static_cast<int>(image.height);
  PixHandle pix(pixCreate(width, height, one_channel ? 8 : 32));
  if (!pix) return pix;
  const std::size_t stride = PNG_IMAGE_ROW_STRIDE(image);
  const int words = pixGetWpl(pix.get());
  for (int y = 0; y < height; ++y) {
    const png_byte* row = pixels.data() + stride * static_cast<std::size_t>(y);
    l_uint32* line = pixGetData(pix.get()) + static_cast<std::ptrdiff_t>(y) * words;
    if (one_channel) {
      for (int x = 0; x < width; ++x) SET_DATA_BYTE(line, x, row[x]);
    } else {
      for (int x = 0; x < width; ++x) composeRGBPixel(row[3 * x], row[3 * x + 1], row[3 * x + 2], line + x);
    }
  }
  return pix;
}

}  // namespace quillora::scanner::orient
