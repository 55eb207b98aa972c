/*
 * Runs a worker thread that plays the main loop, and helpers that build a shell::Call wired to
 * recording test doubles and run a command body to its answer.
 */
#include "support/calls.hpp"

#include "shell/main_thread.hpp"
#include "shell/runtime.hpp"

namespace quillora::testing {

ThreadMainLoop::ThreadMainLoop() {
  std::promise<void> marked;
  // The constructor waits on marked until mark_main_thread has run, so the thread counts as the
  // main thread before any step is posted.
  thread_ = std::thread([this, &marked] {
    shell::mark_main_thread();
    marked.set_value();
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopped_ || !steps_.empty(); });
      if (stopped_) {
        steps_.clear();
        return;
      }
      auto step = std::move(steps_.front());
      steps_.pop_front();
      // Steps run unlocked so a step can post further steps; step = nullptr destroys its captures
      // before the lock is taken again.
      lock.unlock();
      step();
      step = nullptr;
      lock.lock();
    }
  });
  marked.get_future().wait();
}

ThreadMainLoop::~ThreadMainLoop() {
  stop();
  thread_.join();
}

bool ThreadMainLoop::post(std::function<void()> step) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  steps_.push_back(std::move(step));
  wake_.notify_one();
  return true;
}

void ThreadMainLoop::stop() {
  // Queued steps are swapped out and destroyed after the lock is released, so their destructors
  // run without holding the mutex.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(steps_);
    wake_.notify_one();
  }
}

shell::Call make_call(std::string command, const std::string& args_json, shell::App* app,
                      std::shared_ptr<shell::WebView> webview) {
  shell::Call call;
  call.command = std::move(command);
  call.args = boost::json::parse(args_json).as_object();
  call.app = app;
  call.webview = webview ? std::move(webview) : std::make_shared<FakeWebView>();
  call.resolver = std::make_shared<RecordingResolver>();
  return call;
}

Outcome run_body(Body body, shell::Call call) {
  auto outcome = shell::block_on(body(call));
  if (outcome) return Outcome{true, std::move(*outcome)};
  // The failure text travels as a JSON string, which Outcome::error reads back.
  return Outcome{false, boost::json::string(outcome.error())};
}

}  // namespace quillora::testing
