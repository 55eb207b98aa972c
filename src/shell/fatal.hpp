#pragma once
// Stopping the process on a broken invariant.

#include <string_view>

namespace quillora::shell {

// Writes "fatal error: <message>" to standard error and aborts the process.
[[noreturn]] void fatal(std::string_view message);

}  // namespace quillora::shell
