#pragma once
// The environment of the scanner tests that run `scanimage`, set up once per test process before
// any thread starts (setting the environment later would race with threads that read it).
//
// - SANE_CONFIG_DIR: when not set (a test run on its own rather than by scripts/test), a private
//   configuration is made from the fixture's files in scripts/fixtures/sane, enabling only SANE's
//   test scanner.
// - QUILLORA_SCANIMAGE: /usr/bin/scanimage when not set.
// - TMPDIR: a private folder, so that the scratch folders left by a scan can be seen.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quillora::testing {

// The private temporary folder (TMPDIR) of this test process.
std::filesystem::path scratch_root();

// The entries left in scratch_root(), after waiting up to `limit` for them to go (a page
// conversion that outlives a failed scan may still hold the scan's folder for a moment).
std::vector<std::string> leftover_scratch(std::chrono::milliseconds limit = std::chrono::seconds(10));

// The child processes of this process (running or not yet reaped).
std::vector<int> children();

}  // namespace quillora::testing
