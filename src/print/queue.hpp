#pragma once
// The frame of every print-queue command: the query runs on a blocking worker thread under a
// time limit that counts from the hand-off.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include "shell/result.hpp"
#include "shell/runtime.hpp"

namespace quillora::print {

inline constexpr auto kQueueLimit = std::chrono::seconds(3);
inline constexpr const char* kQueueDidNotAnswer = "The printer's queue didn't answer.";

// Runs `query` on a blocking worker thread and answers what it gives, or "The printer's queue
// didn't answer." when `limit` passes first. A query past its limit is not stopped: it keeps
// its thread until it returns, and its result is thrown away. The query owns its arguments and
// releases them on its thread.
template <class T>
shell::Task<Result<T>> ask_queue(std::function<Result<T>()> query, shell::Duration limit = kQueueLimit) {
  const auto deadline = shell::Clock::now() + limit;
  auto [sender, receiver] = shell::make_one_shot<Result<T>>();
  auto shared_sender = std::make_shared<shell::OneShotSender<Result<T>>>(std::move(sender));
  shell::BlockingPool::instance().submit([shared_sender, query = std::move(query)]() mutable {
    try {
      auto answer = query();
      query = nullptr;
      shared_sender->send(std::move(answer));
    } catch (...) {
      // The waiting command learns of it when the sender goes unsent.
    }
    query = nullptr;
    *shared_sender = shell::OneShotSender<Result<T>>();
  });
  shared_sender.reset();
  auto waited = co_await shell::receive_until(receiver, std::optional<shell::Clock::time_point>(deadline));
  if (waited.value) co_return std::move(*waited.value);
  if (waited.timed_out) co_return fail(kQueueDidNotAnswer);
  co_return fail(shell::kWorkerFailed);
}

}  // namespace quillora::print
