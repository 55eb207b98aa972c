// Converting a scanned TIFF page into a JPEG of quality 88, in process, row by row.
//
// Grey and RGB pages of 1, 8 or 16 bits in strips (what scanners write) go one scan line at a
// time from libtiff into libjpeg, each line read once. Every other kind of page (palette,
// separate planes, tiles, other colour spaces) goes through libtiff's RGBA reader in bands of
// whole strips or tiles, so that each strip or tile is decoded once too.
//
// A page file is small but may declare a page of any size, and some TIFF codecs expand a few
// bytes into gigabytes: the work is bounded by the page's pixels, by the largest single block of
// memory libtiff may take, and by the size of an RGBA band. A page past them isn't converted.

#include <cstdarg>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

// clang-format off
#include <jpeglib.h>
#include <tiffio.h>
// clang-format on

#include "scanner/sane/sane.hpp"
#include "shell/files.hpp"
#include "shell/text.hpp"

namespace quillora::scanner::sane {

namespace {

constexpr int kQuality = 88;
constexpr const char* kCouldNotConvert = "Couldn't convert a scanned page.";

// The most pixels of a page: 100 million, an A3 sheet at 600 dpi with room to spare (the
// application scans at 300 dpi or less).
constexpr std::uint64_t kMostPixels = 100'000'000;
// The largest block of memory libtiff may take for one page at once (a decoded strip, say).
constexpr tmsize_t kMostTiffBlock = 64 << 20;
// The largest RGBA band of the fallback reader; its rows are one strip's or one tile's.
constexpr std::uint64_t kMostBandBytes = 64 << 20;

// ---- Reading the page

// libtiff's messages are not shown: a page that can't be read fails with one sentence. Called
// from C, so nothing here may throw.
int ignore_message(TIFF*, void*, const char*, const char*, va_list) noexcept { return 1; }

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// One page's rows, top to bottom, as 8-bit grey or RGB samples.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // The row y (asked in order), or null when the page cannot be decoded.
  virtual JSAMPROW row(std::uint32_t y) = 0;
};

// How the samples of a page in strips are laid out, as far as the line reader cares.
struct Samples {
  std::uint16_t bits;     // 1, 8 or 16
  std::uint16_t samples;  // 1 (grey) or 3 (RGB)
  bool inverted;          // grey with 0 for white
};

// Reads the page one scan line at a time (in order, so that each strip is decoded once) and
// gives 8-bit samples.
class ScanlineSource final : public RowSource {
 public:
  ScanlineSource(TIFF* tif, std::uint32_t width, Samples layout, std::size_t line_bytes)
      : tif_(tif), width_(width), layout_(layout), line_(line_bytes),
        row_(layout.bits == 8 && !layout.inverted ? 0 : static_cast<std::size_t>(width) * layout.samples) {}
  JSAMPROW row(std::uint32_t y) override {
    if (TIFFReadScanline(tif_, line_.data(), y, 0) < 0) return nullptr;
    if (row_.empty()) return line_.data();
    const std::size_t count = static_cast<std::size_t>(width_) * layout_.samples;
    const JSAMPLE flip = layout_.inverted ? 255 : 0;
    if (layout_.bits == 1) {
      for (std::size_t i = 0; i < count; ++i) {
        row_[i] = static_cast<JSAMPLE>(((line_[i / 8] >> (7 - i % 8)) & 1 ? 255 : 0) ^ flip);
      }
    } else if (layout_.bits == 8) {
      for (std::size_t i = 0; i < count; ++i) row_[i] = static_cast<JSAMPLE>(line_[i] ^ flip);
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t wide = 0;  // in the machine's byte order: libtiff has swapped it
        std::memcpy(&wide, line_.data() + 2 * i, sizeof wide);
        row_[i] = static_cast<JSAMPLE>(((wide * 255u + 32767u) / 65535u) ^ flip);
      }
    }
    return row_.data();
  }

 private:
  TIFF* tif_;
  std::uint32_t width_;
  Samples layout_;
  std::vector<JSAMPLE> line_;  // as read
  std::vector<JSAMPLE> row_;   // converted; empty when the line is used as it is
};

class RgbaSource final : public RowSource {
 public:
  RgbaSource(TIFFRGBAImage& image, std::uint32_t width, std::uint32_t height, std::uint32_t band_rows, int components)
      : image_(image), width_(width), height_(height), band_height_(band_rows), components_(components),
        band_(static_cast<std::size_t>(width) * band_rows), row_(static_cast<std::size_t>(width) * components) {}

  JSAMPROW row(std::uint32_t y) override {
    if (y < band_start_ || y >= band_start_ + band_rows_) {
      band_start_ = y;
      band_rows_ = std::min(band_height_, height_ - y);
      image_.row_offset = static_cast<int>(y);
      image_.col_offset = 0;
      if (!TIFFRGBAImageGet(&image_, band_.data(), width_, band_rows_)) return nullptr;
    }
    const std::uint32_t* pixels = band_.data() + static_cast<std::size_t>(y - band_start_) * width_;
    for (std::uint32_t x = 0; x < width_; ++x) {
      const std::uint32_t p = pixels[x];
      if (components_ == 1) {
        row_[x] = static_cast<JSAMPLE>(TIFFGetR(p));
      } else {
        row_[3 * x] = static_cast<JSAMPLE>(TIFFGetR(p));
        row_[3 * x + 1] = static_cast<JSAMPLE>(TIFFGetG(p));
        row_[3 * x + 2] = static_cast<JSAMPLE>(TIFFGetB(p));
      }
    }
    return row_.data();
  }

