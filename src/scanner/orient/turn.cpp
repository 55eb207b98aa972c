#include "scanner/orient/turn.hpp"

#include <malloc.h>

#include <cerrno>

#include "scanner/orient/files.hpp"
#include "scanner/orient/jpeg.hpp"
#include "scanner/orient/pix.hpp"
#include "scanner/orient/png.hpp"
#include "shell/text.hpp"

namespace quillora::scanner::orient {
namespace {

Failure cannot_turn(std::string_view reason) { return fail("Couldn't turn the page: " + std::string(reason)); }

// The image in a form that the JPEG encoder takes: 8-bit grey or 24-bit colour, transparent
// parts on white paper.
PixHandle for_jpeg(PixHandle pix) {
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

}  // namespace

Result<std::string> turn(const std::filesystem::path& page, const std::filesystem::path& turned) {
  silence_leptonica();
  std::string bytes;
  if (const int error = read_whole_file(page, bytes)) return cannot_turn(shell::system_error_text(error));

  PixHandle image;
  if (looks_like_jpeg(bytes)) {
    image = decode_jpeg(bytes, false);
  } else if (looks_like_png(bytes)) {
    image = decode_png(bytes, false);
  } else {
    image.reset(pixReadMem(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size()));
  }
  bytes = std::string();
  if (!image) return cannot_turn("The page is no image that can be read.");
  image = for_jpeg(std::move(image));
  if (!image) return cannot_turn(shell::system_error_text(ENOMEM));
  // In place: a colour A4 page at 300 dpi takes 35 MB, and three checks may turn at once.
  if (!pixRotate180(image.get(), image.get())) return cannot_turn(shell::system_error_text(ENOMEM));

  if (pixWriteJpeg(turned.c_str(), image.get(), kTurnedQuality, 0) != 0) return fail("Couldn't turn the page.");

  // The page's pixels (35 MB for a colour A4 page at 300 dpi) go back to the system now:
  // freed memory otherwise stays with this thread's allocator arena, and three checks at once
  // would hold three such arenas.
  image.reset();
  malloc_trim(0);
  std::string written;
  if (const int error = read_whole_file(turned, written)) return cannot_turn(shell::system_error_text(error));
  return written;
}

}  // namespace quillora::scanner::orient
