#pragma once
// One call from the page to the host, as the shell hands it to the command handler.

#include <boost/json.hpp>
#include <functional>
#include <memory>
#include <string>

namespace quillora::platform {
class ImageCapture;  // the system's image-capture service
}
namespace quillora::print {
class PrintBackend;  // the web view's print operation
}

namespace quillora::shell {

class MainLoop;
class Dialogs;

// Answers a call exactly once; later answers are ignored.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual void resolve(boost::json::value answer) = 0;
  virtual void reject(boost::json::value failure) = 0;
};

// The sending end of a call's event channel: usable from any thread, delivers messages to the
// page in the order sent; false when the page is gone.
class EventSender {
 public:
  virtual ~EventSender() = default;
  virtual bool send(boost::json::value message) = 0;
};

// The web view that made a call.
class WebView {
 public:
  virtual ~WebView() = default;
  // Hands a step to the main thread with the web view's native view (a WebKitWebView*, null
  // once the view is gone); false when the main thread can no longer take it.
  virtual bool with_native_view(std::function<void(void* native_view)> step) = 0;
  // The sending end of the page's channel named by `channel_text`, or null when the text
  // names no channel.
  virtual std::shared_ptr<EventSender> channel(const std::string& channel_text) = 0;
};

// The application handle: the shell's services that command bodies reach.
struct App {
  MainLoop* main_loop = nullptr;
  Dialogs* dialogs = nullptr;
  platform::ImageCapture* image_capture = nullptr;
  print::PrintBackend* print_backend = nullptr;
};

struct Call {
  std::string command;
  boost::json::object args;
  std::shared_ptr<WebView> webview;
  App* app = nullptr;
  std::shared_ptr<Resolver> resolver;
};

}  // namespace quillora::shell
