/*
 * Tests turn, which reads a page file whatever its format, writes it half turned as a JPEG to a
 * given path and answers the JPEG's bytes. marked_page draws a test page with a dark block in its
 * top-left quarter, and quarters measures the mean brightness of each quarter, so a half turn
 * shows as the block moving to the bottom-right. from_header opens a JPEG's header with libjpeg,
 * to compare its quantisation table with the one for kTurnedQuality and to read its JFIF
 * resolution. The tests cover formats, resolution, the size limit, transparency, a cut-short page
 * and the failure sentences.
 */
#include "scanner/orient/turn.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <leptonica/allheaders.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "crafted_images.hpp"
#include "fixtures.hpp"
#include "scanner/orient/pix.hpp"

namespace quillora::scanner::orient {
namespace {

class Turn : public testing::ScratchFolderTest {
 protected:
  // Turns the page stored as page.jpg (whatever its format) into turned.jpg.
  Result<std::string> turn_page(const std::string& page) {
    // Both files are removed first so that a turned.jpg left by the previous case can't be taken
    // for this one's, which matters where a refused page must leave none.
    std::filesystem::remove(folder_ / "page.jpg");
    std::filesystem::remove(turned_path());
    std::ofstream(folder_ / "page.jpg", std::ios::binary) << page;
    return turn(folder_ / "page.jpg", turned_path());
  }
  std::filesystem::path turned_path() const { return folder_ / "turned.jpg"; }
};

// A 64 x 48 page, white, with a dark block in its top-left quarter.
Pix* marked_page(int depth) {
  Pix* pix = pixCreate(64, 48, depth);
  pixSetAll(pix);  // white, or the colormap's last entry
  // The block spans x 4 to 23 and y 4 to 17, inside the 32 x 24 top-left quarter of the 64 x 48
  // page.
  Box* block = boxCreate(4, 4, 20, 14);
  if (depth == 1) {
    pixSetAll(pix);
    pixClearAll(pix);  // 1 bit: 0 is white
    // On 1-bit pages a set bit is black, so setting the block darkens it.
    pixSetInRect(pix, block);
  } else if (depth == 32) {
    // Leptonica keeps 32-bit pixels as red, green, blue and alpha from the highest byte down, so
    // this is white with the low byte zero.
    pixSetAllArbitrary(pix, 0xffffff00);
    pixClearInRect(pix, block);
  } else {
    // This is the brightest value of the depth: 15 for 4 bits, 255 for 8 and 0xffff for 16.
    // Clearing the block then makes it 0, black.
    pixSetAllArbitrary(pix, depth == 16 ? 0xffff : (1u << depth) - 1);
    pixClearInRect(pix, block);
  }
  boxDestroy(&block);
  return pix;
}

// The mean brightness (0 to 255) of each quarter of the image: top-left, top-right,
// bottom-left, bottom-right.
std::array<double, 4> quarters(Pix* image) {
  Pix* grey = pixConvertTo8(image, 0);
  // 32-bit pages are measured by their luminance instead of the generic conversion's result.
  if (pixGetDepth(image) == 32) {
    pixDestroy(&grey);
    grey = pixConvertRGBToLuminance(image);
  }
  const int w = pixGetWidth(grey), h = pixGetHeight(grey);
  std::array<double, 4> means{};
  for (int q = 0; q < 4; ++q) {
    // Quarter q sits at column q % 2 and row q / 2: on 64 x 48, q = 3 is the 32 x 24 box at (32,
    // 24).
    Box* box = boxCreate((q % 2) * w / 2, (q / 2) * h / 2, w / 2, h / 2);
    l_float32 mean = 0;
    Pix* part = pixClipRectangle(grey, box, nullptr);
    pixGetAverageMasked(part, nullptr, 0, 0, 1, L_MEAN_ABSVAL, &mean);
    means[static_cast<std::size_t>(q)] = mean;
    pixDestroy(&part);
    boxDestroy(&box);
  }
  pixDestroy(&grey);
  return means;
}

// What `read` takes from the JPEG file's header.
template <class Read>
auto from_header(const std::string& jpeg, Read read) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  // libjpeg's standard error handler ends the process on a fatal error. This helper is used only
  // on JPEG files that turn or make_jpeg produced.
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&info, TRUE);
  // `read` runs before jpeg_destroy_decompress because the tables and fields it copies belong to
  // `info` and are freed with it.
  auto taken = read(info);
  jpeg_destroy_decompress(&info);
  return taken;
}

