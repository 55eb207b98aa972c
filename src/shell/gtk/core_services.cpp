/*
 * Serves the "window" and "webview" commands against one GTK window held in a shared WindowHandle.
 * window_handle builds the handle from the settings, and attach_window fills in the window and
 * view and connects their signals. Each accepted call becomes a step that on_window posts to the
 * main loop, and its result or error answers the call's resolver. set_size, set_resizable and
 * on_configure share the handle's requested size, so size limits and centring follow a pending
 * size until the window reports it. on_configure also sends pixel sizes to the event service, and
 * the destroy handler empties the handle so later steps are rejected.
 */
#include "shell/gtk/core_services.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "shell/gtk/owned.hpp"

namespace quillora::shell::gtk {
namespace {

// Used both when the destroy handler has cleared the window pointer and when a webview step finds
// the view cleared.
constexpr const char* kWindowGone = "The window is closed.";
constexpr const char* kDevtoolsNotHere = "The developer tools aren't available in this application.";

using Value = boost::json::value;
using Step = std::function<Result<Value>(WindowHandle&)>;

// Runs a step on the main thread with the window and answers the call with its outcome.
void on_window(MainLoop& loop, const std::shared_ptr<WindowHandle>& handle, const std::shared_ptr<Resolver>& resolver,
               Step step) {
  // The handle is checked inside the posted callback, not when the call arrives, because the
  // window can be destroyed between posting and running.
  const bool posted = loop.post([handle, resolver, step = std::move(step)] {
    if (!handle->window) {
      resolver->reject(boost::json::string(kWindowGone));
      return;
    }
    auto outcome = step(*handle);
    if (outcome) {
      resolver->resolve(std::move(*outcome));
    } else {
      // A failed step's text becomes a JSON string rejection; a successful step's value is moved
      // into the resolution.
      resolver->reject(boost::json::string(outcome.error()));
    }
  });
  // If the loop refuses the post, the resolver still gets an answer, with kMainLoopGone.
  if (!posted) resolver->reject(boost::json::string(kMainLoopGone));
}

// Only a JSON boolean under "value" is accepted; 1 or "true" is rejected with a message naming the
// command.
Result<bool> bool_arg(const boost::json::object& args, const char* command) {
  const auto* value = args.if_contains("value");
  if (!value || !value->is_bool()) {
    return fail(std::string("invalid args `value` for command `") + command + "`: expected a boolean");
  }
  return value->get_bool();
}

// Missing, non-numeric, NaN, infinite, zero, negative or above-100000 values all fail with an
// empty message, which size_arg replaces with its own text.
Result<double> number_in(const boost::json::object& object, const char* key) {
  const auto* value = object.if_contains(key);
  if (!value || !value->is_number()) return fail("");
  const double number = value->to_number<double>();
  if (!std::isfinite(number) || number <= 0 || number > 100000) return fail("");
  return number;
}

// {"value":{"width":w,"height":h}} in logical points.
Result<std::pair<int, int>> size_arg(const boost::json::object& args) {
  constexpr const char* kBadSize =
      "invalid args `value` for command `set_size`: expected {\"width\": number, \"height\": number} in logical points";
  const auto* value = args.if_contains("value");
  if (!value || !value->is_object()) return fail(kBadSize);
  auto width = number_in(value->get_object(), "width");
  auto height = number_in(value->get_object(), "height");
  if (!width || !height) return fail(kBadSize);
  // lround rounds halves away from zero, so 800.5 becomes 801; 0.4 passes number_in but becomes 0
  // here, and set_size then raises it to the minimum.
  return std::pair<int, int>{static_cast<int>(std::lround(*width)), static_cast<int>(std::lround(*height))};
}

int scale_of(const WindowHandle& handle) { return gtk_widget_get_scale_factor(GTK_WIDGET(handle.window)); }

// Converts GTK's logical units to pixels with the integer scale: 800x600 at scale 2 answers
// {"width":1600,"height":1200}.
Value size_value(int width, int height, int scale) {
  return boost::json::object{{"width", width * scale}, {"height", height * scale}};
}

Value position_value(int x, int y, int scale) { return boost::json::object{{"x", x * scale}, {"y", y * scale}}; }

// Before the window is realized there is no GdkWindow, so an empty state is answered and the
// minimized, fullscreen and always-on-top queries read false.
GdkWindowState state_of(const WindowHandle& handle) {
  auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(handle.window));
  return gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState{};
}

// The window's size as it is or as set_size asked for it (logical).
std::pair<int, int> target_size(const WindowHandle& handle) {
  // A pending set_size wins over the current size, so limits and centring use the size asked for
  // even before the window reaches it.
  if (handle.requested) return *handle.requested;
  int width = 0, height = 0;
  gtk_window_get_size(handle.window, &width, &height);
  return {width, height};
}

// The window-manager functions the window offers: maximize, minimize and close as set.
void apply_functions(const WindowHandle& handle) {
  auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(handle.window));
  if (!gdk_window) return;
  // Moving is always offered; resizing follows GTK's resizable flag and the other three follow the
  // handle's flags. With no GdkWindow yet, nothing is applied.
  int allowed = GDK_FUNC_MOVE;
  if (gtk_window_get_resizable(handle.window)) allowed |= GDK_FUNC_RESIZE;
  if (handle.maximizable) allowed |= GDK_FUNC_MAXIMIZE;
  if (handle.minimizable) allowed |= GDK_FUNC_MINIMIZE;
  if (handle.closable) allowed |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(allowed));
}

