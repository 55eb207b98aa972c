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
  explicit State(Duration life) : idle_life(life) {}
  const Duration idle_life;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::size_t idle = 0;
};

BlockingPool::BlockingPool(Duration idle_life) : state_(std::make_shared<State>(idle_life)) {}

BlockingPool& BlockingPool::instance() {
  // Never destroyed: threads still running a job at exit must not find the pool gone.
  static BlockingPool* pool = new BlockingPool(kIdleThreadLife);
  return *pool;
}

BlockingPool::~BlockingPool() = default;

void BlockingPool::submit(std::function<void()> job) {
  auto state = state_;
  std::unique_lock lock(state->mutex);
  state->jobs.push_back(std::move(job));
  // Each waiting thread takes one queued job when it wakes; only jobs beyond them need a new
  // thread. A waiting thread counts itself in and out, so the count never drifts when a busy
  // thread takes the job that woke a waiting one.
  if (state->jobs.size() <= state->idle) {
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
      const bool woken = state->wake.wait_for(lock, state->idle_life, [&] { return !state->jobs.empty(); });
      --state->idle;
      if (!woken) return;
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
