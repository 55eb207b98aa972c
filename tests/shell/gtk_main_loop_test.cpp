/*
 * Tests GtkMainLoop on a private GLib context that the test's own thread iterates, so that thread
 * plays the loop thread. Steps posted from any thread run there in each thread's order. A throwing
 * step ends alone. An ended loop drops queued steps and refuses new ones. on_main with block_on
 * carries a step's value back to a waiting thread.
 */
#include "shell/gtk/main_loop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "shell/runtime.hpp"

namespace quillora::shell::gtk {
namespace {

// A private main context that the test's thread iterates, standing in for GTK's loop.
struct Context {
  GMainContext* context = g_main_context_new();
  ~Context() { g_main_context_unref(context); }
  // Iterates until `done` or about five seconds pass.
  template <class Done>
  bool iterate_until(Done done) {
    for (int i = 0; i < 5000 && !done(); ++i) {
      // The inner loop drains every source that is ready now; the sleep is skipped once done, so
      // the answer comes without delay.
      while (g_main_context_iteration(context, FALSE)) {
      }
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
};

TEST(GtkMainLoop, StepsFromManyThreadsRunOnTheLoopThreadInTheOrderPosted) {
  Context context;
  GtkMainLoop loop(context.context);
  const auto loop_thread = std::this_thread::get_id();
  std::vector<std::pair<int, int>> ran;  // (thread, step), touched on the loop thread only
  std::atomic<bool> off_thread{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(loop.post([&, t, i] {
          if (std::this_thread::get_id() != loop_thread) off_thread = true;
          ran.emplace_back(t, i);
        }));
      }
    });
  }
  // All posting finishes before anything runs, since this thread iterates only afterwards: 4
  // threads of 200 steps give 800.
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(context.iterate_until([&] { return ran.size() == 800; }));
  EXPECT_FALSE(off_thread);
  std::vector<int> last(4, -1);
  // Order is promised only within a thread: each thread's steps must come 0, 1, 2 and on with no
  // gap, while threads may interleave.
  for (auto [t, i] : ran) {
    EXPECT_EQ(i, last[t] + 1);
    last[t] = i;
  }
}

TEST(GtkMainLoop, AStepThatThrowsEndsAloneAndTheStepsAfterItRun) {
  Context context;
  GtkMainLoop loop(context.context);
  std::vector<int> ran;
  for (int step = 0; step < 3; ++step) {
    loop.post([&ran, step] {
      ran.push_back(step);
      if (step == 1) throw std::runtime_error("lost");
    });
  }
  ASSERT_TRUE(context.iterate_until([&] { return ran.size() == 3; }));
  // Step 1 records itself before throwing, and step 2 still runs.
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  // The loop goes on taking steps.
  bool later = false;
  loop.post([&later] { later = true; });
  EXPECT_TRUE(context.iterate_until([&] { return later; }));
}

TEST(GtkMainLoop, AnEndedLoopRefusesStepsAndDropsQueuedOnes) {
  Context context;
  GtkMainLoop loop(context.context);
  auto answered = std::async(std::launch::async, [&] { return block_on(on_main(loop, [] { return 5; })); });
  // Wait until the step is queued (the source is attached), then end without running it.
  while (g_main_context_pending(context.context) == FALSE) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The step's source is attached but never dispatched, so ending drops it and the waiting call
  // answers kMainStepDropped; a later post answers kMainLoopGone at once.
  loop.end();
  while (g_main_context_iteration(context.context, FALSE)) {
  }
  auto dropped = answered.get();
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), kMainStepDropped);

  auto refused = block_on(on_main(loop, [] { return 5; }));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kMainLoopGone);
}

TEST(GtkMainLoop, OnMainAnswersTheStepsValue) {
  Context context;
  GtkMainLoop loop(context.context);
  auto answered = std::async(std::launch::async, [&] { return block_on(on_main(loop, [] { return 42; })); });
  std::optional<Result<int>> value;
  context.iterate_until([&] {
    // A future's get may be called only once, so the value is kept after the first ready check;
    // checking between iterations keeps the loop serving the step.
    if (!value && answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready) value = answered.get();
    return value.has_value();
  });
  ASSERT_TRUE(value && *value);
  EXPECT_EQ(**value, 42);
}

}  // namespace
}  // namespace quillora::shell::gtk