// The size limits: the record's minimum while the window is resizable; pinned to its size
// while it is not. GTK pins a window that is not resizable to the larger of its default size,
// its minimum and the size asked for, so the default size follows the size too.
void apply_limits(WindowHandle& handle) {
  // Zero-initialised so that fields not named by the hint mask carry no stray values.
  GdkGeometry limits{};
  if (gtk_window_get_resizable(handle.window)) {
    limits.min_width = handle.min_width;
    limits.min_height = handle.min_height;
    gtk_window_set_geometry_hints(handle.window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    return;
  }
  // For a fixed window with requested 800x600, the default size becomes 800x600 and both minimum
  // and maximum are 800x600.
  const auto [width, height] = target_size(handle);
  gtk_window_set_default_size(handle.window, width, height);
  limits.min_width = limits.max_width = width;
  limits.min_height = limits.max_height = height;
  gtk_window_set_geometry_hints(handle.window, nullptr, &limits,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// Asking 100x50 with a minimum of 400x300 stores and applies 400x300. requested is stored before
// apply_limits so that a fixed-size window is pinned to the new size, not its old one.
Result<Value> set_size(WindowHandle& handle, std::pair<int, int> size) {
  size.first = std::max(size.first, handle.min_width);
  size.second = std::max(size.second, handle.min_height);
  handle.requested = size;
  gtk_window_set_default_size(handle.window, size.first, size.second);
  apply_limits(handle);
  gtk_window_resize(handle.window, size.first, size.second);
  return Value(nullptr);
}

Result<Value> set_resizable(WindowHandle& handle, bool resizable) {
  // Turning resizing off records the current size as requested, so apply_limits pins to it. A
  // request already pending is kept and pinned to instead.
  if (!resizable && !handle.requested) handle.requested = target_size(handle);
  gtk_window_set_resizable(handle.window, resizable);
  apply_limits(handle);
  apply_functions(handle);
  return Value(nullptr);
}

// Centres the window (with its frame) in the work area of its monitor.
Result<Value> center(WindowHandle& handle) {
  // Without a GdkWindow there is no monitor or frame to measure, so GTK is asked to centre the
  // window when it places it.
  auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(handle.window));
  if (!gdk_window) {
    gtk_window_set_position(handle.window, GTK_WIN_POS_CENTER);
    return Value(nullptr);
  }
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
  // With no monitor found, the call succeeds without moving the window.
  if (!monitor) return Value(nullptr);
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  int width = 0, height = 0;
  gtk_window_get_size(handle.window, &width, &height);
  const auto [target_width, target_height] = target_size(handle);
  // The frame's extra size is the frame extents minus the inner size. With a 1920-wide work area
  // at x 0, a target width of 800 and a frame of 810 around 800, the outer width is 810 and x is
  // (1920-810)/2 = 555.
  const int outer_width = target_width + std::max(0, frame.width - width);
  const int outer_height = target_height + std::max(0, frame.height - height);
  gtk_window_move(handle.window, area.x + (area.width - outer_width) / 2, area.y + (area.height - outer_height) / 2);
  return Value(nullptr);
}

Result<Value> toggle_maximize(WindowHandle& handle) {
  // Unmaximizing is always done. Maximizing needs both the maximizable flag and resizability;
  // otherwise nothing happens and the call still succeeds.
  if (gtk_window_is_maximized(handle.window)) {
    gtk_window_unmaximize(handle.window);
  } else if (handle.maximizable && gtk_window_get_resizable(handle.window)) {
    gtk_window_maximize(handle.window);
  }
  return Value(nullptr);
}

// The drag starts from the pointer's current root position, as button 1, at the current event's
// time.
Result<Value> start_dragging(WindowHandle& handle) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(handle.window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (!pointer) return fail("The window can't be dragged: there is no pointer.");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(handle.window, 1, x, y, gtk_get_current_event_time());
  return Value(nullptr);
}

Result<Value> theme(WindowHandle&) {
  gboolean dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme_name,
               nullptr);
  OwnedString name(theme_name);
  if (name) {
    OwnedString lower(g_ascii_strdown(name.get(), -1));
    // Dark when the prefer-dark setting is on or the theme name contains "dark" in any case, as in
    // "Adwaita-dark".
    if (std::string_view(lower.get()).find("dark") != std::string_view::npos) dark = TRUE;
  }
  return Value(dark ? "dark" : "light");
}

// Frame extents include the window manager's decoration. size picks width and height, otherwise x
// and y, both scaled to pixels.
Result<Value> outer_rectangle(WindowHandle& handle, bool size) {
  auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(handle.window));
  if (!gdk_window) return fail("The window is not on screen yet.");
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  const int scale = scale_of(handle);
  return size ? size_value(frame.width, frame.height, scale) : position_value(frame.x, frame.y, scale);
}

