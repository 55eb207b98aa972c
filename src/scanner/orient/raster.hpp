#pragma once
// A decoded page image as rows of 8-bit samples, and the limits on what the page check decodes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace quillora::scanner::orient {

// The most pixels (width times height) of a page that the check reads and turns: an A4 or US
// Letter page at 600 dots per inch fits (34.8 and 33.7 million), an A3 page up to 400. A larger
// image counts as one that can't be read, so that a small file declaring a huge page (a few
// hundred bytes can declare 65000 x 65000 pixels) costs no more time and memory than a real
// page: decoding and turning hold at most a few bytes per pixel.
inline constexpr std::uint64_t kMostPixels = 36'000'000;

// True when an image of this size is one the check reads.
inline bool within_reach(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width * height <= kMostPixels;
}

// The resolution that an image file records.
struct Density {
  // per_inch and per_centimetre give dots per unit; aspect gives only the pixels' shape.
  enum class Unit { none, aspect, per_inch, per_centimetre } unit = Unit::none;
  unsigned x = 0;
  unsigned y = 0;
};

struct FreeSamples {
  void operator()(unsigned char* samples) const { std::free(samples); }
};

// Rows top to bottom, each `width * components` samples without padding: 1 component for
// grey, 3 for red, green and blue.
struct Raster {
  int width = 0;
  int height = 0;
  int components = 0;
  std::unique_ptr<unsigned char[], FreeSamples> samples;
  Density density;

  const unsigned char* row(int y) const {
    return samples.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * components;
  }
};

// Why an image was not decoded.
enum class Unread { unreadable, too_large, out_of_memory };

// A decoded raster, or why there is none.
struct Decoding {
  Raster raster;
  Unread unread = Unread::unreadable;  // when there is no raster
  explicit operator bool() const { return raster.samples != nullptr; }
};

}  // namespace quillora::scanner::orient
