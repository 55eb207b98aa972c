#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <random>
#include <thread>

#include "shell/runtime.hpp"

namespace quillora::shell {
namespace {

using namespace std::chrono_literals;

// Every job submitted runs, however submits, finishing jobs and idle threads that end
// interleave: bursts from several threads, with pauses longer than an idle thread's life.
TEST(BlockingPool, EveryJobRunsWhileIdleThreadsComeAndGo) {
  BlockingPool pool(5ms);
  std::mutex mutex;
  std::condition_variable changed;
  int done = 0;
  int submitted = 0;
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    const int jobs = 1 + static_cast<int>(random() % 6);
    std::vector<std::thread> submitters;
    for (int s = 0; s < 3; ++s) {
      const int spin = static_cast<int>(random() % 200);
      submitters.emplace_back([&, jobs, spin] {
        for (int j = 0; j < jobs; ++j) {
          pool.submit([&, spin] {
            std::this_thread::sleep_for(std::chrono::microseconds(spin * 5));
            std::lock_guard lock(mutex);
            ++done;
            changed.notify_all();
          });
        }
      });
    }
    for (auto& t : submitters) t.join();
    submitted += 3 * jobs;
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return done == submitted; }))
        << "round " << round << ": " << submitted - done << " job(s) never ran";
    lock.unlock();
    if (round % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(random() % 12));
  }
}

}  // namespace
}  // namespace quillora::shell
