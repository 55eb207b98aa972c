/*
 * Makes a private folder under the system temporary directory and registers it for removal at the
 * program's end. The object removes the folder when it is destroyed or assigned over. A move
 * passes the folder on by leaving the source's paths empty.
 */
#include "print/scratch_pdf.hpp"

#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "shell/scratch_folders.hpp"

namespace quillora::print {

std::optional<ScratchPdf> ScratchPdf::create() {
  std::error_code error;
  auto base = std::filesystem::temp_directory_path(error);  // TMPDIR, else /tmp
  if (error) return std::nullopt;
  // mkdtemp makes the folder with mode 0700.
  std::string pattern = (base / "quillora-print-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's path; on
  // failure nothing was created.
  if (!mkdtemp(pattern.data())) return std::nullopt;
  std::filesystem::path folder(std::move(pattern));
  try {
    shell::keep_for_removal(folder);
  } catch (...) {
    // When registration throws, the folder is removed at once, because nothing else would remove
    // it.
    std::filesystem::remove(folder, error);
    return std::nullopt;
  }
  return ScratchPdf(std::move(folder));
}

ScratchPdf::ScratchPdf(std::filesystem::path folder) : folder_(std::move(folder)), file_(folder_ / "print.pdf") {}

ScratchPdf::ScratchPdf(ScratchPdf&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), file_(std::exchange(other.file_, {})) {}

ScratchPdf& ScratchPdf::operator=(ScratchPdf&& other) noexcept {
  if (this != &other) {
    // The folder this object held is removed before it takes over the other's.
    remove();
    folder_ = std::exchange(other.folder_, {});
    file_ = std::exchange(other.file_, {});
  }
  return *this;
}

ScratchPdf::~ScratchPdf() { remove(); }

void ScratchPdf::remove() noexcept {
  // An empty folder_ marks a moved-from or already removed object, so each folder is removed once.
  if (folder_.empty()) return;
  shell::remove_scratch_folder(folder_);
  folder_.clear();
}

}  // namespace quillora::print
