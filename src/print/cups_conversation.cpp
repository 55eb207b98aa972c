#include "print/cups_conversation.hpp"

#include <sys/socket.h>

#include <algorithm>

namespace quillora::print::cups::session {

Conversation::Conversation(double stall, std::optional<Clock::time_point> deadline)
    : stall_(stall), last_moved_(Clock::now()) {
  auto wait = stall_;
  if (deadline) wait = std::min(wait, std::chrono::duration<double>(*deadline - Clock::now()));
  if (wait.count() <= 0) {
    gave_up_ = past_deadline_ = true;
    return;
  }
  http_.reset(open(static_cast<int>(wait.count() * 1000)));
  if (!http_) return;
  moved();
  last_seen_ = socket_progress(httpGetFd(http_.get()));
  // Looked at every second (more often for a short stall limit), so a stall shows promptly.
  httpSetTimeout(http_.get(), std::min(1.0, stall_.count() / 3), &Conversation::wait_on, this);
  if (deadline) watch_ = std::thread([this, at = *deadline] { watch(at); });
}

Conversation::~Conversation() { close(); }

void Conversation::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  closing_.notify_all();
  if (watch_.joinable()) watch_.join();
  http_.reset();
}

int Conversation::wait_on(http_t* http, void* data) noexcept {
  auto& conversation = *static_cast<Conversation*>(data);
  const auto now = Clock::now();
  const SocketProgress seen = socket_progress(httpGetFd(http));
  if (seen != conversation.last_seen_) {
    conversation.last_seen_ = seen;
    conversation.last_moved_ = now;
  }
  if (conversation.past_deadline_ || now - conversation.last_moved_ >= conversation.stall_) {
    conversation.gave_up_ = true;
    return 0;
  }
  return 1;
}

void Conversation::watch(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (closing_.wait_until(lock, deadline, [this] { return closed_; })) return;
  past_deadline_ = gave_up_ = true;
  // Only the socket is shut, never closed here: its owner closes it, after this watch ends.
  // A wait on it ends at once, and so does the request.
  ::shutdown(httpGetFd(http_.get()), SHUT_RDWR);
}

}  // namespace quillora::print::cups::session
