#pragma once
// Handing one-shot steps to the main thread (the thread that runs the window's event loop)
// and awaiting their answer.

#include <functional>
#include <memory>
#include <type_traits>

#include "shell/channel.hpp"
#include "shell/result.hpp"
#include "shell/task.hpp"

namespace quillora::shell {

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Queues the step to run on the main thread; false when the loop can no longer take it.
  // A queued step may still be dropped unrun when the loop ends.
  virtual bool post(std::function<void()> step) = 0;
};

inline constexpr const char* kMainLoopGone = "The window's event loop has stopped, so the step can't run.";
inline constexpr const char* kMainStepDropped = "The window's event loop dropped the step before it ran.";

// Runs `step` on the main thread and awaits what it answers.
template <class F, class R = std::invoke_result_t<F>>
Task<Result<std::conditional_t<std::is_void_v<R>, Done, R>>> on_main(MainLoop& loop, F step) {
  using Value = std::conditional_t<std::is_void_v<R>, Done, R>;
  auto [sender, receiver] = make_one_shot<Value>();
  auto shared_sender = std::make_shared<OneShotSender<Value>>(std::move(sender));
  auto shared_step = std::make_shared<F>(std::move(step));
  const bool accepted = loop.post([shared_sender, shared_step] {
    if constexpr (std::is_void_v<R>) {
      (*shared_step)();
      shared_sender->send(Done{});
    } else {
      shared_sender->send((*shared_step)());
    }
  });
  if (!accepted) co_return fail(kMainLoopGone);
  shared_sender.reset();
  auto answer = co_await receiver.receive();
  if (!answer) co_return fail(kMainStepDropped);
  co_return std::move(*answer);
}

}  // namespace quillora::shell
