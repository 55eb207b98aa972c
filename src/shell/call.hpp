#pragma once
// One call from the page to the host, as the shell hands it to the command handler.

#include <boost/json.hpp>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace quillora::shell {

class MainLoop;
class Dialogs;

// Answers a call exactly once; later answers are ignored.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual void resolve(boost::json::value answer) = 0;
  virtual void reject(boost::json::value failure) = 0;

  // Whether the elements of a list answer can go to the caller ahead of the answer (see
  // ListAnswer).
  virtual bool takes_elements_ahead() const { return false; }
  // Hands the next element of a list answer to the caller ahead of the answer; the list that
  // resolves the call afterwards holds the elements after it. A rejection drops the elements
  // handed ahead. Only where takes_elements_ahead() is true.
  virtual void append(boost::json::value /*element*/) {}

  // Asks to be told, once and from any thread, whether the call's answer reached the caller
  // that made it: true only when a successful answer, with every element handed ahead of it,
  // was handed over to that caller (for the page: to the page load that made the call, not one
  // that replaced it). Asked before the call is answered. False: this resolver cannot tell, and
  // never calls `receipt`.
  virtual bool ask_receipt(std::function<void(bool delivered)> /*receipt*/) { return false; }
};

// A list answer made element by element. Where the call's resolver takes elements ahead, each
// goes to the caller as soon as it is made, so that a long list (files of megabytes each)
// reaches the page while the rest is still being made and is never held whole; otherwise the
// elements are kept here. Elements are added from one thread at a time.
class ListAnswer {
 public:
  explicit ListAnswer(std::shared_ptr<Resolver> resolver)
      : resolver_(std::move(resolver)), ahead_(resolver_ && resolver_->takes_elements_ahead()) {}

  void add(boost::json::value element) {
    if (ahead_) {
      resolver_->append(std::move(element));
    } else {
      kept_.push_back(std::move(element));
    }
  }
  // What to answer once every element is added: the list of the elements not handed ahead.
  boost::json::value rest() { return std::exchange(kept_, {}); }

 private:
  std::shared_ptr<Resolver> resolver_;
  bool ahead_;
  boost::json::array kept_;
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

// The application handle: the shell's services that command bodies reach, and further
// services by their type (the print operation, the image-capture service), which start-up
// puts in before the first call and which are only read after that.
struct App {
  MainLoop* main_loop = nullptr;
  Dialogs* dialogs = nullptr;

  // T is named, not deduced, so that a derived object is found under the base class it serves as.
  template <class T>
  void provide(std::type_identity_t<T>* service) {
    others_[std::type_index(typeid(T))] = service;
  }
  // The service of type T, or null when none was provided.
  template <class T>
  T* get() const {
    const auto found = others_.find(std::type_index(typeid(T)));
    return found == others_.end() ? nullptr : static_cast<T*>(found->second);
  }

 private:
  std::unordered_map<std::type_index, void*> others_;
};

struct Call {
  std::string command;
  boost::json::object args;
  std::shared_ptr<WebView> webview;
  App* app = nullptr;
  std::shared_ptr<Resolver> resolver;
};

}  // namespace quillora::shell
