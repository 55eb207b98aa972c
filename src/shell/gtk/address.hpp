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

// Who made a call, from the request's Origin header and the address of the page that the
// web view shows in its main frame: local only when both are the shell's own page origin.
Caller caller_of(std::string_view origin_header, std::string_view main_frame_address,
                 std::string window, std::string webview);

// The command that a call's path names ("/greet" → "greet", "/plugin%3Awindow%7Cclose" →
// "plugin:window|close"); nothing when the path is malformed or names nothing.
std::optional<std::string> command_of_path(std::string_view path);

// The text that names a channel of the page inside a call's arguments, and its id.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
std::optional<std::uint64_t> channel_id_of(std::string_view text);

}  // namespace quillora::shell::gtk
