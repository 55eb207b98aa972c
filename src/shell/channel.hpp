#pragma once
// Channels between threads and command tasks.
//
// Channel<T>: unbounded, any number of senders on any thread, one receiver that awaits in a
// task. The channel closes when the last sender is gone; a send after the receiver is gone
// answers false. OneShot<T> is a channel that carries at most one value.
//
// Waiting is cancellable (for example by racing it against a timer): a cancelled wait throws
// operation_aborted and leaves queued values in place.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "shell/task.hpp"

namespace quillora::shell {

namespace detail {

template <class T>
struct ChannelState : std::enable_shared_from_this<ChannelState<T>> {
  using Signature = void(boost::system::error_code, std::optional<T>);
  // The waiting task's completion handler, type-erased.
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void complete(boost::system::error_code ec, std::optional<T> item) = 0;
  };
  template <class H>
  struct WaiterFor final : Waiter {
    explicit WaiterFor(H h) : handler(std::move(h)) {}
    void complete(boost::system::error_code ec, std::optional<T> item) override {
      std::move(handler)(ec, std::move(item));
    }
    H handler;
  };
  using Handler = std::unique_ptr<Waiter>;

  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_gone = false;
  Handler waiter;
  boost::asio::any_io_executor waiter_executor;
  boost::asio::cancellation_slot waiter_slot;

  // Completes a taken waiter on its own executor; the slot is cleared there, where a
  // cancellation would also run.
  static void complete(Handler handler, const boost::asio::any_io_executor& executor,
                       boost::asio::cancellation_slot slot, boost::system::error_code ec, std::optional<T> item) {
    boost::asio::post(executor, [handler = std::move(handler), slot, ec, item = std::move(item)]() mutable {
      if (slot.is_connected()) slot.clear();
      handler->complete(ec, std::move(item));
    });
  }

  bool send(T item) {
    std::unique_lock lock(mutex);
    if (receiver_gone) return false;
    if (waiter) {
      Handler handler = std::move(waiter);
      waiter = nullptr;
      auto slot = waiter_slot;
      lock.unlock();
      complete(std::move(handler), waiter_executor, slot, {}, std::optional<T>(std::move(item)));
      return true;
    }
    queue.push_back(std::move(item));
    return true;
  }

  void drop_sender() {
    std::unique_lock lock(mutex);
    if (--senders > 0 || !waiter || !queue.empty()) return;
    Handler handler = std::move(waiter);
    waiter = nullptr;
    auto slot = waiter_slot;
    lock.unlock();
    complete(std::move(handler), waiter_executor, slot, {}, std::nullopt);
  }

  void drop_receiver() {
    std::lock_guard lock(mutex);
    receiver_gone = true;
    queue.clear();
  }

  std::optional<T> try_receive(bool& closed) {
    std::lock_guard lock(mutex);
    closed = senders == 0;
    if (queue.empty()) return std::nullopt;
    T item = std::move(queue.front());
    queue.pop_front();
    return item;
  }

  Task<std::optional<T>> receive() {
    // The frame keeps the state alive. The initiation captures only a raw pointer: g++ 12 may
    // destroy a temporary inside a co_await expression twice, which would drop a reference.
    const auto keep_alive = this->shared_from_this();
    ChannelState* self = this;
    auto item = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), Signature>(
        [self](auto handler) {
          boost::asio::any_io_executor executor =
              boost::asio::get_associated_executor(handler, boost::asio::system_executor());
          std::unique_lock lock(self->mutex);
          if (!self->queue.empty() || self->senders == 0) {
            std::optional<T> item;
            if (!self->queue.empty()) {
              item = std::move(self->queue.front());
              self->queue.pop_front();
            }
            lock.unlock();
            complete(std::make_unique<WaiterFor<decltype(handler)>>(std::move(handler)), executor, {}, {},
                     std::move(item));
            return;
          }
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          self->waiter = std::make_unique<WaiterFor<decltype(handler)>>(std::move(handler));
          self->waiter_executor = executor;
          self->waiter_slot = slot;
          if (slot.is_connected()) {
            std::weak_ptr<ChannelState> weak = self->weak_from_this();
            slot.assign([weak, executor](boost::asio::cancellation_type) {
              auto state = weak.lock();
              if (!state) return;
              std::unique_lock lock(state->mutex);
              if (!state->waiter) return;
              Handler taken = std::move(state->waiter);
              state->waiter = nullptr;
              lock.unlock();
              boost::asio::post(executor, [taken = std::move(taken)]() mutable {
                taken->complete(boost::asio::error::operation_aborted, std::nullopt);
              });
            });
          }
        },
        boost::asio::use_awaitable);
    co_return item;
  }
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiver is gone (or this sender was reset).
  bool send(T item) const { return state_ && state_->send(std::move(item)); }
  void reset() {
    if (auto state = std::exchange(state_, nullptr)) state->drop_sender();
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    reset();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // The next item, or nothing once every sender is gone and the queue is empty.
  Task<std::optional<T>> receive() { return state_->receive(); }

  // The next queued item without waiting; `closed` tells whether every sender is gone.
  std::optional<T> try_receive(bool& closed) { return state_->try_receive(closed); }
  std::optional<T> try_receive() {
    bool closed = false;
    return try_receive(closed);
  }

  void reset() {
    if (auto state = std::exchange(state_, nullptr)) state->drop_receiver();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

// A one-shot channel: the first send is delivered, later ones are discarded; the receiver
// learns of a sender that went away without sending.
template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(Sender<T> sender) : sender_(std::move(sender)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&&) noexcept = default;
  OneShotSender(const OneShotSender&) = delete;

  // False when already sent or when the receiver is gone.
  bool send(T item) {
    if (!sender_) return false;
    bool delivered = sender_.send(std::move(item));
    sender_.reset();
    return delivered;
  }
  bool pending() const { return static_cast<bool>(sender_); }

 private:
  Sender<T> sender_;
};

template <class T>
std::pair<OneShotSender<T>, Receiver<T>> make_one_shot() {
  auto [sender, receiver] = make_channel<T>();
  return {OneShotSender<T>(std::move(sender)), std::move(receiver)};
}

}  // namespace quillora::shell
