#pragma once
// Scratch folders for scans and page checks.

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "shell/result.hpp"

namespace quillora::scanner {

// The number of the next scratch folder of this process.
extern std::atomic<std::uint64_t> NEXT;

// The temporary folder: TMPDIR when set, otherwise /tmp.
std::filesystem::path temporary_folder();

// A new, empty folder "quillora-scan-{ms}-{n}" in the temporary folder, private to this user
// (mode 0700). An existing folder of that name is accepted only when it is a real directory
// owned by this user, so that nobody else can pre-create it and read the pages put in it.
// Fails with "Couldn't create a scan folder: {}".
Result<std::filesystem::path> scan_dir();

}  // namespace quillora::scanner
