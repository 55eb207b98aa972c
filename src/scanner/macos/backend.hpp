#pragma once
// The image-capture back end's state on the main thread: the scan job, the messages from the
// main thread to the scan command, the delegate that the service calls back, and the way a
// command's step reaches the main thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/image_capture.hpp"
#include "platform/objc.hpp"
#include "scanner/records.hpp"
#include "shell/call.hpp"
#include "shell/channel.hpp"
#include "shell/exclusive_cell.hpp"
#include "shell/fatal.hpp"
#include "shell/main_loop.hpp"
#include "shell/main_thread.hpp"
#include "shell/result.hpp"
#include "shell/task.hpp"

namespace quillora::scanner::macos {

// The sentence of a main-thread step whose answer never came.
inline constexpr const char* kServiceStopped = "The scanner service stopped.";

// What the main thread tells the scan command, in order.
struct Msg {
  struct Status {
    std::string text;
  };
  struct Page {
    std::string bytes;  // one JPEG file
  };
  struct Done {
    std::optional<std::string> error;
  };
  std::variant<Status, Page, Done> value;
};

enum class JobStep { Idle = 0, UnitRequested = 1, Scanning = 2 };

// The scan in progress. Dropping it releases the device and closes the message channel.
struct Job {
  std::filesystem::path job_dir;
  ScanSettings job_settings;
  std::shared_ptr<platform::ScannerDevice> job_device;
  shell::Sender<Msg> job_sender;
  std::uint64_t job_unit = platform::image_capture::kUnitDocumentFeeder;
  std::uint32_t job_pages = 0;
  bool tried_glass = false;
  JobStep job_step = JobStep::Idle;
};

// The delegate object's state.
struct DelegateState {
  shell::ExclusiveCell<std::optional<Job>> current_job{"the current scan job"};
  bool enumerated = false;  // the browser has reported a complete list; never reset
};

// A handle on the delegate object (an instance of the delegate class registered at run time).
// Main thread only.
class Delegate {
 public:
  // Registers the class on first use and makes an instance without a job.
  static platform::objc::Ref make();
  // The name under which the class is registered.
  static const std::string& class_name();

  explicit Delegate(platform::objc::Object* object) : object_(object) {}
  platform::objc::Object* object() const { return object_; }
  DelegateState& state() const;

  // Queues a Status on the current job's channel; dropped without a job.
  void status(std::string text) const;
  // Asks the current job's device for a functional unit.
  void request_unit(std::uint64_t type) const;
  // Whether the current job's device offers the unit type; false without a job.
  bool has_unit(std::uint64_t type) const;
  // Ends the current job: queues Done with the error, closes the device's session.
  void finish(std::optional<std::string> error) const;

  static std::string describe(const platform::ns::Error& error);
  // The browser's scanner devices, in its order.
  static std::vector<std::shared_ptr<platform::ScannerDevice>> scanners(platform::DeviceBrowser& browser);

 private:
  platform::objc::Object* object_;
};

// The back end's main-thread state: made by the first step that needs it, kept for the life of
// the thread (the process, for the real main thread).
struct State {
  std::shared_ptr<platform::DeviceBrowser> browser;
  platform::objc::Ref delegate;
};

shell::ExclusiveCell<std::optional<State>>& state_cell();

// Makes the state on first use, starting the device browser.
State make_state(platform::ImageCapture& service);

// Runs `step(browser, delegate)` holding the main thread's state.
template <class F>
auto with_state(platform::ImageCapture& service, F& step) {
  auto state = state_cell().hold();
  if (!*state) *state = make_state(service);
  return step(*(*state)->browser, Delegate((*state)->delegate.get()));
}

platform::ImageCapture& service_of(const shell::App& app);

// Runs `step(browser, delegate)` on the main thread, inside with_state, and awaits its answer.
template <class F, class R = std::invoke_result_t<F&, platform::DeviceBrowser&, Delegate>>
shell::Task<Result<std::conditional_t<std::is_void_v<R>, Done, R>>> on_main(shell::App& app, F step) {
  if (!app.main_loop) co_return fail(shell::kMainLoopGone);
  platform::ImageCapture* service = &service_of(app);
  auto main_step = [service, step = std::move(step)]() mutable {
    if (!shell::is_main_thread()) shell::fatal("an image-capture step ran off the main thread");
    return with_state(*service, step);
  };
  auto hop = shell::on_main(*app.main_loop, std::move(main_step));
  auto answer = co_await std::move(hop);
  if (!answer && answer.error() == shell::kMainStepDropped) co_return fail(kServiceStopped);
  co_return answer;
}

// The main-thread steps of a listing and a scan.
bool enumerated_step(platform::DeviceBrowser& browser, Delegate delegate);
std::vector<Device> list_step(platform::DeviceBrowser& browser, Delegate delegate);
struct StartStep {
  std::string device_id;
  std::filesystem::path dir;
  ScanSettings settings;
  shell::Sender<Msg> sender;
  std::optional<std::string> operator()(platform::DeviceBrowser& browser, Delegate delegate);
};
void cancel_step(platform::DeviceBrowser& browser, Delegate delegate);

}  // namespace quillora::scanner::macos