// Commands that only read the window.
Result<Value> query(WindowHandle& handle, const std::string& command) {
  auto* widget = GTK_WIDGET(handle.window);
  const int scale = scale_of(handle);
  if (command == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(handle.window, &width, &height);
    return size_value(width, height, scale);
  }
  if (command == "inner_position") {
    auto* gdk_window = gtk_widget_get_window(widget);
    if (!gdk_window) return fail("The window is not on screen yet.");
    int x = 0, y = 0;
    // The origin is the client area's top-left corner in root coordinates, without the frame.
    gdk_window_get_origin(gdk_window, &x, &y);
    return position_value(x, y, scale);
  }
  if (command == "outer_size") return outer_rectangle(handle, true);
  if (command == "outer_position") return outer_rectangle(handle, false);
  if (command == "scale_factor") return Value(static_cast<double>(scale));
  // A window without a title answers an empty string.
  if (command == "title") return Value(gtk_window_get_title(handle.window) ? gtk_window_get_title(handle.window) : "");
  if (command == "theme") return theme(handle);
  // Answers only this handle's own label, in a one-element array.
  if (command == "get_all_windows") return Value(boost::json::array{boost::json::string(handle.label)});
  const auto state = state_of(handle);
  if (command == "is_maximized") return Value(gtk_window_is_maximized(handle.window) != FALSE);
  if (command == "is_minimized") return Value((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (command == "is_fullscreen") return Value((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (command == "is_always_on_top") return Value((state & GDK_WINDOW_STATE_ABOVE) != 0);
  if (command == "is_focused") return Value(gtk_window_is_active(handle.window) != FALSE);
  if (command == "is_decorated") return Value(gtk_window_get_decorated(handle.window) != FALSE);
  if (command == "is_resizable") return Value(gtk_window_get_resizable(handle.window) != FALSE);
  if (command == "is_visible") return Value(gtk_widget_get_visible(widget) != FALSE);
  if (command == "is_enabled") return Value(gtk_widget_get_sensitive(widget) != FALSE);
  if (command == "is_maximizable") return Value(handle.maximizable);
  if (command == "is_minimizable") return Value(handle.minimizable);
  return Value(handle.closable);  // "is_closable"
}

class WindowService final : public Service {
 public:
  WindowService(MainLoop& loop, std::shared_ptr<WindowHandle> handle) : loop_(loop), handle_(std::move(handle)) {}
  std::string_view name() const override { return "window"; }

  // An unknown command is reported as not handled and never reaches the main loop.
  bool handle(ServiceCall call) override {
    const auto step = step_for(call);
    if (!step) return false;
    on_window(loop_, handle_, call.resolver, step);
    return true;
  }

 private:
  static Step step_for(const ServiceCall& call) {
    const auto& c = call.command;
    // args is copied because the returned lambdas run later on the main thread. c refers into
    // call, so the query lambda captures its own copy.
    const auto args = call.args;
    if (c == "unmaximize") return [](WindowHandle& h) -> Result<Value> {
      gtk_window_unmaximize(h.window);
      return Value(nullptr);
    };
    if (c == "minimize") return [](WindowHandle& h) -> Result<Value> {
      // Minimizing silently does nothing when the window is not minimizable.
      if (h.minimizable) gtk_window_iconify(h.window);
      return Value(nullptr);
    };
    if (c == "toggle_maximize" || c == "internal_toggle_maximize") return toggle_maximize;
    if (c == "close") return [](WindowHandle& h) -> Result<Value> {
      gtk_window_close(h.window);
      return Value(nullptr);
    };
    if (c == "center") return center;
    if (c == "start_dragging") return start_dragging;
    if (c == "set_size") return [args](WindowHandle& h) -> Result<Value> {
      auto size = size_arg(args);
      if (!size) return size.failure();
      return set_size(h, *size);
    };
    if (c == "set_resizable") return [args](WindowHandle& h) -> Result<Value> {
      auto value = bool_arg(args, "set_resizable");
      if (!value) return value.failure();
      return set_resizable(h, *value);
    };
    if (c == "set_maximizable") return [args](WindowHandle& h) -> Result<Value> {
      auto value = bool_arg(args, "set_maximizable");
      if (!value) return value.failure();
      h.maximizable = *value;
      apply_functions(h);
      return Value(nullptr);
    };
    // This list must match the names query() tests; a name listed here that query() does not know
    // would answer the closable flag.
    static constexpr const char* kQueries[] = {
        "inner_size",   "inner_position", "outer_size",       "outer_position", "scale_factor",   "title",
        "theme",        "get_all_windows", "is_maximized",    "is_minimized",   "is_fullscreen",  "is_always_on_top",
        "is_focused",   "is_decorated",   "is_resizable",     "is_visible",     "is_enabled",     "is_maximizable",
        "is_minimizable", "is_closable"};
    // An unlisted command yields an empty step, which makes handle report the call as not handled.
    if (std::find(std::begin(kQueries), std::end(kQueries), c) == std::end(kQueries)) return nullptr;
    return [c](WindowHandle& h) { return query(h, c); };
  }

  MainLoop& loop_;
  std::shared_ptr<WindowHandle> handle_;
};

class WebviewService final : public Service {
 public:
  WebviewService(MainLoop& loop, std::shared_ptr<WindowHandle> handle) : loop_(loop), handle_(std::move(handle)) {}
  std::string_view name() const override { return "webview"; }

  bool handle(ServiceCall call) override {
    const auto& c = call.command;
    // Rejected at once, without going through the main loop.
    if (c == "internal_toggle_devtools") {
      call.resolver->reject(boost::json::string(kDevtoolsNotHere));
    } else if (c == "print") {
      on_window(loop_, handle_, call.resolver, print);
    } else if (c == "webview_position" || c == "webview_size") {
      const bool size = c == "webview_size";
      on_window(loop_, handle_, call.resolver, [size](WindowHandle& h) { return bounds(h, size); });
    } else if (c == "get_all_webviews") {
      on_window(loop_, handle_, call.resolver, [](WindowHandle& h) -> Result<Value> {
        // The window's label serves as both the window label and the webview label.
        return Value(boost::json::array{boost::json::object{{"windowLabel", h.label}, {"label", h.label}}});
      });
    } else {
      return false;
    }
    return true;
  }

 private:
  // The page's own print: the print dialog, then printing in the background.
  static Result<Value> print(WindowHandle& h) {
    if (!h.view) return fail(kWindowGone);
    Owned<WebKitPrintOperation> operation(webkit_print_operation_new(h.view));
    const auto response = webkit_print_operation_run_dialog(operation.get(), h.window);
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
      // The operation keeps itself until it has finished.
      auto* printing = operation.get();
      // The Owned reference moves into the "finished" handler, so the operation lives while
      // printing runs and is released when it finishes. A cancelled dialog releases it on return.
      connect(printing, "finished", [kept = std::move(operation)](WebKitPrintOperation*) mutable { kept.reset(); });
    }
    return Value(nullptr);
  }

  // The web view's place inside the window, or its size (pixels).
  static Result<Value> bounds(WindowHandle& h, bool size) {
    if (!h.view) return fail(kWindowGone);
    auto* view = GTK_WIDGET(h.view);
    // The view's own scale factor is used, not the window's.
    const int scale = gtk_widget_get_scale_factor(view);
    if (size) return size_value(gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view), scale);
    int x = 0, y = 0;
    // Translating the view's (0,0) into window coordinates gives its offset inside the window.
    gtk_widget_translate_coordinates(view, GTK_WIDGET(h.window), 0, 0, &x, &y);
    return position_value(x, y, scale);
  }

  MainLoop& loop_;
  std::shared_ptr<WindowHandle> handle_;
};

class SharedService final : public Service {
 public:
  // Shares ownership, so one service object can be handed out here while its other holder keeps
  // using it; name and calls are forwarded unchanged.
  explicit SharedService(std::shared_ptr<Service> service) : service_(std::move(service)) {}
  std::string_view name() const override { return service_->name(); }
  bool handle(ServiceCall call) override { return service_->handle(std::move(call)); }

 private:
  std::shared_ptr<Service> service_;
};

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, WindowHandle& handle, EventService* events) {
  // A pending set_size is cleared once the window reports exactly that size; any other size leaves
  // it pending.
  if (handle.requested && handle.requested->first == event->width && handle.requested->second == event->height) {
    handle.requested.reset();
  }
  const int scale = gtk_widget_get_scale_factor(widget);
  const std::pair<int, int> size{event->width * scale, event->height * scale};
  // reported is kept in pixels, so a configure event that only moves the window emits nothing.
  // FALSE lets other handlers still receive the event.
  if (size != handle.reported) {
    handle.reported = size;
    if (events) events->emit(kWindowResized, size_value(event->width, event->height, scale));
  }
  return FALSE;
}

}  // namespace

