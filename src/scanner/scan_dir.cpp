#include "scanner/scan_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "shell/text.hpp"

namespace quillora::scanner {

std::atomic<std::uint64_t> NEXT{0};

std::filesystem::path temporary_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir && *tmpdir) return tmpdir;
  return "/tmp";
}

namespace {

std::string milliseconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return "0";
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

Failure folder_failure(int error_number) {
  return fail("Couldn't create a scan folder: " + shell::system_error_text(error_number));
}

}  // namespace

Result<std::filesystem::path> scan_dir() {
  const std::string millis = milliseconds_since_epoch();  // the clock before the counter
  const std::uint64_t number = NEXT.fetch_add(1);
  const auto path = temporary_folder() / ("quillora-scan-" + millis + "-" + std::to_string(number));

  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return folder_failure(error.value());
  if (::mkdir(path.c_str(), 0700) != 0) {
    const int made_error = errno;
    if (made_error != EEXIST) return folder_failure(made_error);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return folder_failure(errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return folder_failure(EEXIST);
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return folder_failure(errno);
  }
  return path;
}

}  // namespace quillora::scanner
