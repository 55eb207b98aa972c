#pragma once
// Turning a page image by 180 degrees into a JPEG file.

#include <filesystem>
#include <string>

#include "shell/result.hpp"

namespace quillora::scanner::orient {

// JPEG quality of a turned page (0 to 100).
inline constexpr int kTurnedQuality = 92;

// Reads the image file `page` (JPEG, PNG, TIFF, WebP and the other formats the check reads),
// turns it by 180 degrees, writes it to `turned` as a JPEG of quality kTurnedQuality with the
// page's resolution and answers the bytes of that file. Holds the page's pixels once (a few
// bytes each) and the JPEG decoder's bounded memory. Fails with "Couldn't turn the page: {}"
// when the page's file can't be read, is no image, memory runs out, or the written file can't
// be read back; with "Couldn't turn the page." when the page is past kMostPixels (the check
// does not read such a page either) or the JPEG can't be written (such as on a full disk).
// Writes nothing to standard error. Blocking.
Result<std::string> turn(const std::filesystem::path& page, const std::filesystem::path& turned);

}  // namespace quillora::scanner::orient
