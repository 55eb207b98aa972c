#pragma once
// Test doubles of the shell's side of a call: a resolver that records its answer, an event
// channel that records its messages, a web view, and a thread that stands in for the main
// thread's event loop.

#include <boost/json.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/call.hpp"
#include "shell/main_loop.hpp"

namespace quillora::testing {

struct Outcome {
  bool ok = false;
  boost::json::value value;  // the answer, or the failure value
  // The failure sentence (empty on success).
  std::string error() const { return ok || !value.is_string() ? "" : std::string(value.get_string()); }
};

class RecordingResolver : public shell::Resolver {
 public:
  void resolve(boost::json::value answer) override { settle(true, std::move(answer)); }
  void reject(boost::json::value failure) override { settle(false, std::move(failure)); }
  std::future<Outcome> future() { return promise_.get_future(); }
  int answers() const { return answers_; }

 private:
  void settle(bool ok, boost::json::value v) {
    std::lock_guard lock(mutex_);
    if (answers_++ == 0) promise_.set_value(Outcome{ok, std::move(v)});
  }
  std::mutex mutex_;
  int answers_ = 0;
  std::promise<Outcome> promise_;
};

class RecordingChannel : public shell::EventSender {
 public:
  bool send(boost::json::value message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
    changed_.notify_all();
    return open_;
  }
  std::vector<boost::json::value> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // Waits until at least n messages arrived (or the time passes); true when they did.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return messages_.size() >= n; });
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<boost::json::value> messages_;
  bool open_ = true;
};

// A thread that runs posted steps in order, standing in for the main thread.
class ThreadMainLoop : public shell::MainLoop {
 public:
  ThreadMainLoop();
  ~ThreadMainLoop() override;
  bool post(std::function<void()> step) override;
  // Stops taking steps; queued ones are dropped unrun.
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> steps_;
  bool stopped_ = false;
  std::thread thread_;
};

class FakeWebView : public shell::WebView {
 public:
  explicit FakeWebView(shell::MainLoop* loop = nullptr, void* native_view = nullptr)
      : loop_(loop), native_view_(native_view) {}
  bool with_native_view(std::function<void(void*)> step) override {
    if (!loop_) return false;
    return loop_->post([step = std::move(step), view = native_view_] { step(view); });
  }
  // Every text names a channel; the same text, the same channel.
  std::shared_ptr<shell::EventSender> channel(const std::string& text) override {
    std::lock_guard lock(mutex_);
    auto& slot = channels_[text];
    if (!slot) slot = std::make_shared<RecordingChannel>();
    return slot;
  }
  std::shared_ptr<RecordingChannel> recorded(const std::string& text) {
    return std::static_pointer_cast<RecordingChannel>(channel(text));
  }

 private:
  shell::MainLoop* loop_;
  void* native_view_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<shell::EventSender>> channels_;
};

// Makes a call of `command` with the arguments (JSON object text).
shell::Call make_call(std::string command, const std::string& args_json, shell::App* app = nullptr,
                      std::shared_ptr<shell::WebView> webview = nullptr);

// Runs a command body on the run time and waits for its answer.
using Body = shell::Task<quillora::Result<boost::json::value>> (*)(shell::Call&);
Outcome run_body(Body body, shell::Call call);

// Convenience: the compact JSON text of a value.
inline std::string text(const boost::json::value& v) { return boost::json::serialize(v); }

}  // namespace quillora::testing
