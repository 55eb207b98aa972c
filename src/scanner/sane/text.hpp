#pragma once
// Text helpers of the SANE back end: Unicode white space and lower case, and lines.

#include <string>
#include <string_view>
#include <vector>

namespace quillora::scanner::sane {

// The text without Unicode white space at its start / at both ends.
std::string_view trim_start(std::string_view text);
std::string_view trim(std::string_view text);

// The full Unicode lower-case form (root locale).
std::string lower(std::string_view text);

// The lines of a text split at "\n", a "\r" before it dropped; no empty line after a final "\n".
std::vector<std::string_view> lines(std::string_view text);

}  // namespace quillora::scanner::sane
