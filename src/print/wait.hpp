#pragma once
// Waiting on a receiving end until a deadline, where a value that is there when the deadline
// passes still wins.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <optional>

#include "shell/channel.hpp"
#include "shell/task.hpp"

namespace quillora::print {

using Clock = std::chrono::steady_clock;

// How a wait ended: with a value, with every sender gone (no value, not timed out), or at the
// deadline (no value, timed out).
template <class T>
struct Waited {
  std::optional<T> value;
  bool timed_out = false;
};

// Waits for the receiver's next value, or until the deadline when one is given.
template <class T>
shell::Task<Waited<T>> receive_until(shell::Receiver<T>& receiver, std::optional<Clock::time_point> deadline) {
  if (!deadline) {
    auto value = co_await receiver.receive();
    co_return Waited<T>{std::move(value), false};
  }
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor, *deadline);
  // Both waits are raced as one group whose results are all looked at: a value that reached
  // the receive as the timer fired is not lost.
  auto receiving = boost::asio::co_spawn(executor, receiver.receive(), boost::asio::deferred);
  auto sleeping = timer.async_wait(boost::asio::deferred);
  auto group = boost::asio::experimental::make_parallel_group(std::move(receiving), std::move(sleeping))
                   .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::deferred);
  auto awaitable = std::move(group)(boost::asio::use_awaitable);
  auto [order, failure, value, timer_error] = co_await std::move(awaitable);
  (void)order;
  (void)timer_error;
  if (!failure) co_return Waited<T>{std::move(value), false};
  // The receive was cancelled at the deadline; a value queued meanwhile still counts.
  bool closed = false;
  auto late = receiver.try_receive(closed);
  if (late) co_return Waited<T>{std::move(late), false};
  co_return Waited<T>{std::nullopt, !closed};
}

}  // namespace quillora::print
