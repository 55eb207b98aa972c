// TIFF pages to JPEG: pages made here with libtiff in every layout a scanner may write, pages
// written by SANE's test scanner, and broken pages.

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "scanner/sane/jpeg_check.hpp"
#include "scanner/sane/sane.hpp"
#include "scanner/sane/squeezed_page.hpp"
#include "scanner/sane_env.hpp"
#include "shell/process.hpp"
#include "shell/runtime.hpp"

namespace quillora::scanner::sane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::decode_jpeg;

// One TIFF layout for write_page: sample width in bits, samples per pixel, photometric
// interpretation and planar configuration, plus how many components the converted JPEG must carry.
// write_page fills samples only for 1, 8 and 16 bits; any other width leaves every row zero.
struct Layout {
  const char* name;
  std::uint16_t bits;
  std::uint16_t samples;
  std::uint16_t photometric;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  // 1 for grey and line art, 3 for colour; the bright quadrants are checked for red only when this
  // is 3.
  int components;  // of the JPEG
};

// A page of the layout whose top-left quadrant is black and the rest bright (pure red in
// colour), so that a flip, a mirror, an inversion or swapped channels all show.
void write_page(const fs::path& path, const Layout& layout, std::uint32_t width, std::uint32_t height) {
  // An ASSERT in this void helper returns only from write_page, not from the test, so the caller
  // goes on to convert whatever was written and fails there as well.
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.planar);
  // Strips of 16 rows: the 150-row page of the layout test spans ten strips (150 / 16 rounded up),
  // and the 300×200 page of the broken-page test spans thirteen.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16u);
  // Largest sample value: 1 for 1-bit, 255 for 8-bit, 65535 for 16-bit pages.
  const std::uint32_t max = (1u << layout.bits) - 1;
  // In min-is-white pages a zero sample is white, so levels are flipped to keep the same picture.
  const bool inverted = layout.photometric == PHOTOMETRIC_MINISWHITE;
  // Level of one channel at (x, y). On the 203×150 page the dark quadrant is x < 101 and y < 75;
  // everywhere else channel 0 gets max and the other channels get 0.
  auto sample = [&](std::uint32_t x, std::uint32_t y, int channel) -> std::uint32_t {
    const bool dark = x < width / 2 && y < height / 2;
    std::uint32_t level = dark ? 0 : (channel == 0 ? max : 0);
    // A single-sample page has no red channel, so bright means full level whatever the channel.
    if (layout.samples == 1) level = dark ? 0 : max;
    // Example: a dark pixel of a 1-bit min-is-white page has level 0 and is stored as 1 - 0 = 1, a
    // set bit, which reads as black in that interpretation.
    return inverted ? max - level : level;
  };
  // Read after the fields above, because the size follows from them; with separate planes it is
  // the size of one plane's row, one sample per pixel.
  const tmsize_t line_bytes = TIFFScanlineSize(tif);
  std::vector<std::uint8_t> line(static_cast<std::size_t>(line_bytes));
  // Separate planes are written one whole plane after the other, each row tagged with its plane
  // index; contiguous pages take a single pass.
  const int planes = layout.planar == PLANARCONFIG_SEPARATE ? layout.samples : 1;
  for (int plane = 0; plane < planes; ++plane) {
    for (std::uint32_t y = 0; y < height; ++y) {
      // Cleared for every row because 1-bit samples are only ORed in, so bits of the previous row
      // would otherwise survive.
      std::fill(line.begin(), line.end(), 0);
      const int per_pixel = layout.planar == PLANARCONFIG_SEPARATE ? 1 : layout.samples;
      for (std::uint32_t x = 0; x < width; ++x) {
        for (int s = 0; s < per_pixel; ++s) {
          // The channel is the plane in a separate layout and the sample slot in a contiguous one.
          const int channel = layout.planar == PLANARCONFIG_SEPARATE ? plane : s;
          const std::uint32_t value = sample(x, y, channel);
          // Sample index within the row. For 1-bit pages it is a bit index, packed eight to a byte
          // with the first sample in the high bit; x = 10 gives byte 1 and mask 0x80 >> 2 = 0x20.
          const std::size_t index = static_cast<std::size_t>(x) * per_pixel + s;
          if (layout.bits == 8) {
            line[index] = static_cast<std::uint8_t>(value);
          } else if (layout.bits == 16) {
            // 16-bit samples go in as host-order values, which is what TIFFWriteScanline takes.
            reinterpret_cast<std::uint16_t*>(line.data())[index] = static_cast<std::uint16_t>(value);
          } else if (layout.bits == 1 && value) {
            line[index / 8] |= static_cast<std::uint8_t>(0x80u >> (index % 8));
          }
        }
      }
      // TIFFWriteScanline returns 1 on success; within each plane the rows go out in increasing
      // order.
      ASSERT_EQ(TIFFWriteScanline(tif, line.data(), y, static_cast<std::uint16_t>(plane)), 1);
    }
  }
  // TIFFClose writes the directory, so the page is complete only once this has run.
  TIFFClose(tif);
}

