#include "scanner/orient/turn.hpp"

#include <malloc.h>

#include <cerrno>
#include <memory>
#include <new>
#include <vector>

#include "scanner/orient/files.hpp"
#include "scanner/orient/jpeg.hpp"
#include "scanner/orient/other_formats.hpp"
#include "scanner/orient/pix.hpp"
#include "scanner/orient/png.hpp"
#include "scanner/orient/turned_jpeg.hpp"
#include "shell/files.hpp"
#include "shell/text.hpp"

namespace quillora::scanner::orient {
namespace {

Failure cannot_turn(std::string_view reason) { return fail("Couldn't turn the page: " + std::string(reason)); }
// What the turning tool's failure says: it is what a page past the size the check reads, a
// failed encoder and a full disk end with.
Failure turn_failed() { return fail("Couldn't turn the page."); }

class RasterRows final : public Rows {
 public:
  explicit RasterRows(Raster raster)
      : Rows(raster.width, raster.height, raster.components, raster.density), raster_(std::move(raster)) {}
  const unsigned char* row(int y) noexcept override { return raster_.row(y); }

 private:
  Raster raster_;
};

// An image that Leptonica decoded, as 8-bit grey or colour rows.
class PixRows final : public Rows {
 public:
  PixRows(PixHandle pix, Density density)
      : Rows(pixGetWidth(pix.get()), pixGetHeight(pix.get()), pixGetDepth(pix.get()) == 8 ? 1 : 3, density),
        pix_(std::move(pix)), line_(static_cast<std::size_t>(width) * components) {}

  const unsigned char* row(int y) noexcept override {
    const l_uint32* line = pixGetData(pix_.get()) + static_cast<std::ptrdiff_t>(y) * pixGetWpl(pix_.get());
    for (int x = 0; x < width; ++x) {
      if (components == 1) {
        line_[static_cast<std::size_t>(x)] = static_cast<unsigned char>(GET_DATA_BYTE(line, x));
      } else {
        l_int32 red = 0, green = 0, blue = 0;
        extractRGBValues(line[x], &red, &green, &blue);
        unsigned char* to = &line_[static_cast<std::size_t>(x) * 3];
        to[0] = static_cast<unsigned char>(red);
        to[1] = static_cast<unsigned char>(green);
        to[2] = static_cast<unsigned char>(blue);
      }
    }
    return line_.data();
  }

 private:
  PixHandle pix_;
  std::vector<unsigned char> line_;
};

// The image in a form that the rows take: 8-bit grey or 32-bit colour, transparent parts on
// white paper.
PixHandle grey_or_colour(PixHandle pix) {
  if (pixGetColormap(pix.get())) {
    pix.reset(pixRemoveColormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC));
    if (!pix) return pix;
  }
  const int depth = pixGetDepth(pix.get());
  if (depth == 32 && pixGetSpp(pix.get()) == 4) {
    pix.reset(pixAlphaBlendUniform(pix.get(), 0xffffff00));
  } else if (depth != 8 && depth != 32) {
    pix.reset(pixConvertTo8(pix.get(), 0));
  }
  return pix;
}

Density density_of(Pix* pix) {
  Density density;
  if (pixGetXRes(pix) > 0 && pixGetYRes(pix) > 0) {
    density.unit = Density::Unit::per_inch;
    density.x = static_cast<unsigned>(pixGetXRes(pix));
    density.y = static_cast<unsigned>(pixGetYRes(pix));
  }
  return density;
}

// The whole page as rows, or why it can't be decoded.
struct Decoded {
  std::unique_ptr<Rows> rows;
  Unread unread = Unread::unreadable;
};

Decoded decode_whole(std::string_view bytes) {
  Decoded decoded;
  if (looks_like_jpeg(bytes) || looks_like_png(bytes)) {
    Decoding decoding = looks_like_jpeg(bytes) ? decode_jpeg(bytes, false) : decode_png(bytes, false);
    if (!decoding) {
      decoded.unread = decoding.unread;
      return decoded;
    }
    decoded.rows = std::make_unique<RasterRows>(std::move(decoding.raster));
    return decoded;
  }
  PixDecoding decoding = read_other_format(bytes);
  if (!decoding.pix) {
    decoded.unread = decoding.unread;
    return decoded;
  }
  const Density density = density_of(decoding.pix.get());
  PixHandle pix = grey_or_colour(std::move(decoding.pix));
  if (!pix) {
    decoded.unread = Unread::out_of_memory;
    return decoded;
  }
  decoded.rows = std::make_unique<PixRows>(std::move(pix), density);
  return decoded;
}

Result<std::string> turn_page(const std::filesystem::path& page, const std::filesystem::path& turned) {
  // 1. Read and decode the page whole; it may be of any format that the check reads.
  Decoded decoded;
  {
    std::string bytes;
    if (const int error = shell::read_whole_file(page, bytes)) return cannot_turn(shell::system_error_text(error));
    decoded = decode_whole(bytes);
  }
  if (!decoded.rows) {
    switch (decoded.unread) {
      case Unread::unreadable: return cannot_turn("The page is no image that can be read.");
      case Unread::too_large: return turn_failed();
      case Unread::out_of_memory: return cannot_turn(shell::system_error_text(ENOMEM));
    }
  }

  // 2. Write it turned, row by row.
  {
    shell::Descriptor file = create_new_file(turned);
    if (file.get() < 0) return turn_failed();
    if (!write_turned_jpeg(file.get(), *decoded.rows, kTurnedQuality) || file.close() != 0) return turn_failed();
  }

  // 3. The page's pixels (26 MB for a colour A4 page at 300 dpi) go back to the system now:
  //    freed memory otherwise stays with this thread's allocator arena, and three checks at
  //    once would hold three such arenas.
  decoded.rows.reset();
  malloc_trim(0);

  // 4. Read the written file whole.
  std::string written;
  if (const int error = shell::read_whole_file(turned, written)) return cannot_turn(shell::system_error_text(error));
  return written;
}

}  // namespace

Result<std::string> turn(const std::filesystem::path& page, const std::filesystem::path& turned) {
  silence_leptonica();
  try {
    return turn_page(page, turned);
  } catch (const std::bad_alloc&) {
    return cannot_turn(shell::system_error_text(ENOMEM));
  }
}

}  // namespace quillora::scanner::orient