// The first table of a JPEG file's luminance quantisation, and that of quality `quality`.
std::vector<unsigned> luminance_table(const std::string& jpeg) {
  return from_header(jpeg, [](const jpeg_decompress_struct& info) {
    return std::vector<unsigned>(info.quant_tbl_ptrs[0]->quantval, info.quant_tbl_ptrs[0]->quantval + DCTSIZE2);
  });
}
std::vector<unsigned> luminance_table(int quality) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  // With force_baseline TRUE, jpeg_set_quality scales the standard luminance table for `quality`
  // and limits its entries to 255. The result is the table a baseline encoder at that quality
  // would write.
  jpeg_set_quality(&info, quality, TRUE);
  std::vector<unsigned> table(info.quant_tbl_ptrs[0]->quantval, info.quant_tbl_ptrs[0]->quantval + DCTSIZE2);
  jpeg_destroy_compress(&info);
  return table;
}

TEST_F(Turn, EveryReadableFormatBecomesATurnedJpeg) {
  struct Case {
    const char* name;
    int depth;
    int format;
    bool colormap;
  };
  const Case cases[] = {
      {"page.png", 1, IFF_PNG, false},      {"grey.png", 8, IFF_PNG, false},
      {"grey4.png", 4, IFF_PNG, false},     {"grey16.png", 16, IFF_PNG, false},
      {"palette.png", 8, IFF_PNG, true},    {"colour.png", 32, IFF_PNG, false},
      {"page.tif", 1, IFF_TIFF_G4, false},  {"grey.tif", 8, IFF_TIFF_ZIP, false},
      {"colour.webp", 32, IFF_WEBP, false}, {"colour.jpg", 32, IFF_JFIF_JPEG, false},
  };
  for (const auto& c : cases) {
    Pix* page = marked_page(c.depth);
    if (c.colormap) {
      // Replaces the grey page with one of the same look stored through a colormap, so palette
      // PNGs are covered.
      Pix* mapped = pixConvertGrayToColormap(page);
      pixDestroy(&page);
      page = mapped;
    }
    // Every page is stored as page.jpg, whatever its format.
    const auto stored = folder_ / "page.jpg";
    ASSERT_EQ(pixWrite(stored.c_str(), page, c.format), 0) << c.name;
    pixDestroy(&page);
    const auto turned_path = folder_ / "turned.jpg";
    std::filesystem::remove(turned_path);

    // The file is named page.jpg whatever it holds, so turn must tell the format from the content.
    auto turned = turn(stored, turned_path);
    ASSERT_TRUE(turned.ok()) << c.name << ": " << turned.error();
    EXPECT_EQ(*turned, testing::file_bytes(turned_path)) << c.name;
    l_int32 format = 0;
    Pix* image = pixReadMem(reinterpret_cast<const l_uint8*>(turned->data()), turned->size());
    ASSERT_NE(image, nullptr) << c.name;
    findFileFormatBuffer(reinterpret_cast<const l_uint8*>(turned->data()), &format);
    EXPECT_EQ(format, IFF_JFIF_JPEG) << c.name;
    EXPECT_EQ(pixGetWidth(image), 64) << c.name;
    EXPECT_EQ(pixGetHeight(image), 48) << c.name;
    // The block is now in the bottom-right quarter: turned, not mirrored.
    const auto means = quarters(image);
    EXPECT_GT(means[0], 240) << c.name;
    EXPECT_GT(means[1], 240) << c.name;
    EXPECT_GT(means[2], 240) << c.name;
    // The block covers 280 of the quarter's 768 pixels, so the bottom-right quarter's mean is
    // about 488 / 768 x 255 = 162, under 200. A mirror would move the block to the top-right or
    // bottom-left instead.
    EXPECT_LT(means[3], 200) << c.name;
    pixDestroy(&image);
    // The turned JPEG is encoded with the luminance table of kTurnedQuality, whatever quality the
    // page had.
    EXPECT_EQ(luminance_table(*turned), luminance_table(kTurnedQuality)) << c.name;
  }
}

