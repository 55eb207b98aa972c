/*
 * Keeps the marked thread's id in an atomic; until marking, its default id matches no thread, so
 * every check answers false.
 */
#include "shell/main_thread.hpp"

#include <atomic>
#include <thread>

namespace quillora::shell {
namespace {
std::atomic<std::thread::id> main_thread_id{};
}

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

bool is_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

}  // namespace quillora::shell
