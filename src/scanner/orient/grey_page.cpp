#include "scanner/orient/grey_page.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#include "scanner/orient/jpeg.hpp"
#include "scanner/orient/other_formats.hpp"
#include "scanner/orient/png.hpp"

namespace quillora::scanner::orient {
namespace {

PixHandle pix_of_grey(const Raster& grey) {
  PixHandle pix(pixCreate(grey.width, grey.height, 8));
  if (!pix) return pix;
  // Leptonica keeps each 32-bit word's bytes in big-endian order: the rows go in as they are,
  // then every word is swapped at once.
  const int words = pixGetWpl(pix.get());
  for (int y = 0; y < grey.height; ++y) {
    std::memcpy(pixGetData(pix.get()) + static_cast<std::ptrdiff_t>(y) * words, grey.row(y),
                static_cast<std::size_t>(grey.width));
  }
  pixEndianByteSwap(pix.get());
  return pix;
}

PixHandle as_grey(PixHandle pix) {
  if (pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 4) {
    // Transparent parts are paper.
    pix.reset(pixAlphaBlendUniform(pix.get(), 0xffffff00));
    if (!pix) return pix;
  }
  if (pixGetDepth(pix.get()) == 32) {
    pix.reset(pixConvertRGBToLuminance(pix.get()));
  } else if (pixGetDepth(pix.get()) != 8 || pixGetColormap(pix.get())) {
    pix.reset(pixConvertTo8(pix.get(), 0));
  }
  return pix;
}

// Ink is this many grey levels darker than the paper (the page's median level): more than
// any paper's grain, less than any pen's or pencil's stroke.
constexpr std::size_t kInkBelowPaper = 64;
// A page with fewer pixels of ink holds fewer than a few characters, far too little to count
// as upside down.
constexpr double kLeastInk = 400;

}  // namespace

PixHandle grey_page(std::string_view bytes, int long_side, bool enlarge) {
  silence_leptonica();
  PixHandle pix;
  if (looks_like_jpeg(bytes) || looks_like_png(bytes)) {
    const auto decoding = looks_like_jpeg(bytes) ? decode_jpeg(bytes, true, long_side) : decode_png(bytes, true);
    if (!decoding) return pix;
    pix = pix_of_grey(decoding.raster);
  } else {
    pix = std::move(read_other_format(bytes).pix);
  }
  if (!pix) return pix;
  pix = as_grey(std::move(pix));
  if (!pix) return pix;

  const int longer = std::max(pixGetWidth(pix.get()), pixGetHeight(pix.get()));
  const double factor = static_cast<double>(long_side) / longer;
  if (factor < 0.95 || (enlarge && factor > 1.05)) {
    pix.reset(pixScale(pix.get(), static_cast<float>(factor), static_cast<float>(factor)));
  }
  return pix;
}

bool has_ink(Pix* grey) {
  constexpr int kSampling = 2;
  NUMA* histogram = pixGetGrayHistogram(grey, kSampling);
  if (!histogram) return true;
  std::array<double, 256> counts{};
  for (int level = 0; level < 256; ++level) {
    l_float32 count = 0;
    numaGetFValue(histogram, level, &count);
    counts[static_cast<std::size_t>(level)] = count;
  }
  numaDestroy(&histogram);

  const double total = std::accumulate(counts.begin(), counts.end(), 0.0);
  double darker = 0;
  std::size_t paper = 0;
  while (paper < 255 && (darker + counts[paper]) * 2 < total) darker += counts[paper++];
  const std::size_t ink_below = paper > kInkBelowPaper ? paper - kInkBelowPaper : 0;
  const double ink = std::accumulate(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(ink_below), 0.0);
  return ink * kSampling * kSampling >= kLeastInk;
}

}  // namespace quillora::scanner::orient
