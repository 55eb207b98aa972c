#pragma once
// Whole-file reads and writes that report the system's error number.

#include <filesystem>
#include <string>
#include <string_view>

namespace quillora::scanner::orient {

// Reads the whole file into `bytes`; answers 0, or the error number of the failure.
int read_whole_file(const std::filesystem::path& path, std::string& bytes);

// Creates the file (it must not exist yet) and writes `bytes` to it; answers 0, or the error
// number of the failure.
int write_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quillora::scanner::orient
