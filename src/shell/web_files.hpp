#pragma once
// The embedded web files as the shell serves them to the web view.

#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace quillora::shell {

struct ServedFile {
  std::string body;
  std::string mime_type;
  // The Content-Security-Policy header, sent with pages (".html" files) only.
  std::optional<std::string> content_security_policy;
};

class WebFiles {
 public:
  virtual ~WebFiles() = default;
  // The page-serving chain: the file that answers a request path, or the asset-not-found
  // sentence when even the entry page is missing.
  virtual Result<ServedFile> serve(std::string_view request_path) const = 0;
};

}  // namespace quillora::shell
