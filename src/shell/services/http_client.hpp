#pragma once
// HTTP requests made by the host with libcurl: redirects are followed one by one so that each
// target is checked before it is asked, bodies stream in chunks, and a request can be
// cancelled from another thread. Blocking: call from a blocking worker thread.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/result.hpp"

namespace quillora::shell {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
};

struct HttpResponseHead {
  long status = 0;
  std::string status_text;
  std::string url;  // the final address, after redirects
  Headers headers;
};

struct HttpOptions {
  // Decides each address before it is asked, the first and every redirect target; answers
  // the refusal sentence, or nothing when the address may be asked.
  std::function<std::optional<std::string>(const std::string& url)> refuse;
  std::string ca_file;  // trust only this file's certificates when set
  long connect_timeout_ms = 30000;
  int max_redirects = 10;
};

struct HttpHandlers {
  // Called once with the final response's head, before any of its body.
  std::function<void(const HttpResponseHead&)> on_head;
  // Called with each chunk of the final response's body; false stops the transfer.
  std::function<bool(std::string_view chunk)> on_chunk;
  // Called with the bytes received so far and the total (0 when unknown).
  std::function<void(std::uint64_t received, std::uint64_t total)> on_progress;
};

// Performs the request. Fails with one sentence: a refused address, a cancelled transfer
// ("The request was cancelled."), or the transfer's own error.
Result<HttpResponseHead> perform(const HttpRequest& request, const HttpOptions& options, const HttpHandlers& handlers,
                                 const std::atomic<bool>& cancelled);

// Fetches a whole body (GET), for small documents and downloads.
struct Fetched {
  HttpResponseHead head;
  std::string body;
};
Result<Fetched> fetch_whole(const std::string& url, const HttpOptions& options,
                            std::function<void(std::uint64_t, std::uint64_t)> on_progress = {});

}  // namespace quillora::shell
