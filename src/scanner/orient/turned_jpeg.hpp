#pragma once
// Writing a page turned by 180 degrees as a JPEG file, row by row.

#include "scanner/orient/raster.hpp"

namespace quillora::scanner::orient {

// A page's rows, top to bottom, as 8-bit samples: 1 a pixel for grey, 3 for colour.
class Rows {
 public:
  Rows(int width, int height, int components, Density density)
      : width(width), height(height), components(components), density(density) {}
  virtual ~Rows() = default;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  // The samples of row y, valid until the next call.
  virtual const unsigned char* row(int y) noexcept = 0;

  const int width;
  const int height;
  const int components;
  const Density density;
};

// Writes the page turned by 180 degrees (its last row first, each row from right to left) to
// the open file `fd` as a JPEG of quality `quality` (0 to 100) that records the page's
// resolution. False when the encoder or a write fails; nothing goes to standard error.
bool write_turned_jpeg(int fd, Rows& rows, int quality);

}  // namespace quillora::scanner::orient
