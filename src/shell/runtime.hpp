#pragma once
// The async run time of command tasks: a pool of worker threads that runs coroutines, an
// elastic pool of threads for blocking work, timers and time limits.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "shell/channel.hpp"
#include "shell/result.hpp"
#include "shell/task.hpp"

namespace quillora::shell {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// Runs blocking functions on threads of their own: an idle thread is reused, otherwise a new
// one starts; idle threads end after a while. A function never waits for a free thread.
class BlockingPool {
 public:
  static BlockingPool& instance();
  // A pool of its own whose idle threads end after `idle_life` (the shared one: 10 s).
  explicit BlockingPool(Duration idle_life);
  void submit(std::function<void()> job);
  ~BlockingPool();

 private:
  struct State;
  std::shared_ptr<State> state_;
  friend struct BlockingPoolAccess;
};

class Runtime {
 public:
  // Created on first use; its worker threads live as long as the process.
  static Runtime& instance();

  boost::asio::any_io_executor executor();

  // Starts a detached task on a strand of its own.
  void spawn(Task<void> task);

 private:
  Runtime();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

inline void spawn(Task<void> task) { Runtime::instance().spawn(std::move(task)); }

// The sentence of a blocking function that ended abnormally.
inline constexpr const char* kWorkerFailed = "The worker task failed.";

// Runs `job` on the blocking pool and awaits its result. A job that throws answers the
// failure kWorkerFailed, distinct from whatever the job itself answers.
template <class F, class R = std::invoke_result_t<F>>
Task<Result<std::conditional_t<std::is_void_v<R>, Done, R>>> spawn_blocking(F job) {
  using Value = std::conditional_t<std::is_void_v<R>, Done, R>;
  auto [sender, receiver] = make_one_shot<Value>();
  auto shared_sender = std::make_shared<OneShotSender<Value>>(std::move(sender));
  auto shared_job = std::make_shared<F>(std::move(job));
  BlockingPool::instance().submit([shared_sender, shared_job] {
    try {
      if constexpr (std::is_void_v<R>) {
        (*shared_job)();
        shared_sender->send(Done{});
      } else {
        shared_sender->send((*shared_job)());
      }
    } catch (...) {
      // Dropping the sender unsent tells the waiting task.
    }
    *shared_sender = OneShotSender<Value>();
  });
  auto outcome = co_await receiver.receive();
  if (!outcome) co_return fail(kWorkerFailed);
  co_return std::move(*outcome);
}

// Waits for `duration`.
Task<void> sleep(Duration duration);

namespace detail {
template <class T>
Task<std::optional<T>> as_optional(Task<T> task) {
  auto value = co_await std::move(task);
  co_return std::optional<T>(std::move(value));
}
}  // namespace detail

// The task's value, or nothing when `limit` passes first (the task is then cancelled). A value
// that the task produced as the limit passed still wins; an exception of the task is rethrown.
template <class T>
Task<std::optional<T>> with_timeout(Task<T> task, Duration limit) {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor, limit);
  auto running = boost::asio::co_spawn(executor, detail::as_optional(std::move(task)), boost::asio::deferred);
  auto sleeping = timer.async_wait(boost::asio::deferred);
  auto group = boost::asio::experimental::make_parallel_group(std::move(running), std::move(sleeping))
                   .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::deferred);
  auto awaitable = std::move(group)(boost::asio::use_awaitable);
  auto [order, failure, value, timer_error] = co_await std::move(awaitable);
  (void)timer_error;
  if (!failure) co_return std::move(value);
  if (order[0] == 0) std::rethrow_exception(failure);  // the task itself failed first
  co_return std::nullopt;
}

// How a wait on a receiver ended: with a value, with every sender gone (no value, not timed
// out), or at the deadline (no value, timed out).
template <class T>
struct Waited {
  std::optional<T> value;
  bool timed_out = false;
};

// Waits for the receiver's next value, or until the deadline when one is given. A value that is
// there when the deadline passes still wins.
template <class T>
Task<Waited<T>> receive_until(Receiver<T>& receiver, std::optional<Clock::time_point> deadline) {
  if (!deadline) {
    auto value = co_await receiver.receive();
    co_return Waited<T>{std::move(value), false};
  }
  auto receiving = receiver.receive();
  auto timed = with_timeout(std::move(receiving), *deadline - Clock::now());
  auto received = co_await std::move(timed);
  if (received) co_return Waited<T>{std::move(*received), false};
  // The receive was cancelled at the deadline; a value queued meanwhile still counts.
  bool closed = false;
  auto late = receiver.try_receive(closed);
  if (late) co_return Waited<T>{std::move(late), false};
  co_return Waited<T>{std::nullopt, !closed};
}

// Runs a task to its end from plain code, blocking the caller. For tests and tools.
template <class T>
T block_on(Task<T> task) {
  using Value = std::conditional_t<std::is_void_v<T>, Done, T>;
  std::promise<Value> promise;
  auto future = promise.get_future();
  auto wrapper = [](Task<T> inner, std::promise<Value>& out) -> Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(inner);
        out.set_value(Done{});
      } else {
        out.set_value(co_await std::move(inner));
      }
    } catch (...) {
      out.set_exception(std::current_exception());
    }
  };
  Runtime::instance().spawn(wrapper(std::move(task), promise));
  if constexpr (std::is_void_v<T>) {
    future.get();
  } else {
    return future.get();
  }
}

}  // namespace quillora::shell
