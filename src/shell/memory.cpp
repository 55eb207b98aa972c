#include "shell/memory.hpp"

#include <malloc.h>

namespace quillora::shell {

void return_large_blocks_to_system() {
  // A fixed threshold also turns off glibc's raising of it.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlock));
}

}  // namespace quillora::shell
