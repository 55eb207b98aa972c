#pragma once
// The private scratch folders of this process (scanned pages, a print's PDF): each is removed
// by its owner when done, and whatever is left of them when the program ends, so that work cut
// short (the window closed mid-scan or mid-print) leaves nothing of the user's behind.

#include <filesystem>

namespace quillora::shell {

// Keeps the folder on the list that the program's end removes.
void keep_for_removal(const std::filesystem::path& folder);

// Removes the folder with everything in it (a failure is ignored) and takes it off the list.
void remove_scratch_folder(const std::filesystem::path& folder) noexcept;

// Removes every listed folder that is still there: called when the program ends.
void remove_scratch_folders() noexcept;

}  // namespace quillora::shell
