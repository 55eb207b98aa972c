#pragma once
// A private place for one print's PDF on its way to the print server: a folder of its own
// (readable by this user only) in the temporary folder, removed with everything in it when the
// object goes, or at the program's end if it is still there (a print cut short when the
// window closed: shell::remove_scratch_folders).

#include <filesystem>
#include <optional>

namespace quillora::print {

class ScratchPdf {
 public:
  // A new empty folder; nothing when none can be made.
  static std::optional<ScratchPdf> create();

  ScratchPdf(ScratchPdf&& other) noexcept;
  ScratchPdf& operator=(ScratchPdf&& other) noexcept;
  ScratchPdf(const ScratchPdf&) = delete;
  ScratchPdf& operator=(const ScratchPdf&) = delete;
  ~ScratchPdf();

  // Where the PDF goes (it doesn't exist until something writes it).
  const std::filesystem::path& file() const { return file_; }

 private:
  explicit ScratchPdf(std::filesystem::path folder);
  void remove() noexcept;
  std::filesystem::path folder_;
  std::filesystem::path file_;
};

}  // namespace quillora::print
