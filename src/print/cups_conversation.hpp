#pragma once
// A connection to the print server that carries a document, perhaps large and over a slow
// link. It waits as long as anything moves on it (a write taken, the request leaving this
// computer, the answer arriving), however long the whole takes; it gives up once nothing has
// moved for the stall limit, and is cut off at the deadline whatever moves: a watch closes it
// then, for an answer that trickles in a byte at a time never leaves a wait to time out.
// Blocking: used on blocking worker threads only.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "print/cups_session.hpp"
#include "print/socket_progress.hpp"

namespace quillora::print::cups::session {

class Conversation {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects; http() is null when the server can't be reached (or the deadline has passed).
  Conversation(double stall, std::optional<Clock::time_point> deadline);
  ~Conversation();
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  http_t* http() const { return http_.get(); }

  // Something moved that the connection doesn't show: the caller handed it bytes.
  void moved() { last_moved_ = Clock::now(); }

  // Whether a wait ended because nothing moved or the deadline came, and whether it was the
  // deadline.
  bool gave_up() const { return gave_up_; }
  bool past_deadline() const { return past_deadline_; }

  // Lets go of the connection now, and with it whatever of a request is still on its way.
  void close();

 private:
  // libcups asks this after each quiet interval of a wait: 1 waits on, 0 gives up.
  static int wait_on(http_t* http, void* conversation) noexcept;
  // Cuts the connection off at the deadline, unless it is closed first.
  void watch(Clock::time_point deadline);

  std::chrono::duration<double> stall_;
  Clock::time_point last_moved_;
  SocketProgress last_seen_;  // the connection's progress when last looked at
  std::atomic<bool> gave_up_{false};
  std::atomic<bool> past_deadline_{false};
  Http http_;

  std::mutex mutex_;
  std::condition_variable closing_;
  bool closed_ = false;
  std::thread watch_;
};

}  // namespace quillora::print::cups::session