// The window and view stay null until attach_window. The minimums are truncated to int.
std::shared_ptr<WindowHandle> window_handle(const WindowSettings& config) {
  auto handle = std::make_shared<WindowHandle>();
  handle->label = config.label;
  handle->min_width = static_cast<int>(config.min_width);
  handle->min_height = static_cast<int>(config.min_height);
  handle->maximizable = config.maximizable;
  handle->minimizable = config.minimizable;
  handle->closable = config.closable;
  return handle;
}

void attach_window(const std::shared_ptr<WindowHandle>& handle, GtkWindow* window, WebKitWebView* view,
                   std::shared_ptr<EventService> events) {
  // The pointers are set before the signals are connected, so the handlers always see a filled
  // handle.
  handle->window = window;
  handle->view = view;
  connect(window, "configure-event",
          [handle, events = std::move(events)](GtkWidget* widget, GdkEventConfigure* event) {
            return on_configure(widget, event, *handle, events.get());
          });
  // Clearing both pointers makes on_window and the webview steps reject later calls instead of
  // using a destroyed widget.
  connect(window, "destroy", [handle](GtkWidget*) {
    handle->window = nullptr;
    handle->view = nullptr;
  });
}

std::unique_ptr<Service> window_service(MainLoop& loop, std::shared_ptr<WindowHandle> handle) {
  return std::make_unique<WindowService>(loop, std::move(handle));
}

std::unique_ptr<Service> webview_service(MainLoop& loop, std::shared_ptr<WindowHandle> handle) {
  return std::make_unique<WebviewService>(loop, std::move(handle));
}

std::unique_ptr<Service> shared_service(std::shared_ptr<Service> service) {
  return std::make_unique<SharedService>(std::move(service));
}

}  // namespace quillora::shell::gtk
