#pragma once
// Whether a page image reads upside down.

#include <filesystem>

namespace quillora::scanner::orient {

// True when most of the page's text reads upside down; false when it does not, when the image
// can't be read and when the recognition fails. Blocking: runs on a blocking worker thread.
bool upside_down(const std::filesystem::path& image);

}  // namespace quillora::scanner::orient
