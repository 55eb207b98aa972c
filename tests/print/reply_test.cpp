/*
 * Tests the one-shot Reply slot, print::run, and ask_queue. A Reply pairs a sender with a
 * Receiver: only the first send is kept, and dropping the sender closes the receiver. print::run
 * drives a FakePrinting through a FakeWebView whose steps run on a ThreadMainLoop. Each run ends
 * in an Outcome: a value holding the operation's success flag, or an error sentence. ask_queue
 * runs a query under a time limit and turns a timeout or a throw into a fixed sentence.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fakes.hpp"
#include "print/queue.hpp"
#include "print/reply.hpp"
#include "print/run.hpp"
#include "shell/main_loop.hpp"
#include "support/calls.hpp"

namespace quillora::print {

// Breaks a slot's lock the way a holder that ends abnormally does.
struct ReplyAccess {
  // The lambda throws while locked() holds the slot's lock. The exception is swallowed so that
  // only the broken lock is left behind.
  static void break_lock(Reply& reply) {
    try {
      reply.locked([]() -> int { throw std::runtime_error("holder ended"); });
    } catch (const std::runtime_error&) {
    }
  }
};

namespace {

using namespace std::chrono_literals;
using testing::FakePrinting;

// Waits once on the receiver by blocking on a coroutine. An empty optional means the slot was
// closed without any value sent.
std::optional<Outcome> take(shell::Receiver<Outcome>& receiver) {
  auto waiting = [](shell::Receiver<Outcome>& r) -> shell::Task<std::optional<Outcome>> {
    auto got = co_await r.receive();
    co_return got;
  };
  return shell::block_on(waiting(receiver));
}

TEST(Reply, FirstSendIsDeliveredLaterOnesDiscarded) {
  auto [reply, receiver] = Reply::create();
  EXPECT_TRUE(reply->pending());
  // The first send marks the slot answered. The second send is dropped, and dropping the sender
  // afterwards closes the channel. So the receiver gets one true, then try_receive finds nothing
  // and reports that the channel is closed.
  reply->send(true);
  EXPECT_FALSE(reply->pending());
  reply->send(fail("second"));
  reply.reset();
  auto got = take(receiver);
  ASSERT_TRUE(got && got->ok());
  EXPECT_TRUE(got->value());
  bool closed = false;
  EXPECT_FALSE(receiver.try_receive(closed));
  EXPECT_TRUE(closed);
}

TEST(Reply, SendWithoutReceiverDoesNotFail) {
  auto [reply, receiver] = Reply::create();
  // With the receiver already gone, send must neither throw nor block, and it still marks the slot
  // answered.
  receiver.reset();
  reply->send(false);
  EXPECT_FALSE(reply->pending());
}

TEST(Reply, BrokenLockCountsAsAnswered) {
  auto [reply, receiver] = Reply::create();
  ReplyAccess::break_lock(*reply);
  EXPECT_FALSE(reply->pending());
  reply->send(true);  // discarded
  reply.reset();
  auto got = take(receiver);
  EXPECT_FALSE(got);  // the slot went away unsent
}

// print::run with a stand-in operation and a thread for the main thread.
struct RunFixture : ::testing::Test {
  quillora::testing::ThreadMainLoop loop;
  std::shared_ptr<quillora::testing::FakeWebView> view = std::make_shared<quillora::testing::FakeWebView>(&loop);
  FakePrinting printing;
  PrintJob job{std::nullopt, 1, false, {0, 0, 0, 0}, false, "Marks"};

  // Builds the job on the test thread and blocks until run ends. The loop thread carries out the
  // view's steps in the meantime.
  Outcome print(PrintTarget target, shell::Duration limit = kPrintLimit) {
    return shell::block_on(run(view, &printing, job, std::move(target), limit));
  }
};

TEST_F(RunFixture, AnswersTheOperationsSuccessFlag) {
  // A false flag from the operation is still an ok Outcome, carrying false. Only a failure to set
  // up or to answer becomes an error.
  printing.success = false;
  auto outcome = print(ToPrinter{});
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_FALSE(outcome.value());
  printing.success = true;
  outcome = print(SaveToFile{"/tmp/x.pdf"});
  ASSERT_TRUE(outcome.ok());
  EXPECT_TRUE(outcome.value());
}

TEST_F(RunFixture, SetUpRefusalIsTheAnswer) {
  // A refusal sentence from set-up comes back word for word as the error.
  printing.mode = FakePrinting::Mode::refuse;
  printing.refusal = "The window to print from is closed.";
  auto outcome = print(ToPrinter{});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "The window to print from is closed.");
}

TEST_F(RunFixture, SetUpThatThrowsEndsAsStopped) {
  // A set-up that throws, and one that drops its slot without sending (next test), both end with
  // the same stopped sentence.
  printing.mode = FakePrinting::Mode::fail_hard;
  auto outcome = print(ToPrinter{});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "The print job stopped before it finished.");
}

TEST_F(RunFixture, SlotGoneUnsent) {
  printing.mode = FakePrinting::Mode::drop;
  auto outcome = print(ToPrinter{});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "The print job stopped before it finished.");
}

TEST_F(RunFixture, StepDroppedUnrun) {
  // The loop is stopped and the view is given no loop, so run's step is never carried out. The
  // error is kMainLoopGone, and started stays empty because set-up was never reached.
  loop.stop();
  auto dropping = std::make_shared<quillora::testing::FakeWebView>(nullptr);
  auto outcome = shell::block_on(run(dropping, &printing, job, ToPrinter{}));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), shell::kMainLoopGone);
  EXPECT_TRUE(printing.started.empty());
}

TEST_F(RunFixture, NoAnswerWithinTheLimit) {
  printing.mode = FakePrinting::Mode::keep;
  // In keep mode the fake stores each reply in kept and never answers. Both the printer target and
  // the file target time out at 100ms with the same sentence.
  for (PrintTarget target : {PrintTarget(ToPrinter{}), PrintTarget(SaveToFile{"/tmp/x.pdf"})}) {
    auto outcome = print(target, 100ms);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "The printer didn't take the job in time. Try again.");
  }
  // The late answers go nowhere, harmlessly.
  for (auto& reply : printing.kept) reply->send(true);
}

TEST_F(RunFixture, DialogWaitsWithoutLimit) {
  printing.mode = FakePrinting::Mode::keep;
  // The helper thread checks kept under printing.mutex every 10ms until the fake has stored a
  // reply. It then waits 300ms, well past the 50ms limit, before answering false.
  std::thread answer([&] {
    for (;;) {
      {
        std::lock_guard lock(printing.mutex);
        if (!printing.kept.empty()) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(300ms);
    std::lock_guard lock(printing.mutex);
    printing.kept.front()->send(false);
  });
  // With WithDialog the limit is not applied, so the late answer still arrives as an ok false.
  auto outcome = print(WithDialog{}, 50ms);
  answer.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_FALSE(outcome.value());
}

TEST_F(RunFixture, PrinterLookedUpByExactName) {
  job.printer = "Lab";
  // run passes the result of the printer lookup on to set-up instead of failing, so each call is
  // ok. The recorded results show the name is matched case-sensitively, and a failure of the
  // server is passed on as its sentence.
  ASSERT_TRUE(print(ToPrinter{}).ok());
  job.printer = "lab";
  ASSERT_TRUE(print(ToPrinter{}).ok());
  // A print server that can't be asked hands its sentence on to the set-up.
  printing.server_down = "The print server didn't answer.";
  ASSERT_TRUE(print(ToPrinter{}).ok());
  ASSERT_EQ(printing.started.size(), 3u);
  EXPECT_TRUE(printing.started[0].printer.value());
  EXPECT_FALSE(printing.started[1].printer.value());
  ASSERT_FALSE(printing.started[2].printer.ok());
  EXPECT_EQ(printing.started[2].printer.error(), "The print server didn't answer.");
}

// The queue frame.
TEST(AskQueue, AnswersWhatTheQueryGives) {
  // A value or an error from the query passes through unchanged. A query that throws becomes
  // kWorkerFailed.
  std::function<Result<int>()> answer = [] { return Result<int>(7); };
  auto got = shell::block_on(ask_queue(std::move(answer)));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 7);
  std::function<Result<int>()> refuse = [] { return Result<int>(fail("The print server didn't answer.")); };
  got = shell::block_on(ask_queue(std::move(refuse)));
  EXPECT_EQ(got.error(), "The print server didn't answer.");
  std::function<Result<int>()> crash = []() -> Result<int> { throw std::runtime_error("boom"); };
  got = shell::block_on(ask_queue(std::move(crash)));
  EXPECT_EQ(got.error(), shell::kWorkerFailed);
}

TEST(AskQueue, SlowQueryFailsAtTheLimitAndRunsToItsEnd) {
  // The query sleeps 600ms against a 150ms limit. ask_queue returns the timeout sentence without
  // waiting for it, and the query keeps running.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto released = std::make_shared<std::atomic<bool>>(false);
  // The query's arguments are released on its own thread when it returns.
  struct Argument {
    std::shared_ptr<std::atomic<bool>> released;
    ~Argument() {
      if (released) released->store(true);
    }
  };
  auto argument = std::make_shared<Argument>();
  argument->released = released;
  std::function<Result<int>()> slow = [finished, argument] {
    std::this_thread::sleep_for(600ms);
    finished->store(true);
    return Result<int>(1);
  };
  // After this reset, the only holder of Argument is the lambda's copy. So released can become
  // true only when the query's own copy is dropped after it finishes.
  argument.reset();
  auto got = shell::block_on(ask_queue(std::move(slow), 150ms));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "The printer's queue didn't answer.");
  EXPECT_FALSE(finished->load());
  EXPECT_FALSE(released->load());
  // The loop waits up to 3 seconds (300 × 10ms) for the query to finish and let go of its
  // argument.
  for (int i = 0; i < 300 && !released->load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(finished->load());
  EXPECT_TRUE(released->load());
}

}  // namespace
}  // namespace quillora::print
