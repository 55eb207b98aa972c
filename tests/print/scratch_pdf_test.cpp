// The private PDF of a print on its way to the print server: a folder of this user's alone,
// gone when its owner lets go, and gone at the program's end if its owner never did.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "print/scratch_pdf.hpp"
#include "shell/scratch_folders.hpp"

namespace quillora::print {
namespace {

namespace fs = std::filesystem;

struct ScratchPdfTest : ::testing::Test {
  fs::path tmp;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillora-scratch-pdf-test.XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    tmp = pattern;
    setenv("TMPDIR", tmp.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    fs::remove_all(tmp);
  }
};

TEST_F(ScratchPdfTest, APrivateFolderGoneWhenLetGo) {
  fs::path folder;
  {
    auto scratch = ScratchPdf::create();
    ASSERT_TRUE(scratch);
    folder = scratch->file().parent_path();
    EXPECT_EQ(folder.parent_path(), tmp);
    EXPECT_TRUE(folder.filename().string().starts_with("quillora-print-"));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::ofstream(scratch->file()) << "%PDF-1.4\n";
  }
  EXPECT_FALSE(fs::exists(folder));
}

// A print cut short (the window closed while the server had the job) never lets go of its PDF:
// the program's end removes it.
TEST_F(ScratchPdfTest, APdfStillHeldGoesAtTheProgramsEnd) {
  auto made = ScratchPdf::create();
  ASSERT_TRUE(made);
  auto held = std::make_unique<ScratchPdf>(std::move(*made));
  std::ofstream(held->file()) << "%PDF-1.4\n";
  const auto folder = held->file().parent_path();
  shell::remove_scratch_folders();
  EXPECT_FALSE(fs::exists(folder));
  held.reset();  // its owner letting go later does no harm
  EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
}  // namespace quillora::print
