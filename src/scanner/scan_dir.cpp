#include "scanner/scan_dir.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "shell/text.hpp"

namespace quillora::scanner {

std::atomic<std::uint64_t> NEXT{0};

std::filesystem::path temporary_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir && *tmpdir) return tmpdir;
  return "/tmp";
}

namespace {

// Removal is tried this often: a scan's writers may still add a file while the folder goes.
constexpr int kRemovalTries = 5;

std::string milliseconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return "0";
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

Failure folder_failure(int error_number) {
  return fail("Couldn't create a scan folder: " + shell::system_error_text(error_number));
}

// The scratch folders this process made and has not seen removed.
struct Made {
  std::mutex mutex;
  std::vector<std::filesystem::path> folders;
};

Made& made() {
  static Made* all = new Made;  // never destroyed: the program's end still needs it
  return *all;
}

bool gone(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

void remember(const std::filesystem::path& path) {
  auto& all = made();
  std::lock_guard lock(all.mutex);
  // Folders that their owners removed by themselves are forgotten here, so the list stays short.
  std::erase_if(all.folders, gone);
  all.folders.push_back(path);
}

void forget(const std::filesystem::path& path) {
  auto& all = made();
  std::lock_guard lock(all.mutex);
  std::erase(all.folders, path);
}

void remove_folder(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < kRemovalTries; ++attempt) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (!error || gone(path)) return;
  }
}

}  // namespace

Result<std::filesystem::path> scan_dir() {
  const std::string millis = milliseconds_since_epoch();  // the clock before the counter
  const std::uint64_t number = NEXT.fetch_add(1);
  const auto parent = temporary_folder();

  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return folder_failure(error.value());
  std::string name = (parent / ("quillora-scan-" + millis + "-" + std::to_string(number) + "-XXXXXX")).string();
  if (!::mkdtemp(name.data())) return folder_failure(errno);
  std::filesystem::path path(std::move(name));
  remember(path);
  return path;
}

void remove_scan_dir(const std::filesystem::path& path) {
  remove_folder(path);
  forget(path);
}

void remove_scan_dirs() {
  std::vector<std::filesystem::path> folders;
  {
    auto& all = made();
    std::lock_guard lock(all.mutex);
    folders.swap(all.folders);
  }
  for (const auto& folder : folders) remove_folder(folder);
}

}  // namespace quillora::scanner
