#pragma once
// The shell's native file dialogs. Both block the calling thread until the user answers, so
// they are called from a blocking worker thread, never from the main thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillora::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FolderDialog {
  std::string title;
};

struct SaveDialog {
  std::string title;
  std::string proposed_name;
  std::vector<FileFilter> filters;
  // How the caller changes the chosen path before it writes there (for example forcing an
  // extension); none: not at all. Replacing a file is confirmed for the path written to.
  std::function<std::filesystem::path(std::filesystem::path)> final_path;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen folder; nothing when the user cancelled or the choice is no local path.
  virtual std::optional<std::filesystem::path> pick_folder(const FolderDialog& dialog) = 0;
  // The chosen file; nothing when the user cancelled or the choice is no local path.
  virtual std::optional<std::filesystem::path> save_file(const SaveDialog& dialog) = 0;
};

}  // namespace quillora::shell