struct Jfif {
  bool found;
  int unit, x, y;
  bool operator==(const Jfif&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Jfif& j) {
  return out << (j.found ? "JFIF" : "no JFIF") << " unit " << j.unit << " " << j.x << " x " << j.y;
}

// The resolution that the JPEG file's JFIF header records.
Jfif jfif(const std::string& jpeg) {
  return from_header(jpeg, [](const jpeg_decompress_struct& info) {
    // density_unit 0 records only the pixels' shape, 1 means dots per inch and 2 dots per
    // centimetre.
    return Jfif{info.saw_JFIF_marker != 0, info.density_unit, info.X_density, info.Y_density};
  });
}

std::string leptonica_file(int depth, int format, int resolution) {
  Pix* page = marked_page(depth);
  // The resolution is written into the file's own header, such as PNG's pHYs or TIFF's resolution
  // tags.
  pixSetResolution(page, resolution, resolution);
  l_uint8* data = nullptr;
  std::size_t size = 0;
  pixWriteMem(&data, &size, page, format);
  pixDestroy(&page);
  std::string bytes(reinterpret_cast<const char*>(data), size);
  lept_free(data);
  return bytes;
}

TEST_F(Turn, ResolutionIsKept) {
  const auto jpeg = [](int unit, int x, int y) {
    testing::JpegMaking making;
    making.density_unit = unit;
    making.x_density = x;
    making.y_density = y;
    return testing::make_jpeg(making);
  };
  struct Case {
    const char* name;
    std::string page;
    Jfif turned;
  };
  // JPEG densities are kept as they are, units included, while resolutions from PNG and TIFF come
  // out in dots per inch.
  const Case cases[] = {
      {"JPEG in dots per inch", jpeg(1, 300, 300), {true, 1, 300, 300}},
      {"JPEG in dots per centimetre", jpeg(2, 118, 118), {true, 2, 118, 118}},
      {"JPEG with different x and y", jpeg(1, 200, 100), {true, 1, 200, 100}},
      {"JPEG with only the pixels' shape", jpeg(0, 2, 1), {true, 0, 2, 1}},
      // pHYs records 11811 pixels per metre.
      {"PNG with pHYs", leptonica_file(8, IFF_PNG, 300), {true, 1, 300, 300}},
      {"colour PNG with pHYs", leptonica_file(32, IFF_PNG, 150), {true, 1, 150, 150}},
      {"TIFF", leptonica_file(8, IFF_TIFF_ZIP, 200), {true, 1, 200, 200}},
  };
  for (const auto& c : cases) {
    auto turned = turn_page(c.page);
    ASSERT_TRUE(turned.ok()) << c.name << ": " << turned.error();
    EXPECT_EQ(jfif(testing::file_bytes(turned_path())), c.turned) << c.name;
  }
}

// The check reads no page past kMostPixels, and the turn refuses such a page as soon as its
// header is read, with the turning tool's sentence; a page the check reads turns.
TEST_F(Turn, PagesPastTheLimitAreRefusedPagesAtItTurn) {
  struct Case {
    const char* name;
    std::string page;
    bool turns;
  };
  const Case cases[] = {
      {"small JPEG declaring 65500 x 65500", testing::declaring(testing::make_jpeg({}), 65500, 65500), false},
      {"JPEG declaring 20000 x 28300", testing::declaring(testing::make_jpeg({}), 20000, 28300), false},
      {"PNG declaring 40000 x 40000", testing::blank_png(40000, 40000, 1), false},
      {"TIFF declaring 65294 x 2312", testing::tiff_declaring(65294, 2312), false},
      {"JPEG declaring 6000 x 6000", testing::declaring(testing::make_jpeg({}), 6000, 6000), true},
  };
  for (const auto& c : cases) {
    auto turned = turn_page(c.page);
    if (c.turns) {
      ASSERT_TRUE(turned.ok()) << c.name << ": " << turned.error();
      PixHandle image(pixReadMem(reinterpret_cast<const l_uint8*>(turned->data()), turned->size()));
      ASSERT_TRUE(image) << c.name;
      EXPECT_EQ(pixGetWidth(image.get()), 6000) << c.name;
    } else {
      ASSERT_FALSE(turned.ok()) << c.name;
      EXPECT_EQ(turned.error(), "Couldn't turn the page.") << c.name;
      EXPECT_FALSE(std::filesystem::exists(turned_path())) << c.name;
    }
  }
}

TEST_F(Turn, TransparentPartsBecomeWhitePaper) {
  Pix* page = marked_page(32);
  pixSetSpp(page, 4);
  Pix* alpha = pixCreate(64, 48, 8);  // wholly transparent, so the whole page is paper
  // The alpha channel is all zero, so every pixel is transparent. A turned page whose quarters all
  // read over 240 shows that transparent parts are laid on white rather than left black.
  pixSetRGBComponent(page, alpha, L_ALPHA_CHANNEL);
  pixDestroy(&alpha);
  pixSetAllArbitrary(page, 0x00000000);  // black where transparent
  const auto stored = folder_ / "page.jpg";
  ASSERT_EQ(pixWrite(stored.c_str(), page, IFF_PNG), 0);
  pixDestroy(&page);
  auto turned = turn(stored, folder_ / "turned.jpg");
  ASSERT_TRUE(turned.ok()) << turned.error();
  Pix* image = pixReadMem(reinterpret_cast<const l_uint8*>(turned->data()), turned->size());
  ASSERT_NE(image, nullptr);
  for (double mean : quarters(image)) EXPECT_GT(mean, 240);
  pixDestroy(&image);
}

TEST_F(Turn, TurnsAFixtureBack) {
  // The upside-down test page, turned, matches the upright one.
  auto turned = turn(testing::orient_fixture("sheet-down.jpg"), folder_ / "turned.jpg");
  ASSERT_TRUE(turned.ok()) << turned.error();
  Pix* back = pixReadMem(reinterpret_cast<const l_uint8*>(turned->data()), turned->size());
  Pix* upright = pixRead(testing::orient_fixture("sheet-up.jpg").c_str());
  ASSERT_NE(back, nullptr);
  ASSERT_NE(upright, nullptr);
  l_float32 difference = 0;
  // This is the absolute pixel difference between the turned page and the upright fixture. A mean
  // under 4 grey levels allows for JPEG recompression.
  Pix* delta = pixAbsDifference(back, upright);
  ASSERT_NE(delta, nullptr);
  pixGetAverageMasked(delta, nullptr, 0, 0, 1, L_MEAN_ABSVAL, &difference);
  EXPECT_LT(difference, 4.0);  // JPEG noise only
  for (Pix** p : {&back, &upright, &delta}) pixDestroy(p);
}

TEST_F(Turn, PageCutShortIsTurnedAsFarAsItGoes) {
  const std::string sheet = testing::file_bytes(testing::orient_fixture("sheet-down.jpg"));
  const auto page = folder_ / "page.jpg";
  // Only the first three quarters of the file are kept, yet the turn still answers a page of the
  // whole sheet's size.
  std::ofstream(page, std::ios::binary) << sheet.substr(0, sheet.size() * 3 / 4);
  Pix* whole = pixRead(testing::orient_fixture("sheet-down.jpg").c_str());
  ASSERT_NE(whole, nullptr);
  auto turned = turn(page, folder_ / "turned.jpg");
  ASSERT_TRUE(turned.ok()) << turned.error();
  Pix* image = pixReadMem(reinterpret_cast<const l_uint8*>(turned->data()), turned->size());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(pixGetWidth(image), pixGetWidth(whole));
  EXPECT_EQ(pixGetHeight(image), pixGetHeight(whole));
  for (Pix** p : {&image, &whole}) pixDestroy(p);
}

TEST_F(Turn, Failures) {
  std::ofstream(folder_ / "words.jpg") << "no image here";
  std::ofstream(folder_ / "cut.png", std::ios::binary)
      << testing::file_bytes(testing::orient_fixture("essay-down.png")).substr(0, 2000);
  std::ofstream(folder_ / "head.jpg", std::ios::binary)
      << testing::file_bytes(testing::orient_fixture("sheet-down.jpg")).substr(0, 20);
  // A readable page for the last case, where only the folder of the output is missing.
  std::filesystem::copy_file(testing::orient_fixture("sheet-down.jpg"), folder_ / "page.jpg");
  struct Case {
    std::filesystem::path page;
    std::filesystem::path turned;
    const char* sentence;
  };
  // Errors from the file system pass on the system's message and number. Content that can't be
  // decoded, including a cut-short PNG or a 20-byte JPEG head, gives one fixed sentence. An output
  // path whose folder doesn't exist gives the bare sentence.
  const Case cases[] = {
      {folder_ / "missing.jpg", folder_ / "turned.jpg",
       "Couldn't turn the page: No such file or directory (os error 2)"},
      {folder_, folder_ / "turned.jpg", "Couldn't turn the page: Is a directory (os error 21)"},
      {folder_ / "words.jpg", folder_ / "turned.jpg",
       "Couldn't turn the page: The page is no image that can be read."},
      {folder_ / "cut.png", folder_ / "turned.jpg",
       "Couldn't turn the page: The page is no image that can be read."},
      {folder_ / "head.jpg", folder_ / "turned.jpg",
       "Couldn't turn the page: The page is no image that can be read."},
      {folder_ / "page.jpg", folder_ / "gone" / "turned.jpg", "Couldn't turn the page."},
  };
  for (const auto& c : cases) {
    auto turned = turn(c.page, c.turned);
    ASSERT_FALSE(turned.ok()) << c.page;
    EXPECT_EQ(turned.error(), c.sentence) << c.page;
  }
}

}  // namespace
}  // namespace quillora::scanner::orient
