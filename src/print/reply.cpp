/*
 * Creates a reply slot with its one-shot channel, lets the first outcome through and discards the
 * rest, and phrases the sentence for a PDF that wasn't saved.
 */
#include "print/reply.hpp"

namespace quillora::print {

std::pair<std::shared_ptr<Reply>, shell::Receiver<Outcome>> Reply::create() {
  auto [sender, receiver] = shell::make_one_shot<Outcome>();
  return {std::make_shared<Reply>(std::move(sender)), std::move(receiver)};
}

void Reply::send(Outcome outcome) {
  auto sender = locked([this] {
    if (broken_) return shell::OneShotSender<Outcome>();
    // Taking the sender out under the lock lets exactly one send win; any later call, or a call on
    // a broken slot, gets an empty sender.
    return std::exchange(sender_, shell::OneShotSender<Outcome>());
  });
  // Sent outside the lock; a receiver that is gone discards it.
  sender.send(std::move(outcome));
}

bool Reply::pending() {
  return locked([this] { return !broken_ && sender_.pending(); });
}

std::string pdf_not_saved(std::string_view why) {
  std::string sentence = "The PDF couldn't be saved";
  if (!why.empty()) sentence.append(": ").append(why);
  // Example: why "disk full" gives "The PDF couldn't be saved: disk full."; a why already ending
  // in '.' gets no second one.
  if (sentence.back() != '.') sentence += '.';
  return sentence;
}

}  // namespace quillora::print
