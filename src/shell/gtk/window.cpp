#include "shell/gtk/window.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "shell/gtk/address.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/owned.hpp"
#include "shell/gtk/pages.hpp"

// Settings of the window record that only macOS honours are kept in the record and have no
// effect here: the title bar style and the position of its window buttons, the hidden title
// (GTK 3 has no way to hide the title that the window manager draws), accepting the first
// click, the tabbing identifier, link previews, the input accessory view, and the data store
// identifier. Per-window maximize and minimize are hints to the window manager (X11 only),
// which may ignore them. WebKitGTK binds no zoom keys of its own, so zoom hotkeys are off.

namespace quillora::shell::gtk {
namespace {

// WebKit features that throttle or suspend a page whose window is hidden or minimised.
constexpr const char* kThrottlingFeatures[] = {"HiddenPageDOMTimerThrottling", "HiddenPageCSSAnimationSuspension"};

// A 2D canvas drawn on the GPU prints as a solid black box (seen with Mesa's GL), while one
// drawn in memory prints its pixels; the page's charts may be canvases. Only the canvas's own
// drawing leaves the GPU: compositing and WebGL keep the hardware acceleration. The feature
// is read when a canvas is made, so it can't be switched for the print alone.
constexpr const char* kGpuCanvasFeature = "CanvasUsesAcceleratedDrawing";

void set_feature(WebKitSettings* settings, const char* identifier, bool enabled) {
  Held<WebKitFeatureList, webkit_feature_list_unref> features(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0) {
      webkit_settings_set_feature_enabled(settings, feature, enabled);
    }
  }
}

#ifdef QUILLORA_TEST_BUILD
// A WebDriver session drives the application's own web view, and window.close() from it ends
// the window (and so the application).
void allow_automation(WebKitWebContext* context, GtkWindow* window, WebKitWebView* view) {
  connect(context, "automation-started", [view](WebKitWebContext*, WebKitAutomationSession* session) {
    Held<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), "Quillora");
    webkit_automation_session_set_application_info(session, info.get());
    connect(session, "create-web-view", [view](WebKitAutomationSession*) { return view; });
  });
  connect(view, "close", [window](WebKitWebView*) { gtk_widget_destroy(GTK_WIDGET(window)); });
}
#endif

// The window's icon from raw RGBA pixels; nothing when they do not make a whole image.
void set_icon(GtkWindow* window, const Icon& icon) {
  const std::size_t row = std::size_t{icon.width} * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != row * icon.height) return;
  OwnedBytes pixels(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
  Owned<GdkPixbuf> image(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                   static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                   static_cast<int>(row)));
  gtk_window_set_icon(window, image.get());
}

struct WindowFunctions {
  bool maximizable, minimizable, closable;
};

// Per-window maximize/minimize/close as window-manager hints, once the window exists on screen.
void on_realize(GtkWidget* widget, const WindowFunctions& functions) {
  if (functions.maximizable && functions.minimizable && functions.closable) return;
  int allowed = GDK_FUNC_MOVE | GDK_FUNC_RESIZE;
  if (functions.maximizable) allowed |= GDK_FUNC_MAXIMIZE;
  if (functions.minimizable) allowed |= GDK_FUNC_MINIMIZE;
  if (functions.closable) allowed |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(allowed));
}

// A folder for the user alone (0700): made so, with any missing parents, or tightened when an
// earlier run left it open to others (the web view makes its folders 0755 under the usual
// umask). What lies inside keeps its modes: nobody else can reach it through the folder.
void make_private_folder(const std::string& path) {
  g_mkdir_with_parents(path.c_str(), S_IRWXU);
  std::error_code ignored;  // a folder that can't be made or changed is the web view's to report
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
}

// A file for the user alone (0600), made empty when it is missing and tightened when it
// exists, so that the web view writes into it with that mode (SQLite gives its journals the
// mode of the database).
void make_private_file(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return;
  fchmod(fd, S_IRUSR | S_IWUSR);
  close(fd);
}

}  // namespace

Owned<WebKitWebContext> make_web_context(const std::string& identifier, bool incognito,
                                         std::shared_ptr<const WebFiles> files) {
  Owned<WebKitWebsiteDataManager> data;
  if (incognito) {
    data.reset(webkit_website_data_manager_new_ephemeral());
  } else {
    const auto name = identifier.empty() ? std::string("quillora") : identifier;
    const auto data_dir = (std::filesystem::path(g_get_user_data_dir()) / name).string();
    const auto cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / name).string();
    // The stored sign-in cookies and page data are the user's alone, before the web view
    // opens any of it.
    make_private_folder(data_dir);
    make_private_folder(cache_dir);
    data.reset(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                               cache_dir.c_str(), nullptr));
    // Without a file of their own, cookies would live in memory only and go with the process.
    const auto cookies = (std::filesystem::path(data_dir) / kCookieFile).string();
    make_private_file(cookies);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  Owned<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
  register_page_scheme(context.get(), std::move(files));
  Bridge::register_ipc_scheme(context.get());
  auto* security = webkit_web_context_get_security_manager(context.get());
  for (const char* scheme : {kPageScheme, kIpcScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
#ifdef QUILLORA_TEST_BUILD
  webkit_web_context_set_automation_allowed(context.get(), TRUE);
#endif
  return context;
}

Owned<WebKitSettings> make_view_settings(const WindowSettings& config) {
  Owned<WebKitSettings> settings(webkit_settings_new());
  if (config.background_throttling == "disabled") {
    for (const char* feature : kThrottlingFeatures) set_feature(settings.get(), feature, false);
  }
  set_feature(settings.get(), kGpuCanvasFeature, false);
  // A page kept for going back would keep its old session token: always load afresh.
  webkit_settings_set_enable_page_cache(settings.get(), FALSE);
#ifdef QUILLORA_TEST_BUILD
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);
#endif
  return settings;
}

Window make_window(WebKitWebContext* context, const WindowSettings& config, const Icon& icon) {
  auto settings = make_view_settings(config);
#ifdef QUILLORA_TEST_BUILD
  constexpr gboolean automated = TRUE;
#else
  constexpr gboolean automated = FALSE;
#endif
  Owned<WebKitUserContentManager> content(webkit_user_content_manager_new());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings.get(),
                                            "user-content-manager", content.get(), "is-controlled-by-automation",
                                            automated, nullptr));

  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, config.title.c_str());
  set_icon(window, icon);
  gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
  GdkGeometry limits{};
  limits.min_width = static_cast<int>(config.min_width);
  limits.min_height = static_cast<int>(config.min_height);
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  connect(window, "realize",
          [functions = WindowFunctions{config.maximizable, config.minimizable, config.closable}](
              GtkWidget* widget) { on_realize(widget, functions); });
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
#ifdef QUILLORA_TEST_BUILD
  allow_automation(context, window, view);
#endif
  return Window{window, view};
}

void load_first_page(const Window& window, const WindowSettings& config) {
  webkit_web_view_load_uri(window.view, page_address(config.url).c_str());
  if (!config.visible) return;
  gtk_widget_show_all(GTK_WIDGET(window.window));
  if (config.focus) {
    gtk_window_present(window.window);
    gtk_widget_grab_focus(GTK_WIDGET(window.view));
  }
}

}  // namespace quillora::shell::gtk
