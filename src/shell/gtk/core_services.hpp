#pragma once
// The shell's core services on the real GTK window: "window" (control and queries of the
// window), "webview" (its print, position and size) and the host side of the window's
// events (its resize reaches listeners of the "event" service).

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/main_loop.hpp"
#include "shell/service.hpp"
#include "shell/services/event_service.hpp"
#include "shell/window_settings.hpp"

namespace quillora::shell::gtk {

// The window as the core services see it; filled once the window exists and emptied when it
// is destroyed. Main thread only.
struct WindowHandle {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string label;
  int min_width = 0, min_height = 0;
  bool maximizable = true, minimizable = true, closable = true;
  // A size asked for with set_size that the window has not reached yet (logical).
  std::optional<std::pair<int, int>> requested;
  // The last size reported to listeners (pixels).
  std::pair<int, int> reported{0, 0};
};

// The handle for the window record (states and limits from the record, no window yet).
std::shared_ptr<WindowHandle> window_handle(const WindowSettings& config);

// Connects the window to its handle: its resize is sent to `events` as kWindowResized, and
// the handle is emptied when the window goes.
void attach_window(const std::shared_ptr<WindowHandle>& handle, GtkWindow* window, WebKitWebView* view,
                   std::shared_ptr<EventService> events);

std::unique_ptr<Service> window_service(MainLoop& loop, std::shared_ptr<WindowHandle> handle);
std::unique_ptr<Service> webview_service(MainLoop& loop, std::shared_ptr<WindowHandle> handle);

// Hands calls to a service that someone else also holds.
std::unique_ptr<Service> shared_service(std::shared_ptr<Service> service);

}  // namespace quillora::shell::gtk
