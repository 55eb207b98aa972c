#include "shell/scratch_folders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace quillora::shell {
namespace {

// Removal is tried this often: a writer (a scan's, a render's) may still add a file while the
// folder goes.
constexpr int kRemovalTries = 5;

struct Kept {
  std::mutex mutex;
  std::vector<std::filesystem::path> folders;
};

Kept& kept() {
  static Kept* all = new Kept;  // never destroyed: the program's end still needs it
  return *all;
}

bool gone(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

void remove_folder(const std::filesystem::path& path) noexcept {
  for (int attempt = 0; attempt < kRemovalTries; ++attempt) {
    std::error_code error;
    try {
      std::filesystem::remove_all(path, error);
    } catch (...) {
      continue;  // out of memory on the way: try again
    }
    if (!error || gone(path)) return;
  }
}

}  // namespace

void keep_for_removal(const std::filesystem::path& folder) {
  auto& all = kept();
  std::lock_guard lock(all.mutex);
  // Folders that their owners removed by themselves are forgotten here, so the list stays short.
  std::erase_if(all.folders, gone);
  all.folders.push_back(folder);
}

void remove_scratch_folder(const std::filesystem::path& folder) noexcept {
  remove_folder(folder);
  try {
    auto& all = kept();
    std::lock_guard lock(all.mutex);
    std::erase(all.folders, folder);
  } catch (...) {
    // Still listed: the program's end tries once more, and finds it gone.
  }
}

void remove_scratch_folders() noexcept {
  std::vector<std::filesystem::path> folders;
  try {
    auto& all = kept();
    std::lock_guard lock(all.mutex);
    folders.swap(all.folders);
  } catch (...) {
    return;
  }
  for (const auto& folder : folders) remove_folder(folder);
}

}  // namespace quillora::shell