// Each test gets a folder under the scratch root named after the test, so left() sees only what
// that test's conversions left behind; TearDown removes the folder whatever the outcome.
class ToJpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::scratch_root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // What is left in the folder.
  std::vector<std::string> left() const {
    // Names are sorted so that comparisons with expected lists do not depend on the directory
    // iteration order.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path folder_;
};

// Samples are read at (20, 20) in the dark quadrant and at (180, 20), (20, 130) and (180, 130) in
// the bright ones, on a page whose dark quadrant ends at x 101 and y 75.
TEST_F(ToJpeg, EveryLayoutBecomesAnUprightJpegOfQuality88) {
  const Layout layouts[] = {
      {"grey 8-bit", 8, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, 1},
      {"colour 8-bit", 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, 3},
      {"lineart 1-bit", 1, 1, PHOTOMETRIC_MINISWHITE, PLANARCONFIG_CONTIG, 1},
      {"lineart 1-bit min-is-black", 1, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, 1},
      {"grey 8-bit min-is-white", 8, 1, PHOTOMETRIC_MINISWHITE, PLANARCONFIG_CONTIG, 1},
      {"grey 16-bit", 16, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, 1},
      {"colour 16-bit", 16, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, 3},
      {"colour 8-bit in planes", 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, 3},
  };
  // 150 rows: more than one band of the fallback, the quadrant edge inside a band.
  const std::uint32_t width = 203, height = 150;
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    // One name serves every layout, because each successful conversion must remove its page before
    // the next write.
    const auto page = folder_ / "page-0001.tif";
    write_page(page, layout, width, height);
    auto bytes = to_jpeg(page);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_TRUE(left().empty()) << "both files are removed";
    auto picture = decode_jpeg(*bytes);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, static_cast<int>(width));
    EXPECT_EQ(picture->height, static_cast<int>(height));
    ASSERT_EQ(picture->components, layout.components);
    EXPECT_EQ(picture->luma_quant0, 4) << "quality 88 scales the first luminance step 16 to 4";
    EXPECT_LT(picture->at(20, 20), 40);  // top left: dark
    for (auto [x, y] : {std::pair{180, 20}, {20, 130}, {180, 130}}) {
      EXPECT_GT(picture->at(x, y), 200) << x << "," << y;
      // Colour pages must be red where they are bright: green and blue have to stay low, which
      // catches swapped channels.
      if (layout.components == 3) {
        EXPECT_LT(picture->at(x, y, 1), 60);
        EXPECT_LT(picture->at(x, y, 2), 60);
      }
    }
  }
}

// Every cause of failure, including a page that was never written, must give the same sentence and
// leave the folder empty.
TEST_F(ToJpeg, BrokenPagesFailWithOneSentenceAndNeverLeaveAJpeg) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"missing", [](const fs::path&) {}},
      {"not a TIFF", [](const fs::path& p) { std::ofstream(p) << "P6 not a tiff\n"; }},
      {"empty", [](const fs::path& p) { std::ofstream{p}; }},
      {"image data cut short",
       [](const fs::path& p) {
         // Cutting the file to half its size drops part of what libtiff wrote, so the page cannot
         // be read whole.
         write_page(p, {"colour", 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, 3}, 300, 200);
         fs::resize_file(p, fs::file_size(p) / 2);
       }},
      // A few hundred bytes declaring a page past the size a page may have.
      {"a page of 151 million pixels",
       [](const fs::path& p) { ASSERT_TRUE(testing::write_squeezed_page(p, 65294, 2312, 16, 3, COMPRESSION_ZSTD)); }},
      {"a page wider than a JPEG can be",
       [](const fs::path& p) { ASSERT_TRUE(testing::write_squeezed_page(p, 65536, 8, 8, 1, COMPRESSION_ADOBE_DEFLATE)); }},
  };
  // An ASSERT inside make only leaves that lambda, so to_jpeg still runs on whatever was written,
  // and left() is checked for every case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = folder_ / "page-0002.tif";
    c.make(page);
    auto bytes = to_jpeg(page);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "Couldn't convert a scanned page.");
    EXPECT_TRUE(left().empty()) << "the page is removed and no JPEG is left";
  }
}

