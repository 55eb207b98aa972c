#pragma once
// Stopping the process on a broken invariant of the platform layer.

#include <string_view>

namespace quillora::platform {

// Writes "fatal error: <message>" to standard error and aborts the process.
[[noreturn]] void fatal(std::string_view message);

}  // namespace quillora::platform
