#pragma once
// Answering a request of the shell's own schemes (the page scheme and ipc), main thread only.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "shell/gtk/owned.hpp"

namespace quillora::shell::gtk {

struct ResponseHeader {
  std::string name;
  std::string value;
};

// Answers `request` with `body`, under `status` and `content_type`, and with `header` when
// there is one.
void respond(WebKitURISchemeRequest* request, int status, const std::string& content_type, OwnedBytes body,
             const std::optional<ResponseHeader>& header);

// Answers `request` as failed with `sentence`: the page's load or fetch fails.
void fail_request(WebKitURISchemeRequest* request, const std::string& sentence);

}  // namespace quillora::shell::gtk
