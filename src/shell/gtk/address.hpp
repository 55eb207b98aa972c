#pragma once
// The addresses of the shell's two custom schemes, and reading what a request's address says.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/gate.hpp"

namespace quillora::shell::gtk {

// The scheme that serves the embedded web files; pages live at quillora://localhost/.
inline constexpr const char* kPageScheme = "quillora";
inline constexpr std::string_view kPageOrigin = "quillora://localhost";
// The scheme of calls from the page: a POST to ipc://localhost/<command>.
inline constexpr const char* kIpcScheme = "ipc";

// The address of a page path ("index.html" → "quillora://localhost/index.html").
std::string page_address(std::string_view path);

// The origin ("scheme://host[:port]") of an absolute address, scheme and host lower-cased;
// empty when the address has none (for example "about:blank" or an opaque "null").
std::string origin_of(std::string_view address);

// What the web view's main frame holds. The address the view reports is not enough: after
// WebKit refuses a load (a redirect from another site to the page scheme, say), the view
// still reports the refused address while it shows an error document of its own.
struct MainFrame {
  std::string_view shown;     // the address the view reports now
  std::string_view document;  // the address of the document that its last committed load brought
};

// Whether the main frame holds one of the application's own pages: both addresses on the
// page origin.
bool shows_application_page(const MainFrame& frame);

// Who made a call, from the request's Origin header and the web view's main frame: local only
// when the Origin is the page origin and the main frame holds one of the application's pages.
Caller caller_of(std::string_view origin_header, const MainFrame& frame, std::string window, std::string webview);

// The Access-Control-Allow-Origin of an ipc response for a request's Origin: the page origin
// for the application's own pages, none for anyone else, who so cannot read what the host
// answered (not even a refusal).
std::optional<std::string_view> allow_origin_for(std::string_view origin_header);

// The command that a call's path names ("/greet" → "greet", "/plugin%3Awindow%7Cclose" →
// "plugin:window|close"); nothing when the path is malformed or names nothing.
std::optional<std::string> command_of_path(std::string_view path);

// The text that names a channel of the page inside a call's arguments, and its id.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
std::optional<std::uint64_t> channel_id_of(std::string_view text);

}  // namespace quillora::shell::gtk
