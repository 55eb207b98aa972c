#pragma once
// A real WebKitGTK web view for print tests: a window with the view, loaded with a small page,
// and the calling-web-view handle that hands steps to this thread's GTK main loop.

#include <chrono>
#include <functional>
#include <optional>
#include <gtk/gtk.h>
#include <string>
#include <webkit2/webkit2.h>

#include "shell/call.hpp"
#include "shell/gtk/window.hpp"

namespace quillora::print::testing {

// Runs the default main context until `done` or the time passes; true when done.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (done()) return true;
    g_usleep(1000);
  }
  return true;
}

class TestWindow {
 public:
  TestWindow() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    // The web view as the application sets it up: some of its settings decide how a page prints.
    auto settings = shell::gtk::make_view_settings(shell::WindowSettings{});
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings.get(), nullptr));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }
  ~TestWindow() {
    if (window_) gtk_widget_destroy(window_);
  }
  TestWindow(const TestWindow&) = delete;

  // Loads the page and waits until it has finished loading.
  bool load(const std::string& html) {
    bool finished = false;
    auto handler = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                                      if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                                    }),
                                    &finished);
    webkit_web_view_load_html(view_, html.c_str(), "about:blank");
    const bool loaded = pump_until([&] { return finished; });
    g_signal_handler_disconnect(view_, handler);
    return loaded;
  }

  WebKitWebView* view() const { return view_; }

  // The string value of a script run in the page; nothing when the page can't run it (its web
  // process is gone, say).
  std::optional<std::string> evaluate(const std::string& script) {
    struct Result {
      bool done = false;
      std::optional<std::string> value;
    } result;
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* async, gpointer data) {
          auto* out = static_cast<Result*>(data);
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, nullptr)) {
            if (jsc_value_is_string(value)) {
              char* text = jsc_value_to_string(value);
              out->value = text;
              g_free(text);
            }
            g_object_unref(value);
          }
          out->done = true;
        },
        &result);
    pump_until([&] { return result.done; });
    return result.value;
  }

 private:
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// The calling web view as the shell hands it over: steps run on the GTK main context.
class GtkWebViewHandle : public shell::WebView {
 public:
  explicit GtkWebViewHandle(WebKitWebView* view) : view_(view) {}
  bool with_native_view(std::function<void(void*)> step) override {
    using Boxed = std::function<void()>;
    auto* boxed = new Boxed([step = std::move(step), view = view_] { step(view); });
    // An idle source, never run in the calling thread.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<Boxed*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<Boxed*>(data); });
    return true;
  }
  std::shared_ptr<shell::EventSender> channel(const std::string&) override { return nullptr; }

 private:
  WebKitWebView* view_;
};

// A page of `pages` A4 pages, each with its own line of text.
inline std::string pages_html(int pages) {
  std::string html = "<!doctype html><html><head><title>Marks</title><style>"
                     ".page{font:24px sans-serif}.page+.page{page-break-before:always}</style></head><body>";
  for (int i = 1; i <= pages; ++i) html += "<div class=page>Quillora marks page " + std::to_string(i) + "</div>";
  return html + "</body></html>";
}

}  // namespace quillora::print::testing
