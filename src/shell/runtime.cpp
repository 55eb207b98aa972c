#include "shell/runtime.hpp"

#include <algorithm>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quillora::shell {

// Idle blocking threads end after this long without work.
constexpr auto kIdleThreadLife = std::chrono::seconds(10);

struct BlockingPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::size_t idle = 0;
};

BlockingPool& BlockingPool::instance() {
  // Never destroyed: threads still running a job at exit must not find the pool gone.
  static BlockingPool* pool = [] {
    auto* p = new BlockingPool();
    p->state_ = std::make_shared<State>();
    return p;
  }();
  return *pool;
}

BlockingPool::~BlockingPool() = default;

void BlockingPool::submit(std::function<void()> job) {
  auto state = state_;
  std::unique_lock lock(state->mutex);
  state->jobs.push_back(std::move(job));
  if (state->idle > 0) {
    --state->idle;
    state->wake.notify_one();
    return;
  }
  lock.unlock();
  std::thread([state] {
    std::unique_lock lock(state->mutex);
    for (;;) {
      while (!state->jobs.empty()) {
        auto next = std::move(state->jobs.front());
        state->jobs.pop_front();
        lock.unlock();
        next();
        next = nullptr;
        lock.lock();
      }
      ++state->idle;
      // A submit that found this thread idle has already counted it busy again.
      if (!state->wake.wait_for(lock, kIdleThreadLife, [&] { return !state->jobs.empty(); })) {
        --state->idle;
        return;
      }
    }
  }).detach();
}

struct Runtime::Impl {
  boost::asio::thread_pool pool{std::max(2u, std::thread::hardware_concurrency())};
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {}

Runtime& Runtime::instance() {
  // Never destroyed, so that detached tasks never outlive their executor.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

boost::asio::any_io_executor Runtime::executor() { return impl_->pool.get_executor(); }

void Runtime::spawn(Task<void> task) {
  boost::asio::co_spawn(boost::asio::make_strand(executor()), std::move(task), boost::asio::detached);
}

Task<void> sleep(Duration duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace quillora::shell
