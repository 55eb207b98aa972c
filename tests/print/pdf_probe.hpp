#pragma once
// What a PDF holds, read with poppler's tools: page size, page count, text, where ink lies on a
// page, and the colour at a point of a page.

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace quillora::print::testing {

// The standard output of a shell command line.
inline std::string capture(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
  }
  return output;
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// "Page size: W x H pts" of pdfinfo, as W and H rounded to whole points.
inline std::pair<long, long> page_size(const std::filesystem::path& pdf) {
  const auto info = capture("pdfinfo " + quoted(pdf) + " 2>/dev/null");
  auto at = info.find("Page size:");
  if (at == std::string::npos) return {0, 0};
  double width = 0, height = 0;
  std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &width, &height);
  return {std::lround(width), std::lround(height)};
}

inline int page_count(const std::filesystem::path& pdf) {
  const auto info = capture("pdfinfo " + quoted(pdf) + " 2>/dev/null");
  auto at = info.find("Pages:");
  int pages = 0;
  if (at != std::string::npos) std::sscanf(info.c_str() + at, "Pages: %d", &pages);
  return pages;
}

inline std::string text_of(const std::filesystem::path& pdf) {
  return capture("pdftotext " + quoted(pdf) + " - 2>/dev/null");
}

// The distance in millimetres from each edge of the page to the nearest ink (a pixel darker
// than mid grey at 0.2 mm per pixel); all -1 for a blank page.
struct Ink {
  double top = -1, right = -1, bottom = -1, left = -1;
};

inline Ink ink_of(const std::filesystem::path& pdf, int page = 1) {
  constexpr int kDpi = 127;  // 0.2 mm per pixel
  const auto root = pdf.string() + ".page";
  const auto number = std::to_string(page);
  capture("pdftoppm -r " + std::to_string(kDpi) + " -gray -singlefile -f " + number + " -l " + number + " " +
          quoted(pdf) + " '" + root + "' 2>/dev/null");
  std::ifstream in(root + ".pgm", std::ios::binary);
  std::string magic;
  int width = 0, height = 0, depth = 0;
  in >> magic >> width >> height >> depth;
  in.get();
  Ink ink;
  if (magic != "P5" || width <= 0 || height <= 0) return ink;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
  in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  int min_x = width, min_y = height, max_x = -1, max_y = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (pixels[static_cast<std::size_t>(y) * width + x] >= 128) continue;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
  }
  std::filesystem::remove(root + ".pgm");
  if (max_x < 0) return ink;
  const double mm = 25.4 / kDpi;
  return Ink{min_y * mm, (width - 1 - max_x) * mm, (height - 1 - max_y) * mm, min_x * mm};
}

// A page rendered in colour at one pixel per point (72 per inch).
class Raster {
 public:
  explicit Raster(const std::filesystem::path& pdf, int page = 1) {
    const auto root = pdf.string() + ".colour";
    const auto number = std::to_string(page);
    capture("pdftoppm -r 72 -singlefile -f " + number + " -l " + number + " " + quoted(pdf) + " '" + root +
            "' 2>/dev/null");
    std::ifstream in(root + ".ppm", std::ios::binary);
    std::string magic;
    int depth = 0;
    in >> magic >> width_ >> height_ >> depth;
    in.get();
    if (magic != "P6" || width_ <= 0 || height_ <= 0) width_ = height_ = 0;
    pixels_.resize(static_cast<std::size_t>(width_) * height_ * 3);
    in.read(reinterpret_cast<char*>(pixels_.data()), static_cast<std::streamsize>(pixels_.size()));
    std::filesystem::remove(root + ".ppm");
  }

  // Red, green and blue at the point (x, y) from the top left, in points; -1s off the page.
  std::array<int, 3> at(double x, double y) const {
    const int column = static_cast<int>(x), row = static_cast<int>(y);
    if (column < 0 || row < 0 || column >= width_ || row >= height_) return {-1, -1, -1};
    const auto* pixel = &pixels_[(static_cast<std::size_t>(row) * width_ + column) * 3];
    return {pixel[0], pixel[1], pixel[2]};
  }

 private:
  int width_ = 0, height_ = 0;
  std::vector<unsigned char> pixels_;
};

}  // namespace quillora::print::testing
