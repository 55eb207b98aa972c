#pragma once
// How the process's allocator treats the large values that pass through it.

#include <cstddef>

namespace quillora::shell {

// Blocks of this size and more come straight from the system and go back to it when freed.
inline constexpr std::size_t kLargeBlock = 256 * 1024;

// Makes every block of kLargeBlock or more its own mapping, returned to the system when it is
// freed. Scans, imported files and their Base64 pass through the host by the megabyte, made on
// one thread and freed on another; glibc would otherwise raise its mapping threshold after the
// first such block and keep later ones in its per-thread pools, where tens of megabytes stay
// after every call. Call once at start-up, before other threads run.
void return_large_blocks_to_system();

}  // namespace quillora::shell
