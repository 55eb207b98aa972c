#pragma once
// Reading JPEG files in tests: size, components and samples.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::testing {

struct Picture {
  int width = 0;
  int height = 0;
  int components = 0;
  int luma_quant0 = 0;  // the first step of the luminance quantisation table (quality)
  std::vector<std::uint8_t> samples;  // rows top to bottom, `components` samples a pixel
  int at(int x, int y, int c = 0) const { return samples[(static_cast<std::size_t>(y) * width + x) * components + c]; }
};

// The decoded picture, or nothing when the bytes are not a whole JPEG.
std::optional<Picture> decode_jpeg(std::string_view bytes);

}  // namespace quillora::testing
