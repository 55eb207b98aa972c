// Where `scanimage` is looked for. The environment is set here, in a process of its own that
// starts no thread.

#include <gtest/gtest.h>

#include <cstdlib>

#include "scanner/sane/sane.hpp"

namespace quillora::scanner::sane {
namespace {

using Paths = std::vector<std::filesystem::path>;

TEST(Candidates, TheChosenProgramThenHomeThenTheUsualFolders) {
  ::setenv("QUILLORA_SCANIMAGE", "/somewhere/my scanimage", 1);
  ::setenv("HOME", "/home/teacher", 1);
  EXPECT_EQ(candidates(), (Paths{"/somewhere/my scanimage", "/home/teacher/.local/sane/bin/scanimage",
                                 "/opt/homebrew/bin/scanimage", "/usr/local/bin/scanimage", "/usr/bin/scanimage"}));

  ::unsetenv("QUILLORA_SCANIMAGE");
  ::unsetenv("HOME");
  EXPECT_EQ(candidates(), (Paths{"/opt/homebrew/bin/scanimage", "/usr/local/bin/scanimage", "/usr/bin/scanimage"}));

  // Set but empty is still a candidate (and never a regular file).
  ::setenv("QUILLORA_SCANIMAGE", "", 1);
  EXPECT_EQ(candidates().front(), std::filesystem::path(""));
}

TEST(Find, AChosenFolderIsPassedOverForTheNextCandidate) {
  ::setenv("QUILLORA_SCANIMAGE", "/usr", 1);
  ::setenv("HOME", "/nonexistent-home", 1);
  auto found = find();
  auto expected = first_regular({"/opt/homebrew/bin/scanimage", "/usr/local/bin/scanimage", "/usr/bin/scanimage"});
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace quillora::scanner::sane
