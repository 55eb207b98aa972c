#pragma once
// The window `main` and its web view, made from the window record.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/gtk/owned.hpp"
#include "shell/web_files.hpp"
#include "shell/window_settings.hpp"

namespace quillora::shell::gtk {

// The file of the web view's cookies inside its data folder.
inline constexpr const char* kCookieFile = "cookies.sqlite";

// The web context of the application: the page scheme serving `files`, the ipc scheme, and
// the web view's storage (persistent under the user's data and cache folders, named by the
// identifier, unless the window is incognito; cookies too). The two folders are made, or
// tightened, for the user alone (0700) and the cookie file 0600, before the web view opens them.
Owned<WebKitWebContext> make_web_context(const std::string& identifier, bool incognito,
                                         std::shared_ptr<const WebFiles> files);

// The settings of the application's web view, made from the window record.
Owned<WebKitSettings> make_view_settings(const WindowSettings& config);

struct Window {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Makes the window and its web view from the record, with the icon (raw RGBA pixels). The
// page is not loaded yet (so that the bridge can be attached first): call load_first_page.
Window make_window(WebKitWebContext* context, const WindowSettings& config, const Icon& icon);

// Loads the record's first page from the page scheme and shows the window as the record says.
void load_first_page(const Window& window, const WindowSettings& config);

}  // namespace quillora::shell::gtk
