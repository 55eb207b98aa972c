/*
 * Creates private, uniquely named scratch folders for scans under the temporary folder, and
 * registers each with the shell so that any left over are removed when the program ends. A name
 * joins wall-clock milliseconds, a process-wide counter and mkdtemp's random suffix.
 */
#include "scanner/scan_dir.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "shell/scratch_folders.hpp"
#include "shell/text.hpp"

namespace quillora::scanner {

// fetch_add gives each call its own number, even across threads.
std::atomic<std::uint64_t> NEXT{0};

std::filesystem::path temporary_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  if (tmpdir && *tmpdir) return tmpdir;
  return "/tmp";
}

namespace {

std::string milliseconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock before the epoch gives "0" instead of a negative number.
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
  const auto parent = temporary_folder();

  std::error_code error;
  // TMPDIR may name a folder that doesn't exist yet; a folder that already exists is no error.
  std::filesystem::create_directories(parent, error);
  if (error) return folder_failure(error.value());
  std::string name = (parent / ("quillora-scan-" + millis + "-" + std::to_string(number) + "-XXXXXX")).string();
  // mkdtemp fills in "XXXXXX" in place, which is why the string's own writable buffer is passed;
  // on failure errno gives the reason.
  if (!::mkdtemp(name.data())) return folder_failure(errno);
  std::filesystem::path path(std::move(name));
  // Registering the folder means it is still removed at exit if its owner never removes it.
  shell::keep_for_removal(path);
  return path;
}

void remove_scan_dir(const std::filesystem::path& path) { shell::remove_scratch_folder(path); }

}  // namespace quillora::scanner
