/*
 * Runs HTTP requests through libcurl's easy interface with automatic redirects turned off. perform
 * loops over hops, making one handle per address, asking options.refuse before each, and following
 * a redirect itself by resolving its Location header. The libcurl callbacks share a Transfer per
 * hop: it parses the head line by line, forwards body chunks and progress to the caller's
 * handlers, and records why a transfer stopped, so a deliberate stop isn't reported as a failure.
 * A wrapper around on_chunk hands the final head to on_head just before the first body byte; a
 * response with no body gets it after the transfer. fetch_whole builds on perform to gather a
 * capped body in memory.
 */
#include "shell/services/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

namespace quillora::shell {
namespace {

void init_curl() {
  static std::once_flag once;
  // libcurl's global setup runs once per process, however many threads call perform.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Per-hop state that the header, body and progress callbacks reach through their user pointer; a
// fresh one is made for each hop inside perform's loop.
struct Transfer {
  const HttpHandlers* handlers;
  const std::atomic<bool>* cancelled;
  HttpResponseHead head;
  bool head_done = false;
  bool redirect = false;
  bool stopped_by_handler = false;
  bool redirect_body_skipped = false;
  bool handler_threw = false;
};

// 304 and other 3xx codes are not redirects here, so their head is returned to the caller as it
// is.
bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// Runs the body of a libcurl callback. An exception must not unwind through libcurl's C
// frames: it is caught here and the transfer ends with `stop`, which tells libcurl to stop.
template <class R, class Body>
R guarded(Transfer* t, R stop, Body&& body) {
  try {
    return body();
  } catch (...) {
    t->handler_threw = true;
    return stop;
  }
}

void read_header_line(Transfer* t, std::string_view line) {
  if (line.substr(0, 5) == "HTTP/") {
    // A new response head (also after an interim 100 Continue).
    t->head.headers.clear();
    t->head_done = false;
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (first != std::string_view::npos) {
      // Reads the three digits after the first space: "HTTP/1.1 404 Not Found" gives status 404
      // and text "Not Found"; "HTTP/2 200" has no second space, so the text is empty.
      t->head.status = std::strtol(std::string(line.substr(first + 1, 3)).c_str(), nullptr, 10);
      std::string_view text = second == std::string_view::npos ? "" : line.substr(second + 1);
      while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
      t->head.status_text = std::string(text);
    }
  } else if (line == "\r\n" || line == "\n") {
    // Interim 1xx heads also end with a blank line, so only a final status marks the head done and
    // decides whether it is a redirect.
    if (t->head.status >= 200) {
      t->head_done = true;
      t->redirect = is_redirect(t->head.status);
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    std::string name(line.substr(0, colon));
    // Names are lower-cased so that the lookups for "location" and "content-length" match however
    // the server spelled them.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    t->head.headers.emplace_back(std::move(name), std::string(value));
  }
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return guarded(t, CURL_WRITEFUNC_ERROR, [&] {
    read_header_line(t, std::string_view(data, size * count));
    return size * count;
  });
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->redirect) {
    // The body of a redirect is not wanted: stop before a peer can send it without end.
    t->redirect_body_skipped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return guarded(t, CURL_WRITEFUNC_ERROR, [&]() -> size_t {
    if (t->handlers->on_chunk && !t->handlers->on_chunk(std::string_view(data, size * count))) {
      t->stopped_by_handler = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return size * count;
  });
}

int on_progress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // Checked before the guarded body, so a cancel is seen even with no progress handler; a non-zero
  // answer makes libcurl abort the transfer.
  if (t->cancelled->load()) return 1;
  return guarded(t, 1, [&] {
    // No progress is reported for a redirect hop or before the final head, so the numbers a caller
    // sees belong to the final response.
    if (t->handlers->on_progress && !t->redirect && t->head_done) {
      t->handlers->on_progress(static_cast<std::uint64_t>(received), static_cast<std::uint64_t>(total));
    }
    return 0;
  });
}

// The address that a redirect names, resolved against the address asked as libcurl resolves it.
// Read from the head, so the redirect's body need not be read.
std::optional<std::string> redirect_target(const std::string& asked, const HttpResponseHead& head) {
  const auto location = std::find_if(head.headers.begin(), head.headers.end(),
                                     [](const auto& header) { return header.first == "location"; });
  if (location == head.headers.end()) return std::nullopt;
  // The location is set on a handle that already holds the asked address, so a relative one
  // resolves against it: asked path "/x/y" with location "../z" gives "/z" on the same host.
  std::unique_ptr<CURLU, void (*)(CURLU*)> address(curl_url(), curl_url_cleanup);
  char* target = nullptr;
  if (!address || curl_url_set(address.get(), CURLUPART_URL, asked.c_str(), 0) != CURLUE_OK ||
      curl_url_set(address.get(), CURLUPART_URL, location->second.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK ||
      curl_url_get(address.get(), CURLUPART_URL, &target, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string resolved(target);
  curl_free(target);
  return resolved;
}

// The length that a head announces, or nothing.
std::optional<std::uint64_t> announced_length(const HttpResponseHead& head) {
  for (const auto& [name, value] : head.headers) {
    if (name != "content-length") continue;
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    // The whole value must be digits: "12abc" or an empty value is skipped and the next
    // content-length header, if any, is tried.
    if (error == std::errc() && end == value.data() + value.size()) return length;
  }
  return std::nullopt;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Result<HttpResponseHead> perform(const HttpRequest& request, const HttpOptions& options, const HttpHandlers& handlers,
                                 const std::atomic<bool>& cancelled) {
  init_curl();
  using Clock = std::chrono::steady_clock;
  // One deadline covers all hops: each hop's CURLOPT_TIMEOUT_MS is what remains of it, and a hop
  // that starts after it has passed fails with kNoAnswerInTime.
  const auto deadline = Clock::now() + options.total_limit;
  std::string url = request.url;
  std::string method = request.method;
  std::string body = request.body;
  // hop counts redirects followed: with max_redirects 10, hops 0 to 9 may redirect, and a redirect
  // at hop 10 fails.
  for (int hop = 0;; ++hop) {
    if (options.refuse) {
      if (auto refusal = options.refuse(url)) return fail(*refusal);
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return fail("The request couldn't start.");
    Transfer transfer{&handlers, &cancelled};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Only http and https are allowed, and FOLLOWLOCATION stays off so that every redirect returns
    // here and passes through refuse.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // NOSIGNAL keeps libcurl from using signals for its time-outs, which matters when it runs on
    // worker threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Time limits: connecting, a stalled transfer (under one byte a second for the stall
    // limit), and what is left of the whole exchange.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_limit.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // LOW_SPEED_TIME is in whole seconds and at least 1, so a stall_limit of 0 becomes 1 second.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(1, options.stall_limit.count())));
    if (options.total_limit.count() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return fail(kNoAnswerInTime);
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
    if (method == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    // A body is sent whenever one is given, and any method other than GET or HEAD always gets one,
    // possibly empty. POSTFIELDS points into `body`, which stays unchanged until perform returns.
    // It switches libcurl to POST, so a GET with a body asks for GET again.
    if (!body.empty() || (method != "GET" && method != "HEAD")) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      if (method == "GET") curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    std::unique_ptr<curl_slist, ListDeleter> header_list;
    for (const auto& [name, value] : request.headers) {
      // Each append answers the list's new head, which the unique_ptr takes back, so the whole
      // list is freed when the hop ends.
      header_list.reset(curl_slist_append(header_list.release(), (name + ": " + value).c_str()));
    }
    if (header_list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());

    // The head is handed on once the final response is known, before its body.
    HttpHandlers wrapped = handlers;
    bool head_sent = false;
    // The first chunk can only come from the final response, because on_body refuses a redirect's
    // body before calling this. head.url is filled in here because it is otherwise set only after
    // perform.
    wrapped.on_chunk = [&](std::string_view chunk) {
      if (!head_sent) {
        head_sent = true;
        transfer.head.url = url;
        if (handlers.on_head) handlers.on_head(transfer.head);
      }
      return handlers.on_chunk ? handlers.on_chunk(chunk) : true;
    };
    transfer.handlers = &wrapped;

    const CURLcode code = curl_easy_perform(c);
    // Cancellation is checked first, so a cancelled request reports that and not the abort libcurl
    // saw; a handler that threw comes next.
    if (cancelled.load()) return fail("The request was cancelled.");
    if (transfer.handler_threw) return fail(kAnswerNotHandled);
    if (code == CURLE_OPERATION_TIMEDOUT) return fail(kNoAnswerInTime);
    // A stop asked for by a handler, or a skipped redirect body, makes libcurl report a write
    // error, which is expected here.
    if (code != CURLE_OK && !transfer.stopped_by_handler && !transfer.redirect_body_skipped) {
      return fail(std::string("The request failed: ") + curl_easy_strerror(code));
    }

    transfer.head.url = url;
    if (transfer.redirect) {
      const auto location = redirect_target(url, transfer.head);
      if (location && hop < options.max_redirects) {
        const long status = transfer.head.status;
        url = *location;
        // 303 always becomes a GET without a body; 301 and 302 do so only after a POST, and 307
        // and 308 keep both the method and the body.
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
          method = "GET";
          body.clear();
        }
        continue;
      }
      // Too many hops fail; a redirect whose Location is missing or can't be resolved falls
      // through and is returned like any response.
      if (location) return fail("The request was redirected too many times.");
    }
    // A response that sent no body chunk (HEAD, 204, an empty body) never reached the wrapper, so
    // its head is delivered here.
    if (!head_sent && handlers.on_head) handlers.on_head(transfer.head);
    return transfer.head;
  }
}

Result<Fetched> fetch_whole(const std::string& url, const HttpOptions& options, const BodyCap& cap,
                            std::function<void(std::uint64_t, std::uint64_t)> on_progress) {
  Fetched fetched;
  bool too_large = false;
  HttpHandlers handlers;
  handlers.on_head = [&](const HttpResponseHead& head) {
    const auto length = announced_length(head);
    // An announced length over the cap marks the fetch too large before any body arrives, so the
    // first chunk answers false and stops the transfer.
    too_large = length && *length > cap.max_body;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    // Compares with the room left, not a sum, and the held body never exceeds max_body, so nothing
    // wraps: with cap 100 and 90 held, a 20-byte chunk is refused.
    too_large = too_large || chunk.size() > cap.max_body - fetched.body.size();
    if (too_large) return false;
    fetched.body.append(chunk);
    return true;
  };
  handlers.on_progress = std::move(on_progress);
  // fetch_whole can't be cancelled; only the options' time limits end a slow transfer.
  std::atomic<bool> never{false};
  HttpRequest request;
  request.url = url;
  auto head = perform(request, options, handlers, never);
  if (!head) return head.failure();
  // A stop by on_chunk is not a failure of perform, so the cap is checked here.
  if (too_large) return fail(cap.too_large);
  fetched.head = std::move(*head);
  return fetched;
}

}  // namespace quillora::shell