// Pages squeezed by a codec that a scanner might use, within the size a page may have: each
// strip decoded once, whichever reader the layout takes.
TEST_F(ToJpeg, SqueezedPagesInOneStripAreConverted) {
  struct Case {
    const char* name;
    std::uint16_t bits, samples, compression;
    int components;
  } cases[] = {
      {"lineart in fax coding", 1, 1, COMPRESSION_CCITTFAX4, 1},
      {"16-bit colour in zstd", 16, 3, COMPRESSION_ZSTD, 3},
      {"8-bit grey in deflate", 8, 1, COMPRESSION_ADOBE_DEFLATE, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = folder_ / "page-0004.tif";
    // Each case is a single-strip page with the given sample width, sample count and codec;
    // write_squeezed_page reports failure as false.
    ASSERT_TRUE(testing::write_squeezed_page(page, 2480, 3508, c.bits, c.samples, c.compression));
    auto bytes = to_jpeg(page);
    ASSERT_TRUE(bytes) << bytes.error();
    auto picture = decode_jpeg(*bytes);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 2480);
    EXPECT_EQ(picture->height, 3508);
    EXPECT_EQ(picture->components, c.components);
    EXPECT_TRUE(left().empty());
  }
}

// A directory with the JPEG's name makes writing the JPEG fail. The TIFF must still be removed,
// while the directory is left alone.
TEST_F(ToJpeg, AJpegThatCannotBeWrittenFailsWithTheEncodingSentence) {
  const auto page = folder_ / "page-0003.tif";
  write_page(page, {"grey", 8, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, 1}, 40, 40);
  fs::create_directory(folder_ / "page-0003.jpg");  // the JPEG's name is taken
  auto bytes = to_jpeg(page);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "Couldn't convert a scanned page.");
  EXPECT_EQ(left(), std::vector<std::string>{"page-0003.jpg"}) << "the page is removed, the folder in the way kept";
}

// Pages written by SANE's test scanner: what the conversion meets in practice.
TEST_F(ToJpeg, PagesOfTheTestScanner) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int components;  // 0: the page is broken
  } cases[] = {
      {"colour", {"--mode", "Color"}, 3},
      {"grey", {"--mode", "Gray"}, 1},
      {"lineart", {"--mode", "Gray", "--depth", "1"}, 1},
      {"colour 16-bit", {"--mode", "Color", "--depth", "16"}, 3},
      {"header only", {"--read-return-value", "SANE_STATUS_EOF"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = folder_ / "page-0001.tif";
    // scanimage is run directly on device test:0 at 50 dpi, so pages stay small; each case's
    // options follow the fixed ones.
    std::vector<std::string> args{"/usr/bin/scanimage", "-d", "test:0", "--resolution", "50", "--format=tiff",
                                  "-o", page.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto scanned = shell::block_on(shell::capture("/usr/bin/scanimage", args, 60s));
    ASSERT_TRUE(scanned && scanned->has_value()) << "scanimage did not finish";
    // When no page file exists, scanimage's error output is printed to explain why.
    ASSERT_TRUE(fs::exists(page)) << (*scanned)->err;
    auto bytes = to_jpeg(page);
    // The header-only page exists but holds no image data, so the conversion must fail with the
    // common sentence.
    if (c.components == 0) {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error(), "Couldn't convert a scanned page.");
    } else {
      ASSERT_TRUE(bytes) << bytes.error();
      auto picture = decode_jpeg(*bytes);
      ASSERT_TRUE(picture);
      EXPECT_EQ(picture->components, c.components);
      EXPECT_EQ(picture->width, 413);  // 210 mm at 50 dpi
    }
    // Whether it succeeds or fails, the conversion must remove the page before the next case
    // writes the same name.
    EXPECT_TRUE(left().empty());
  }
}

}  // namespace
}  // namespace quillora::scanner::sane
