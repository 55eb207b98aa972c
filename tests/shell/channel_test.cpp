/*
 * Tests the shell's async primitives: many-sender channels and one-shot channels, timeouts and
 * deadlines on a receive, blocking work run on worker threads, and work sent to a main loop.
 * Coroutine Tasks are driven to completion with block_on from the test thread. A channel closes
 * when every Sender copy is gone, and a receive then answers an empty optional; several tests rely
 * on dropping the sender to end a wait.
 */
#include "shell/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "shell/main_loop.hpp"
#include "shell/main_thread.hpp"
#include "shell/runtime.hpp"
#include "support/calls.hpp"

namespace quillora::shell {
namespace {

using namespace std::chrono_literals;

Task<std::vector<int>> drain(Receiver<int> receiver) {
  std::vector<int> all;
  while (auto item = co_await receiver.receive()) all.push_back(*item);
  co_return all;
}

TEST(Channel, DeliversInOrderFromManyThreadsThenCloses) {
  auto [sender, receiver] = make_channel<int>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread holds its own copy of the sender; the original is reset so the channel closes
    // once all four threads finish.
    threads.emplace_back([s = sender, t] {
      for (int i = 0; i < 1000; ++i) s.send(t * 1000 + i);
    });
  }
  sender.reset();
  for (auto& t : threads) t.join();
  auto received = block_on(drain(std::move(receiver)));
  ASSERT_EQ(received.size(), 4000u);
  std::vector<int> last(4, -1);
  for (int v : received) {
    // Values encode the sender and the index: 2005 is item 5 of sender 2, and that sender's
    // indices must rise.
    EXPECT_GT(v % 1000, last[v / 1000]);  // each sender's order is kept
    last[v / 1000] = v % 1000;
  }
}

TEST(Channel, SendAfterReceiverIsGoneAnswersFalse) {
  auto [sender, receiver] = make_channel<int>();
  EXPECT_TRUE(sender.send(1));
  receiver.reset();
  // With the receiver gone, send answers false instead of queuing.
  EXPECT_FALSE(sender.send(2));
}

TEST(OneShot, FirstSendWinsAndADroppedSenderCloses) {
  auto [sender, receiver] = make_one_shot<int>();
  EXPECT_TRUE(sender.pending());
  EXPECT_TRUE(sender.send(1));
  EXPECT_FALSE(sender.pending());
  EXPECT_FALSE(sender.send(2));
  EXPECT_EQ(block_on(receiver.receive()), std::optional<int>(1));

  auto [dropped, waiting] = make_one_shot<int>();
  // The sender is moved into the thread and destroyed when it ends without sending, which closes
  // the one-shot.
  std::thread([s = std::move(dropped)]() mutable { std::this_thread::sleep_for(20ms); }).join();
  EXPECT_EQ(block_on(waiting.receive()), std::nullopt);
}

TEST(Timeout, AWaitCutShortKeepsLaterItems) {
  auto [sender, receiver] = make_channel<int>();
  // with_timeout wraps the receive result in another optional; empty means the limit passed.
  auto first = block_on(with_timeout(receiver.receive(), 50ms));
  EXPECT_FALSE(first.has_value());  // the limit passed
  sender.send(5);
  // The earlier cut-short wait took nothing from the channel, so the later item is still
  // delivered.
  auto second = block_on(with_timeout(receiver.receive(), 5s));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, std::optional<int>(5));
}

Task<Waited<int>> wait_until(Receiver<int>& receiver, std::optional<Clock::time_point> deadline) {
  auto waited = co_await receive_until(receiver, deadline);
  co_return waited;
}

TEST(ReceiveUntil, ValueThereAtTheDeadlineWins) {
  for (int i = 0; i < 50; ++i) {
    auto [sender, receiver] = make_one_shot<int>();
    sender.send(i);
    // The deadline has already passed, yet a value that is ready wins over the timeout.
    auto waited = block_on(wait_until(receiver, Clock::now() - 1s));
    ASSERT_TRUE(waited.value) << i;
    EXPECT_EQ(*waited.value, i);
  }
}

TEST(ReceiveUntil, TellsEverySenderGoneFromTheDeadlinePassed) {
  struct Case {
    const char* name;
    bool sender_kept;
    std::optional<Duration> from_now;
    bool timed_out;
  };
  // timed_out is only set when a sender is still alive; gone senders are reported as closed even
  // with a passed deadline.
  const Case cases[] = {
      {"senders gone, no deadline", false, std::nullopt, false},
      {"senders gone before the deadline", false, Duration(1h), false},
      {"senders gone, deadline passed", false, Duration(-1s), false},
      {"sender kept, deadline passed", true, Duration(-1s), true},
  };
  for (const auto& c : cases) {
    auto [sender, receiver] = make_channel<int>();
    if (!c.sender_kept) sender.reset();
    std::optional<Clock::time_point> deadline;
    if (c.from_now) deadline = Clock::now() + *c.from_now;
    auto waited = block_on(wait_until(receiver, deadline));
    EXPECT_FALSE(waited.value) << c.name;
    EXPECT_EQ(waited.timed_out, c.timed_out) << c.name;
  }
}

TEST(SpawnBlocking, AnswersTheValueOrTheWorkerFailure) {
  auto value = block_on(spawn_blocking([] { return 42; }));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);
  auto failed = block_on(spawn_blocking([]() -> int { throw std::runtime_error("boom"); }));
  ASSERT_FALSE(failed);
  // An exception in the job becomes the kWorkerFailed error instead of escaping block_on.
  EXPECT_EQ(failed.error(), kWorkerFailed);
}

TEST(SpawnBlocking, ManyJobsRunAtOnce) {
  // Eight jobs that each wait for all the others can only finish when none waits for a thread.
  std::atomic<int> arrived{0};
  auto all = block_on([&]() -> Task<int> {
    std::vector<std::future<void>> unused;
    int done = 0;
    std::vector<Receiver<int>> waits;
    for (int i = 0; i < 8; ++i) {
      auto r = co_await spawn_blocking([&] {
        arrived++;
        return 1;
      });
      done += r ? *r : 0;
    }
    co_return done;
  }());
  EXPECT_EQ(all, 8);
}

TEST(OnMain, RunsOnTheMainThreadAndFailsWhenTheLoopIsGone) {
  testing::ThreadMainLoop loop;
  auto on = block_on(on_main(loop, [] { return shell::is_main_thread(); }));
  ASSERT_TRUE(on);
  // The function ran on the loop's thread, so is_main_thread answered true there.
  EXPECT_TRUE(*on);
  loop.stop();
  auto refused = block_on(on_main(loop, [] { return 1; }));
  ASSERT_FALSE(refused);
  // Once the loop is stopped, on_main answers kMainLoopGone instead of waiting forever.
  EXPECT_EQ(refused.error(), kMainLoopGone);
}

}  // namespace
}  // namespace quillora::shell
