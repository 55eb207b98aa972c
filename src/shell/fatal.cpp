/*
 * Writes the message to standard error and flushes it, so that it is not lost when the process
 * aborts.
 */
#include "shell/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace quillora::shell {

void fatal(std::string_view message) {
  std::fprintf(stderr, "fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace quillora::shell
