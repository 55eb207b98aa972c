#include "scanner/orient/jpeg.hpp"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>

namespace quillora::scanner::orient {
namespace {

struct QuietErrors {
  jpeg_error_mgr manager;
  std::jmp_buf escape;
};

[[noreturn]] void escape_on_error(j_common_ptr info) {
  std::longjmp(reinterpret_cast<QuietErrors*>(info->err)->escape, 1);
}
void say_nothing(j_common_ptr) {}

// The decoding itself, free of objects with destructors: a libjpeg error leaves by longjmp.
Pix* decode(const unsigned char* data, std::size_t size, bool grey, int least_long_side,
            std::vector<JSAMPLE>& row) {
  jpeg_decompress_struct info{};
  QuietErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = escape_on_error;
  errors.manager.output_message = say_nothing;
  Pix* volatile pix = nullptr;
  if (setjmp(errors.escape)) {
    Pix* made = pix;
    pixDestroy(&made);
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  // Adobe's CMYK files store the inks inverted.
  const bool inverted = cmyk && info.saw_Adobe_marker;
  const bool one_channel = grey || info.jpeg_color_space == JCS_GRAYSCALE;
  info.out_color_space = cmyk ? JCS_CMYK : one_channel ? JCS_GRAYSCALE : JCS_RGB;
  const unsigned longer = std::max(info.image_width, info.image_height);
  unsigned reduction = 1;
  while (least_long_side > 0 && reduction < 8 && longer / (reduction * 2) >= static_cast<unsigned>(least_long_side)) {
    reduction *= 2;
  }
  info.scale_num = 1;
  info.scale_denom = reduction;
  jpeg_start_decompress(&info);

  const int width = static_cast<int>(info.output_width);
  const int height = static_cast<int>(info.output_height);
  pix = pixCreate(width, height, one_channel ? 8 : 32);
  if (!pix) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  row.resize(static_cast<std::size_t>(width) * info.output_components);
  const int words = pixGetWpl(pix);
  l_uint32* line = pixGetData(pix);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    if (cmyk) {
      for (int x = 0; x < width; ++x) {
        const JSAMPLE* p = &row[static_cast<std::size_t>(x) * 4];
        const int k = inverted ? p[3] : 255 - p[3];
        int rgb[3];
        for (int c = 0; c < 3; ++c) rgb[c] = (inverted ? p[c] : 255 - p[c]) * k / 255;
        if (one_channel) {
          SET_DATA_BYTE(line, x, (rgb[0] * 77 + rgb[1] * 150 + rgb[2] * 29) >> 8);
        } else {
          composeRGBPixel(rgb[0], rgb[1], rgb[2], line + x);
        }
      }
    } else if (one_channel) {
      for (int x = 0; x < width; ++x) SET_DATA_BYTE(line, x, row[static_cast<std::size_t>(x)]);
    } else {
      for (int x = 0; x < width; ++x) {
        const JSAMPLE* p = &row[static_cast<std::size_t>(x) * 3];
        composeRGBPixel(p[0], p[1], p[2], line + x);
      }
    }
    line += words;
  }
  jpeg_finish_decompress(&info);
  const int x_res = info.density_unit == 1 ? info.X_density : 0;
  const int y_res = info.density_unit == 1 ? info.Y_density : 0;
  jpeg_destroy_decompress(&info);
  Pix* made = pix;
  if (x_res > 0 && y_res > 0) pixSetResolution(made, x_res / static_cast<int>(reduction), y_res / static_cast<int>(reduction));
  return made;
}

}  // namespace

bool looks_like_jpeg(std::string_view bytes) { return bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF"; }

PixHandle decode_jpeg(std::string_view bytes, bool grey, int least_long_side) {
  std::vector<JSAMPLE> row;
  return PixHandle(decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), grey,
                          least_long_side, row));
}

}  // namespace quillora::scanner::orient