 private:
  TIFFRGBAImage& image_;
  std::uint32_t width_, height_, band_height_;
  int components_;
  std::vector<std::uint32_t> band_;
  std::vector<JSAMPLE> row_;
  std::uint32_t band_start_ = 0, band_rows_ = 0;
};

// ---- Writing the JPEG

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg calls these from C: they leave by longjmp, never by an exception.
[[noreturn]] void jump_out(j_common_ptr info) noexcept {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
void no_message(j_common_ptr) noexcept {}

enum class Encoded { done, unreadable_row, failed };

// Only trivially destructible objects live here: libjpeg leaves through longjmp.
Encoded encode(std::FILE* out, RowSource& rows, std::uint32_t width, std::uint32_t height, int components) {
  jpeg_compress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jump_out;
  error.manager.output_message = no_message;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    return Encoded::failed;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, out);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kQuality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = rows.row(info.next_scanline);
    if (!row) {
      jpeg_destroy_compress(&info);
      return Encoded::unreadable_row;
    }
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return Encoded::done;
}

// ---- One page

Failure not_converted() { return fail(kCouldNotConvert); }

// The rows of one band of the fallback reader: those of one strip or one tile (at least one).
std::uint32_t band_rows(TIFF* tif) {
  std::uint32_t rows = 0;
  if (TIFFIsTiled(tif)) {
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &rows);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
  }
  return std::max<std::uint32_t>(rows, 1);
}

// Writes the JPEG file; on failure removes what it wrote itself, so a broken page never leaves
// a JPEG behind.
Result<Done> convert(const std::filesystem::path& page, const std::filesystem::path& jpeg) {
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!options) return not_converted();
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), ignore_message, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore_message, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMostTiffBlock);
  TiffHandle tif(TIFFOpenExt(page.c_str(), "rm", options.get()));
  if (!tif) return not_converted();

  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 0, samples = 0, photometric = 0, planar = 0, format = 0, orientation = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  const bool has_photometric = TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) == 1;
  if (width == 0 || height == 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION ||
      std::uint64_t{width} * height > kMostPixels) {
    return not_converted();
  }

  const bool grey = samples == 1 && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
  const bool scanlines = (bits == 1 || bits == 8 || bits == 16) && planar == PLANARCONFIG_CONTIG &&
                         format == SAMPLEFORMAT_UINT && orientation == ORIENTATION_TOPLEFT &&
                         !TIFFIsTiled(tif.get()) && has_photometric &&
                         (grey || (samples == 3 && photometric == PHOTOMETRIC_RGB));

  std::unique_ptr<RowSource> rows;
  TIFFRGBAImage image{};
  bool image_begun = false;
  int components = 3;
  if (scanlines) {
    components = samples;
    const Samples layout{bits, samples, photometric == PHOTOMETRIC_MINISWHITE};
    const auto line_bytes = static_cast<std::size_t>(TIFFScanlineSize64(tif.get()));
    if (line_bytes < (static_cast<std::size_t>(width) * samples * bits + 7) / 8) return not_converted();
    rows = std::make_unique<ScanlineSource>(tif.get(), width, layout, line_bytes);
  } else {
    const std::uint32_t band = std::min(band_rows(tif.get()), height);
    if (std::uint64_t{width} * band * 4 > kMostBandBytes) return not_converted();
    char reason[1024] = "";
    if (!TIFFRGBAImageOK(tif.get(), reason) || !TIFFRGBAImageBegin(&image, tif.get(), 0, reason)) {
      return not_converted();
    }
    image_begun = true;
    image.req_orientation = ORIENTATION_TOPLEFT;
    components = grey ? 1 : 3;
    rows = std::make_unique<RgbaSource>(image, width, height, band, components);
  }
  struct ImageEnd {
    TIFFRGBAImage* image;
    ~ImageEnd() {
      if (image) TIFFRGBAImageEnd(image);
    }
  } image_end{image_begun ? &image : nullptr};

  std::FILE* out = std::fopen(jpeg.c_str(), "wbx");
  if (!out) return not_converted();
  Encoded encoded = encode(out, *rows, width, height, components);
  const bool closed = std::fclose(out) == 0;
  if (encoded == Encoded::done && closed) return Done{};
  std::error_code ignored;
  std::filesystem::remove(jpeg, ignored);
  return not_converted();
}

Result<std::string> read_whole(const std::filesystem::path& path) {
  std::string bytes;
  if (const int error = shell::read_whole_file(path, bytes)) {
    return fail("Couldn't read a scanned page: " + shell::system_error_text(error));
  }
  return bytes;
}

}  // namespace

Result<std::string> to_jpeg(const std::filesystem::path& page) {
  auto jpeg = page;
  jpeg.replace_extension("jpg");
  Result<std::string> outcome = [&]() -> Result<std::string> {
    auto converted = convert(page, jpeg);
    if (!converted) return converted.failure();
    auto bytes = read_whole(jpeg);
    if (!bytes) return bytes;
    std::error_code ignored;
    std::filesystem::remove(jpeg, ignored);
    return bytes;
  }();
  std::error_code ignored;
  std::filesystem::remove(page, ignored);
  return outcome;
}

}  // namespace quillora::scanner::sane
