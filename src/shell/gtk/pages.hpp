#pragma once
// Serving the embedded web files to the web view under the shell's page scheme.

#include <webkit2/webkit2.h>

#include <memory>

#include "shell/web_files.hpp"

namespace quillora::shell::gtk {

inline constexpr const char* kNoWebFiles = "This build holds no web files.";
inline constexpr const char* kNotServed = "The file could not be served.";

// Registers the page scheme on the context: each request is answered by the page-serving
// chain of `files`, with the Content-Security-Policy header where the chain gives one.
// `files` may be null: every request then fails as not found.
void register_page_scheme(WebKitWebContext* context, std::shared_ptr<const WebFiles> files);

}  // namespace quillora::shell::gtk
