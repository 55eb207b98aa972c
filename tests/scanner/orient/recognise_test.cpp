/*
 * Checks upside_down against the committed fixtures, whose expected answers are in kFixtures. It
 * also tests a page spliced from the upright and upside-down sheets, whose recognised pieces are
 * counted against the thresholds from decision.hpp. Unreadable paths must answer false and write
 * nothing to standard error, and several threads may run checks at once.
 */
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include "fixtures.hpp"
#include "scanner/orient/decision.hpp"
#include "scanner/orient/recognise.hpp"
#include "scanner/orient/upside_down.hpp"
#include "shell/text.hpp"

namespace quillora::scanner::orient {
namespace {

using testing::orient_fixture;

struct Fixture {
  const char* name;
  bool upside_down;
};

// Sideways and blank pages answer false: only a page that reads upside down counts.
const Fixture kFixtures[] = {
    {"sheet-up.jpg", false},         {"sheet-down.jpg", true},     {"sheet-down-tilted.jpg", true},
    {"sheet-sideways.jpg", false},   {"essay-up.jpg", false},      {"essay-down.png", true},
    {"picture-up.jpg", false},       {"picture-down.jpg", true},   {"blank.jpg", false},
};

TEST(UpsideDown, EveryFixtureDecidedRight) {
  for (const auto& f : kFixtures) {
    EXPECT_EQ(upside_down(orient_fixture(f.name)), f.upside_down) << f.name;
  }
}

class Mixed : public testing::ScratchFolderTest {};

// The upside-down sheet with its middle rows taken from the upright sheet: orientation detection
// still finds the page upside down, so only a second reading finds the upright text, which is
// more than half the flipped text.
TEST_F(Mixed, UprightTextOnAPageThatReadsUpsideDownCounts) {
  Pix* down = pixRead(orient_fixture("sheet-down.jpg").c_str());
  Pix* up = pixRead(orient_fixture("sheet-up.jpg").c_str());
  ASSERT_NE(down, nullptr);
  ASSERT_NE(up, nullptr);
  const int width = pixGetWidth(down);
  const int height = pixGetHeight(down);
  // Copies the band from 30% to 70% of the height from the upright sheet onto the same rows of the
  // upside-down one: for a height of 1000, rows 300 to 699.
  pixRasterop(down, 0, height * 3 / 10, width, height * 4 / 10, PIX_SRC, up, 0, height * 3 / 10);
  const auto page = folder_ / "mixed.png";
  ASSERT_EQ(pixWrite(page.c_str(), down, IFF_PNG), 0);
  pixDestroy(&down);
  pixDestroy(&up);

  const auto pieces = recognise(page);
  ASSERT_TRUE(pieces.has_value());
  std::uint64_t flipped = 0;
  std::uint64_t upright = 0;
  // A piece whose top-left corner lies right of its top-right corner runs right to left, as text
  // turned half round does. Lengths are counted in UTF-16 units.
  for (const auto& piece : *pieces) (piece.top_left_x > piece.top_right_x ? flipped : upright) += shell::utf16_length(piece.text);
  EXPECT_GE(flipped, kLeastFlipped);
  // The flipped text is enough to count, yet the upright text times kFlippedTimesUpright outweighs
  // it, so the page must not be called upside down.
  EXPECT_GT(upright * kFlippedTimesUpright, flipped);
  EXPECT_FALSE(upside_down(page));
}

class Unreadable : public testing::ScratchFolderTest {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

TEST_F(Unreadable, AnswersFalse) {
  const std::string sheet = testing::file_bytes(orient_fixture("sheet-down.jpg"));
  // Words, an empty file, 200 bytes of a JPEG, a path that doesn't exist and a folder: each must
  // answer false rather than fail.
  const std::filesystem::path paths[] = {
      write("page.jpg", "this is no image at all, only some words of text"),
      write("empty.jpg", ""),
      write("cut.jpg", sheet.substr(0, 200)),
      folder_ / "missing.jpg",
      folder_,
  };
  for (const auto& path : paths) EXPECT_FALSE(upside_down(path)) << path;
}

// The host writes no log: neither Tesseract nor Leptonica may write to standard error.
TEST_F(Unreadable, NothingOnStandardError) {
  testing::StandardErrorCatch standard_error(folder_ / "stderr");
  (void)upside_down(write("page.jpg", "no image"));
  (void)upside_down(write("page.png", "\x89PNG\r\n\x1a\n broken"));
  const std::string sheet = testing::file_bytes(orient_fixture("sheet-down.jpg"));
  (void)upside_down(write("cut.jpg", sheet.substr(0, sheet.size() / 2)));  // libjpeg warns
  (void)upside_down(write("head.jpg", sheet.substr(0, 300)));               // libjpeg fails
  const std::string png = testing::file_bytes(orient_fixture("essay-down.png"));
  (void)upside_down(write("cut.png", png.substr(0, png.size() / 2)));       // libpng fails
  (void)upside_down(orient_fixture("blank.jpg"));    // too few characters to find an orientation
  (void)upside_down(orient_fixture("picture-up.jpg"));
  EXPECT_EQ(standard_error.written(), "");
}

// Several checks run at once on threads of their own, each several times.
TEST(UpsideDown, ChecksAtOnce) {
  const Fixture pages[] = {{"sheet-down.jpg", true}, {"essay-down.png", true}, {"sheet-up.jpg", false}};
  std::vector<std::future<std::vector<bool>>> runs;
  for (const auto& page : pages) {
    runs.push_back(std::async(std::launch::async, [path = orient_fixture(page.name)] {
      std::vector<bool> answers;
      // Each thread checks its page twice in a row while the other threads run, and both answers
      // must match the expected one.
      for (int i = 0; i < 2; ++i) answers.push_back(upside_down(path));
      return answers;
    }));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].get(), std::vector<bool>(2, pages[i].upside_down)) << pages[i].name;
  }
}

}  // namespace
}  // namespace quillora::scanner::orient
