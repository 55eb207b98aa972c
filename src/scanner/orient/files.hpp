#pragma once
// Writing new files, reporting the system's error number.

#include <filesystem>
#include <string_view>

#include "shell/files.hpp"

namespace quillora::scanner::orient {

// Creates a file for writing that must not exist yet; the descriptor is negative on failure,
// with errno set.
shell::Descriptor create_new_file(const std::filesystem::path& path);

// Writes all of `bytes` to the open file; answers 0, or the error number of the failure.
int write_all(int fd, std::string_view bytes);

// Creates the file (it must not exist yet) and writes `bytes` to it; answers 0, or the error
// number of the failure.
int write_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quillora::scanner::orient
