#pragma once

namespace quillora::shell {

// Records the calling thread as the main thread: the one that entered main and runs the
// window's event loop. Called once, first thing in start-up (and by tests that stand in a
// thread of their own for the main thread).
void mark_main_thread();

// True on the main thread.
bool is_main_thread();

}  // namespace quillora::shell
