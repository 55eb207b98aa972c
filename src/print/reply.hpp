#pragma once
// The one-shot reply slot of one print: the set-up and the operation's completion share it,
// and the command waits on its receiving end.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "shell/channel.hpp"
#include "shell/result.hpp"

namespace quillora::print {

// What a print ends with: the operation's success flag, or one sentence when nothing started.
using Outcome = Result<bool>;

inline constexpr const char* kStoppedBeforeFinished = "The print job stopped before it finished.";
inline constexpr const char* kNoAnswerInTime = "The printer didn't take the job in time. Try again.";

// The sentence of a print into a file that left no file: "The PDF couldn't be saved: {why}.",
// or without `why` when the reason isn't known.
std::string pdf_not_saved(std::string_view why = {});

class Reply {
 public:
  // A new open slot and the receiving end of its outcome.
  static std::pair<std::shared_ptr<Reply>, shell::Receiver<Outcome>> create();

  // Sends the outcome if nothing was sent yet; later outcomes, and outcomes nobody waits for
  // any more, are discarded. Never fails.
  void send(Outcome outcome);

  // True while nothing has been sent.
  bool pending();

  explicit Reply(shell::OneShotSender<Outcome> sender) : sender_(std::move(sender)) {}

 private:
  // Runs `step` with the lock held. A step that ends by an exception leaves the slot broken:
  // from then on it counts as answered.
  template <class F>
  auto locked(F step) {
    std::lock_guard lock(mutex_);
    struct MarkBroken {
      bool& broken;
      int exceptions = std::uncaught_exceptions();
      ~MarkBroken() {
        if (std::uncaught_exceptions() > exceptions) broken = true;
      }
    } mark{broken_};
    return step();
  }

  std::mutex mutex_;
  bool broken_ = false;
  shell::OneShotSender<Outcome> sender_;

  friend struct ReplyAccess;  // tests break the lock through it
};

}  // namespace quillora::print
