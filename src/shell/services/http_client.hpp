#pragma once
// HTTP requests made by the host with libcurl: redirects are followed one by one so that each
// target is checked before it is asked, bodies stream in chunks, and a request can be
// cancelled from another thread. Blocking: call from a blocking worker thread.
//
// No request can wait forever or take in without bound what a peer sends: connecting has a
// time limit, a transfer that stalls ends (HttpOptions::stall_limit), a caller may add a total
// limit, a redirect's body is never read, and libcurl itself refuses response headers beyond
// 300 KiB. Bodies are the caller's: fetch_whole takes a cap, streaming callers apply their own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/result.hpp"

namespace quillora::shell {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Connecting (name look-up, TCP and TLS handshakes) gives up after this long.
inline constexpr std::chrono::milliseconds kConnectLimit{30000};
// A transfer that moves less than a byte a second for this long has stalled and ends: long
// enough for a slow network, short enough that a dead peer doesn't hold the caller.
inline constexpr std::chrono::seconds kStallLimit{60};

// The sentences of requests that ran out of time and of answers that couldn't be handled.
inline constexpr const char* kNoAnswerInTime = "The server didn't answer in time.";
inline constexpr const char* kAnswerNotHandled = "The server's answer couldn't be handled.";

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
  std::chrono::milliseconds connect_limit = kConnectLimit;
  std::chrono::seconds stall_limit = kStallLimit;  // at least one second
  std::chrono::milliseconds total_limit{0};        // each hop's whole exchange; zero: none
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
// ("The request was cancelled."), a peer that ran out of time (kNoAnswerInTime), a handler
// that threw (kAnswerNotHandled), or the transfer's own error. A handler that stops the
// transfer by answering false ends it without a failure.
Result<HttpResponseHead> perform(const HttpRequest& request, const HttpOptions& options, const HttpHandlers& handlers,
                                 const std::atomic<bool>& cancelled);

// Fetches a whole body (GET), for small documents and downloads. A body larger than
// `max_body` bytes (by its announced length or by what arrives) fails with `too_large`;
// no more than `max_body` bytes and one chunk are ever held.
struct BodyCap {
  std::uint64_t max_body;
  std::string too_large;
};
struct Fetched {
  HttpResponseHead head;
  std::string body;
};
Result<Fetched> fetch_whole(const std::string& url, const HttpOptions& options, const BodyCap& cap,
                            std::function<void(std::uint64_t, std::uint64_t)> on_progress = {});

}  // namespace quillora::shell
