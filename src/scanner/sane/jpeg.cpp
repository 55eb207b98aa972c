// Converting a scanned TIFF page into a JPEG of quality 88, in process, row by row.
//
// 8-bit grey and RGB pages (what scanners give for grey and colour scans) go one scan line at a
// time from libtiff into libjpeg. Every other kind of page (1-bit lineart, 16-bit, palette,
// separate planes, tiles) goes through libtiff's RGBA reader in bands of rows.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
#include "shell/text.hpp"

namespace quillora::scanner::sane {

namespace {

constexpr int kQuality = 88;
constexpr std::uint32_t kBandRows = 64;

// ---- Reading the page

// Keeps libtiff's first error message for one page instead of printing it.
int keep_error(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
  auto* first = static_cast<std::string*>(user_data);
  if (!first->empty()) return 1;
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  *first = module && *module ? std::string(module) + ": " + text : std::string(text);
  return 1;
}
int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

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

class ScanlineSource final : public RowSource {
 public:
  ScanlineSource(TIFF* tif, std::size_t bytes) : tif_(tif), buffer_(bytes) {}
  JSAMPROW row(std::uint32_t y) override {
    if (TIFFReadScanline(tif_, buffer_.data(), y, 0) < 0) return nullptr;
    return buffer_.data();
  }

 private:
  TIFF* tif_;
  std::vector<JSAMPLE> buffer_;
};

class RgbaSource final : public RowSource {
 public:
  RgbaSource(TIFFRGBAImage& image, std::uint32_t width, std::uint32_t height, int components)
      : image_(image), width_(width), height_(height), components_(components),
        band_(static_cast<std::size_t>(width) * kBandRows), row_(static_cast<std::size_t>(width) * components) {}

  JSAMPROW row(std::uint32_t y) override {
    if (y < band_start_ || y >= band_start_ + band_rows_) {
      band_start_ = y;
      band_rows_ = std::min(kBandRows, height_ - y);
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
  std::uint32_t width_, height_;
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

[[noreturn]] void jump_out(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void no_message(j_common_ptr) {}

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

Failure unreadable(std::string_view why) { return fail("Couldn't convert a scanned page: " + std::string(why)); }

// Writes the JPEG file; on failure removes what it wrote itself, so a broken page never leaves
// a JPEG behind.
Result<Done> convert(const std::filesystem::path& page, const std::filesystem::path& jpeg) {
  // Opened first for the system's description of why a page can't be read.
  if (int fd = ::open(page.c_str(), O_RDONLY | O_CLOEXEC); fd < 0) {
    return unreadable(shell::system_error_text(errno));
  } else {
    ::close(fd);
  }
  std::string first_error;
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_error, &first_error);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore_warning, nullptr);
  TiffHandle tif(TIFFOpenExt(page.c_str(), "rm", options.get()));
  if (!tif) return unreadable(first_error.empty() ? "not a TIFF image" : first_error);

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
  if (width == 0 || height == 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
    return unreadable("the page has no usable image size (" + std::to_string(width) + " x " + std::to_string(height) + ")");
  }

  const bool scanlines = bits == 8 && planar == PLANARCONFIG_CONTIG && format == SAMPLEFORMAT_UINT &&
                         orientation == ORIENTATION_TOPLEFT && !TIFFIsTiled(tif.get()) && has_photometric &&
                         ((samples == 1 && photometric == PHOTOMETRIC_MINISBLACK) ||
                          (samples == 3 && photometric == PHOTOMETRIC_RGB));

  std::unique_ptr<RowSource> rows;
  TIFFRGBAImage image{};
  bool image_begun = false;
  int components = 3;
  if (scanlines) {
    components = samples;
    const auto line_bytes = static_cast<std::size_t>(TIFFScanlineSize64(tif.get()));
    if (line_bytes < static_cast<std::size_t>(width) * samples) return unreadable(first_error);
    rows = std::make_unique<ScanlineSource>(tif.get(), line_bytes);
  } else {
    char reason[1024] = "";
    if (!TIFFRGBAImageOK(tif.get(), reason) || !TIFFRGBAImageBegin(&image, tif.get(), 0, reason)) {
      return unreadable(reason);
    }
    image_begun = true;
    image.req_orientation = ORIENTATION_TOPLEFT;
    const bool grey = samples == 1 && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
    components = grey ? 1 : 3;
    rows = std::make_unique<RgbaSource>(image, width, height, components);
  }
  struct ImageEnd {
    TIFFRGBAImage* image;
    ~ImageEnd() {
      if (image) TIFFRGBAImageEnd(image);
    }
  } image_end{image_begun ? &image : nullptr};

  std::FILE* out = std::fopen(jpeg.c_str(), "wbx");
  if (!out) return fail("Couldn't convert a scanned page.");
  Encoded encoded = encode(out, *rows, width, height, components);
  const bool closed = std::fclose(out) == 0;
  if (encoded == Encoded::done && closed) return Done{};
  std::error_code ignored;
  std::filesystem::remove(jpeg, ignored);
  if (encoded == Encoded::unreadable_row) return unreadable(first_error.empty() ? "a row of the page can't be read" : first_error);
  return fail("Couldn't convert a scanned page.");
}

Result<std::string> read_whole(const std::filesystem::path& path) {
  auto failed = [](int error) { return fail("Couldn't read a scanned page: " + shell::system_error_text(error)); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return failed(error);
  }
  // Sized once from the file's length, then grown only if the file grew.
  std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return failed(error);
    }
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  bytes.resize(filled);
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
