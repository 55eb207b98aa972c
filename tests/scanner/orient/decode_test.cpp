#include <gtest/gtest.h>

#include <string>

#include "crafted_images.hpp"
#include "scanner/orient/jpeg.hpp"
#include "scanner/orient/other_formats.hpp"
#include "scanner/orient/png.hpp"

namespace quillora::scanner::orient {
namespace {

using testing::blank_png;
using testing::declaring;
using testing::make_jpeg;
using testing::tiff_declaring;

// How the check reads a page (grey, reduced) and how the turn reads it (whole).
Unread unread_for_check(const std::string& bytes) {
  if (looks_like_jpeg(bytes)) return decode_jpeg(bytes, true, 1754).unread;
  if (looks_like_png(bytes)) return decode_png(bytes, true).unread;
  return read_other_format(bytes).unread;
}
Unread unread_for_turn(const std::string& bytes) {
  if (looks_like_jpeg(bytes)) return decode_jpeg(bytes, false).unread;
  if (looks_like_png(bytes)) return decode_png(bytes, false).unread;
  return read_other_format(bytes).unread;
}

// A small file can declare a huge page; such a page is refused from its header, before any
// pixel is decoded, so that it costs no time or memory.
TEST(Decode, PagesPastTheLimitAreRefusedFromTheirHeader) {
  testing::JpegMaking colour;
  colour.components = 3;
  testing::JpegMaking progressive = colour;
  progressive.progressive = true;
  testing::JpegMaking many_scans = colour;
  many_scans.scan_per_coefficient = true;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"JPEG declaring 65500 x 65500", declaring(make_jpeg({}), 65500, 65500)},
      {"JPEG declaring 20000 x 28300", declaring(make_jpeg({}), 20000, 28300)},
      {"JPEG declaring one row more than the limit", declaring(make_jpeg({}), 6000, 6001)},
      // Within the pixels, but its coefficients would take 216 MB until the last scan.
      {"progressive colour JPEG declaring 6000 x 6000", declaring(make_jpeg(progressive), 6000, 6000)},
      {"JPEG of 190 scans", make_jpeg(many_scans)},
      {"PNG declaring 40000 x 40000", blank_png(40000, 40000, 1)},
      {"PNG declaring one row more than the limit", blank_png(6000, 6001, 1)},
      {"TIFF declaring 65294 x 2312", tiff_declaring(65294, 2312)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unread_for_check(c.bytes), Unread::too_large) << c.name;
    EXPECT_EQ(unread_for_turn(c.bytes), Unread::too_large) << c.name;
  }
}

TEST(Decode, PagesAtTheLimitAreRead) {
  // The JPEG holds the data of 16 x 16 pixels; the rest of the page decodes as if cut short.
  const std::string jpeg = declaring(make_jpeg({}), 6000, 6000);
  const auto reduced = decode_jpeg(jpeg, true, 1754);
  ASSERT_TRUE(reduced);
  EXPECT_EQ(reduced.raster.width, 3000);
  EXPECT_EQ(reduced.raster.height, 3000);
  const auto whole = decode_jpeg(jpeg, false);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole.raster.width, 6000);
  EXPECT_EQ(whole.raster.components, 1);

  const auto png = decode_png(blank_png(6000, 6000, 6000), false);
  ASSERT_TRUE(png);
  EXPECT_EQ(png.raster.width, 6000);
  EXPECT_EQ(png.raster.height, 6000);

  const auto tiff = read_other_format(tiff_declaring(4, 4));
  ASSERT_TRUE(tiff.pix);
  EXPECT_EQ(pixGetWidth(tiff.pix.get()), 4);
}

// Leptonica would decode every frame of a GIF even to learn its size.
TEST(Decode, GifIsNotRead) {
  Pix* page = pixCreate(4, 4, 8);
  l_uint8* data = nullptr;
  std::size_t size = 0;
  ASSERT_EQ(pixWriteMem(&data, &size, page, IFF_GIF), 0);
  pixDestroy(&page);
  const std::string gif(reinterpret_cast<const char*>(data), size);
  lept_free(data);
  PixHandle readable(pixReadMem(reinterpret_cast<const l_uint8*>(gif.data()), gif.size()));
  ASSERT_TRUE(readable);  // Leptonica reads it
  EXPECT_FALSE(read_other_format(gif).pix);
}

}  // namespace
}  // namespace quillora::scanner::orient
