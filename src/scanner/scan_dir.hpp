#pragma once
// Scratch folders for scans and page checks: made here, each removed by its owner when done, and
// whatever is left of them removed when the program ends (shell::remove_scratch_folders).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <utility>

#include "shell/result.hpp"

namespace quillora::scanner {

// The number of the next scratch folder of this process.
extern std::atomic<std::uint64_t> NEXT;

// The temporary folder: TMPDIR when set, otherwise /tmp.
std::filesystem::path temporary_folder();

// A new, empty folder "quillora-scan-{ms}-{n}-{random}" in the temporary folder, private to this
// user (mode 0700). The random part makes the name unpredictable, and the folder is made
// exclusively, so nobody can put a folder of that name in its way or read the pages put in it.
// Fails with "Couldn't create a scan folder: {}".
Result<std::filesystem::path> scan_dir();

// Removes a scratch folder with everything in it; a failure is ignored.
void remove_scan_dir(const std::filesystem::path& path);

// A scratch folder that its owner holds: removed with everything in it when the owner lets go.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() { remove_scan_dir(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quillora::scanner
