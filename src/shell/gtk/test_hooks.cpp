#include "shell/gtk/test_hooks.hpp"

#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "shell/args.hpp"
#include "shell/main_thread.hpp"
#include "shell/runtime.hpp"

namespace quillora::shell::gtk {
namespace {

// `size` characters of the repeating digits "0123456789".
std::string digits(std::uint32_t size) {
  std::string text(size, '0');
  for (std::uint32_t i = 0; i < size; ++i) text[i] = static_cast<char>('0' + i % 10);
  return text;
}

// Sends `count` messages {"index": i} from a worker thread, `gap` milliseconds apart, the last
// one also carrying `lastSize` digits under "data", then answers the count.
Task<void> stream(std::shared_ptr<EventSender> sender, std::uint32_t count, std::uint32_t last_size,
                  std::uint32_t gap, std::shared_ptr<Resolver> resolver) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (gap > 0) co_await sleep(std::chrono::milliseconds(gap));
    boost::json::object message;
    message["index"] = i;
    if (i + 1 == count) message["data"] = digits(last_size);
    sender->send(std::move(message));
  }
  resolver->resolve(count);
  co_return;
}

// Makes a list of `count` elements {"index": i, "data": `size` digits} one by one on a worker
// thread, as a long list answer is made; answers the list, or fails with "The list failed."
// after the last element when `fail`.
Task<void> make_list(std::uint32_t count, std::uint32_t size, bool failing, std::shared_ptr<Resolver> resolver) {
  ListAnswer list(resolver);
  for (std::uint32_t i = 0; i < count; ++i) {
    boost::json::object element;
    element["index"] = i;
    element["data"] = digits(size);
    list.add(std::move(element));
  }
  if (failing) {
    resolver->reject("The list failed.");
  } else {
    resolver->resolve(list.rest());
  }
  co_return;
}

Task<void> answer_later(std::uint32_t milliseconds, std::shared_ptr<Resolver> resolver) {
  co_await sleep(std::chrono::milliseconds(milliseconds));
  resolver->resolve(milliseconds);
}

template <class T>
bool reject_unless(const Result<T>& value, Call& call) {
  if (value) return false;
  call.resolver->reject(boost::json::string(value.error()));
  return true;
}

}  // namespace

bool run_test_command(Call& call) {
  static std::atomic<std::uint64_t> counted{0};
  if (call.command == "test_stream") {
    auto sender = channel_arg(call, "onEvent");
    if (reject_unless(sender, call)) return true;
    auto count = arg<std::uint32_t>(call, "count");
    if (reject_unless(count, call)) return true;
    auto last_size = arg<std::uint32_t>(call, "lastSize");
    if (reject_unless(last_size, call)) return true;
    auto gap = arg<std::uint32_t>(call, "gapMs");
    if (reject_unless(gap, call)) return true;
    spawn(stream(*sender, *count, *last_size, *gap, call.resolver));
    return true;
  }
  if (call.command == "test_blob") {
    auto size = arg<std::uint32_t>(call, "size");
    if (reject_unless(size, call)) return true;
    call.resolver->resolve(boost::json::string(digits(*size)));
    return true;
  }
  if (call.command == "test_list") {
    auto count = arg<std::uint32_t>(call, "count");
    if (reject_unless(count, call)) return true;
    auto size = arg<std::uint32_t>(call, "size");
    if (reject_unless(size, call)) return true;
    auto failing = arg<bool>(call, "fail");
    if (reject_unless(failing, call)) return true;
    spawn(make_list(*count, *size, *failing, call.resolver));
    return true;
  }
  if (call.command == "test_count") {
    call.resolver->resolve(++counted);
    return true;
  }
  if (call.command == "test_sleep") {
    auto milliseconds = arg<std::uint32_t>(call, "ms");
    if (reject_unless(milliseconds, call)) return true;
    spawn(answer_later(*milliseconds, call.resolver));
    return true;
  }
  if (call.command == "test_view") {
    // What a command that works on the web view finds on the main thread.
    auto resolver = call.resolver;
    const bool posted = call.webview->with_native_view([resolver](void* native) {
      boost::json::object found;
      found["view"] = native != nullptr && WEBKIT_IS_WEB_VIEW(native);
      found["mainThread"] = is_main_thread();
      const char* uri = native ? webkit_web_view_get_uri(WEBKIT_WEB_VIEW(native)) : nullptr;
      found["uri"] = uri ? boost::json::value(uri) : nullptr;
      resolver->resolve(std::move(found));
    });
    if (!posted) call.resolver->reject("The main thread has stopped.");
    return true;
  }
  if (call.command == "test_hide") {
    // Hides or shows the window, as a minimised or covered window is to the page.
    auto hidden = arg<bool>(call, "hidden");
    if (reject_unless(hidden, call)) return true;
    auto resolver = call.resolver;
    const bool posted = call.webview->with_native_view([resolver, hide = *hidden](void* native) {
      if (native) {
        GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(native));
        if (hide) {
          gtk_widget_hide(window);
        } else {
          gtk_widget_show(window);
        }
      }
      resolver->resolve(native != nullptr);
    });
    if (!posted) call.resolver->reject("The main thread has stopped.");
    return true;
  }
  if (call.command == "test_drop") {
    return true;  // taken, and dropped unanswered
  }
  return false;
}

}  // namespace quillora::shell::gtk
