#pragma once
// Texts shared by every command's sentences.

#include <filesystem>
#include <string>
#include <string_view>

namespace quillora::shell {

// "<the operating system's description> (os error N)".
std::string system_error_text(int error_number);

// A path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The number of UTF-16 code units of UTF-8 text (a character outside the BMP counts 2).
std::size_t utf16_length(std::string_view utf8);

// Replaces the first "{}" in the template by the value.
std::string format_sentence(std::string_view pattern, std::string_view value);

}  // namespace quillora::shell
