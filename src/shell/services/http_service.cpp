/*
 * Lets the page make HTTP requests in steps, each named by a numeric rid. fetch checks the config
 * and the scope and stores a Request. fetch_send starts perform on the blocking pool and answers
 * with the head. fetch_read_body answers one body chunk per call, and fetch_cancel and
 * fetch_cancel_body stop the work and forget the rid. The worker and the page's coroutines talk
 * through a one-shot for the head and a channel for chunks. BodyBudget counts bytes that are
 * queued but not yet read, so a slow reader pauses the transfer. The shared State map holds each
 * request from fetch until an end, a failure or a cancel removes it.
 */
#include "shell/services/http_service.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "shell/base64.hpp"
#include "shell/channel.hpp"
#include "shell/json.hpp"
#include "shell/runtime.hpp"

namespace quillora::shell {

namespace {

// The bytes of a body that wait for the page. The transfer waits for room before it queues a
// chunk, so a fast peer and a slow page hold no more than the limit and one chunk.
class BodyBudget {
 public:
  // Waits until fewer than `limit` bytes wait or `stop` holds; false when neither happened
  // within `patience`.
  template <class Stop>
  bool wait_for_room(std::size_t limit, std::chrono::seconds patience, Stop stop) {
    std::unique_lock lock(mutex_);
    // wait_for answers the predicate's value when it ends, so a time-out with no room gives false;
    // stop is checked again on every wake, which is why the cancels call wake.
    return changed_.wait_for(lock, patience, [&] { return queued_ < limit || stop(); });
  }
  void queue(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    queued_ += bytes;
  }
  void take(std::size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      // Clamped so that taking more than was queued leaves zero instead of wrapping the unsigned
      // count.
      queued_ -= std::min(bytes, queued_);
    }
    changed_.notify_all();
  }
  // Wakes a waiting transfer to look at its stop condition again.
  void wake() {
    { std::lock_guard lock(mutex_); }
    // The empty lock before notifying makes a waiter that has just checked its predicate already
    // be waiting, so this wake isn't lost.
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t queued_ = 0;
};

struct Request {
  HttpRequest request;
  std::vector<Scope> scopes;
  // cancelled ends the whole exchange through perform; body_cancelled only ends the delivery of
  // the body after the head.
  std::atomic<bool> cancelled{false};
  std::atomic<bool> body_cancelled{false};
  // Read and set under State::mutex, so fetch_send starts each request only once.
  bool sent = false;
  // fetch_read_body swaps the receiver out under the lock, so a second read while one waits finds
  // it empty and is refused.
  std::optional<Receiver<Result<std::string>>> body;  // taken out while a read waits
  BodyBudget budget;
};

std::string refusal(const std::string& url) { return "url not allowed on the configured scope: " + url; }

boost::json::value head_json(const HttpResponseHead& head, std::uint32_t rid) {
  boost::json::array headers;
  for (const auto& [name, value] : head.headers) headers.push_back(boost::json::array{name, value});
  boost::json::object out;
  out["status"] = head.status;
  out["statusText"] = head.status_text;
  out["headers"] = std::move(headers);
  out["url"] = head.url;
  out["rid"] = rid;
  return out;
}

Result<HttpRequest> read_client_config(const boost::json::object& args) {
  const auto* config = args.if_contains("clientConfig");
  if (!config || !config->is_object()) return fail("invalid args `clientConfig` for command `fetch`: missing");
  const auto& c = config->get_object();
  HttpRequest request;
  auto url = c.if_contains("url");
  if (!url || !url->is_string()) return fail("invalid args `clientConfig` for command `fetch`: missing field `url`");
  request.url = std::string(url->get_string());
  if (auto method = c.if_contains("method"); method && method->is_string()) request.method = std::string(method->get_string());
  if (auto headers = c.if_contains("headers"); headers && headers->is_array()) {
    for (const auto& pair : headers->get_array()) {
      const auto* p = pair.if_array();
      // Each header must be a two-string array such as ["Accept", "text/plain"]; one bad entry
      // refuses the whole fetch.
      if (!p || p->size() != 2 || !(*p)[0].is_string() || !(*p)[1].is_string()) {
        return fail("invalid args `clientConfig` for command `fetch`: a header is not a [name, value] pair");
      }
      request.headers.emplace_back(std::string((*p)[0].get_string()), std::string((*p)[1].get_string()));
    }
  }
  if (auto data = c.if_contains("data"); data && data->is_string()) {
    // data holds the body bytes in base64; a decoding error refuses the request with its sentence.
    auto body = base64::decode(std::string_view(data->get_string()));
    if (!body) return fail("invalid args `clientConfig` for command `fetch`: data: " + body.error());
    request.body = std::move(*body);
  }
  return request;
}

std::optional<std::uint32_t> read_rid(const boost::json::object& args) {
  auto rid = json::read<std::uint32_t>(args.contains("rid") ? args.at("rid") : boost::json::value());
  if (!rid) return std::nullopt;
  return *rid;
}

}  // namespace

struct HttpService::State {
  std::mutex mutex;
  std::map<std::uint32_t, std::shared_ptr<Request>> requests;
  std::uint32_t next_rid = 1;
  HttpOptions base;
  PageRequestLimits limits;
  HttpService::InScope in_scope;

  std::shared_ptr<Request> find(std::uint32_t rid) {
    std::lock_guard lock(mutex);
    auto it = requests.find(rid);
    return it == requests.end() ? nullptr : it->second;
  }
  void forget(std::uint32_t rid) {
    std::lock_guard lock(mutex);
    requests.erase(rid);
  }
};

namespace {

Task<void> send_request(std::shared_ptr<HttpService::State> state, std::shared_ptr<Request> request, std::uint32_t rid,
                        std::shared_ptr<Resolver> resolver) {
  auto [head_sender, head_receiver] = make_one_shot<Result<HttpResponseHead>>();
  auto [body_sender, body_receiver] = make_channel<Result<std::string>>();
  request->body = std::move(body_receiver);
  auto shared_head = std::make_shared<OneShotSender<Result<HttpResponseHead>>>(std::move(head_sender));
  auto shared_body = std::make_shared<Sender<Result<std::string>>>(std::move(body_sender));

  HttpOptions options = state->base;
  auto scopes = request->scopes;
  auto in_scope = state->in_scope;
  // Every hop's address, redirect targets included, is checked against the scopes given to fetch;
  // they are copied so the worker never reads State.
  options.refuse = [scopes, in_scope](const std::string& url) -> std::optional<std::string> {
    if (in_scope && in_scope(scopes, url)) return std::nullopt;
    return refusal(url);
  };
  const auto limits = state->limits;
  // The page's stall limit serves both libcurl's stall limit and how long a chunk waits for the
  // page to read.
  options.stall_limit = limits.stall;
  BlockingPool::instance().submit([request, options, limits, shared_head, shared_body] {
    // Whatever happens here ends as a failure of this request, never as an exception that
    // leaves the worker thread.
    try {
      HttpHandlers handlers;
      handlers.on_head = [&](const HttpResponseHead& head) { shared_head->send(head); };
      handlers.on_chunk = [&](std::string_view chunk) {
        auto stopped = [&] { return request->cancelled.load() || request->body_cancelled.load(); };
        // The transfer blocks here while max_queued_body or more bytes wait unread; if the page
        // makes no room within limits.stall, the body ends with kPageStoppedReading and the
        // transfer stops.
        if (!request->budget.wait_for_room(limits.max_queued_body, limits.stall, stopped)) {
          shared_body->send(fail(kPageStoppedReading));
          return false;
        }
        // A cancel that ended the wait must not queue the chunk.
        if (stopped()) return false;
        request->budget.queue(chunk.size());
        // A send that answers false also stops the transfer.
        return shared_body->send(std::string(chunk));
      };
      auto outcome = perform(request->request, options, handlers, request->cancelled);
      if (!outcome) {
        // A failure before the head goes to the head's one-shot; after it, to the body stream,
        // unless the page cancelled the body.
        if (shared_head->pending()) {
          shared_head->send(outcome.failure());
        } else if (!request->body_cancelled.load()) {
          shared_body->send(outcome.failure());
        }
      }
    } catch (...) {
      try {
        if (shared_head->pending()) {
          shared_head->send(fail(kAnswerNotHandled));
        } else {
          shared_body->send(fail(kAnswerNotHandled));
        }
      } catch (...) {
        // Dropping the senders below still tells the page that the request ended.
      }
    }
    // Dropping the body sender ends the stream, which read_body answers with done; replacing the
    // one-shot ends a head that was never sent.
    shared_body->reset();  // the end of the body
    *shared_head = OneShotSender<Result<HttpResponseHead>>();
  });
  // The worker now holds the only references to the senders, so the end of the stream comes only
  // from the worker.
  shared_head.reset();
  shared_body.reset();

  auto head = co_await head_receiver.receive();
  if (!head || !*head) {
    state->forget(rid);
    resolver->reject(boost::json::string(head ? head->error() : std::string("The request stopped before it had an answer.")));
    co_return;
  }
  resolver->resolve(head_json(**head, rid));
}

Task<void> read_body(std::shared_ptr<HttpService::State> state, std::shared_ptr<Request> request, std::uint32_t rid,
                     Receiver<Result<std::string>> body, std::shared_ptr<Resolver> resolver) {
  auto chunk = co_await body.receive();
  if (!chunk) {
    state->forget(rid);
    boost::json::object done;
    done["data"] = "";
    done["done"] = true;
    resolver->resolve(std::move(done));
    co_return;
  }
  if (!*chunk) {
    state->forget(rid);
    resolver->reject(boost::json::string(chunk->error()));
    co_return;
  }
  // The chunk's size is given back only once it has left the channel, which frees room for a
  // waiting transfer.
  request->budget.take((*chunk)->size());
  {
    std::lock_guard lock(state->mutex);
    // Putting the receiver back lets the next fetch_read_body take it.
    request->body = std::move(body);
  }
  boost::json::object out;
  // Chunks travel as base64 in JSON; the end of the body answers data "" with done true and
  // forgets the rid.
  out["data"] = base64::encode(**chunk);
  out["done"] = false;
  resolver->resolve(std::move(out));
}

}  // namespace

HttpService::HttpService(InScope in_scope, HttpOptions base, PageRequestLimits limits)
    : state_(std::make_shared<State>()) {
  state_->in_scope = std::move(in_scope);
  state_->base = std::move(base);
  state_->limits = limits;
}
HttpService::~HttpService() = default;

bool HttpService::handle(ServiceCall call) {
  const auto& resolver = call.resolver;
  auto reject = [&](const std::string& sentence) { resolver->reject(boost::json::string(sentence)); };
  if (call.command == "fetch") {
    auto request = read_client_config(call.args);
    if (!request) {
      reject(request.error());
      return true;
    }
    // The first address is checked here; redirect targets are checked again during the transfer
    // through options.refuse.
    if (!state_->in_scope || !state_->in_scope(call.scopes, request->url)) {
      reject(refusal(request->url));
      return true;
    }
    auto entry = std::make_shared<Request>();
    entry->request = std::move(*request);
    entry->scopes = std::move(call.scopes);
    std::uint32_t rid;
    {
      std::lock_guard lock(state_->mutex);
      rid = state_->next_rid++;
      state_->requests[rid] = entry;
    }
    resolver->resolve(rid);
    return true;
  }
  if (call.command != "fetch_send" && call.command != "fetch_read_body" && call.command != "fetch_cancel" &&
      call.command != "fetch_cancel_body") {
    return false;
  }
  auto rid = read_rid(call.args);
  auto request = rid ? state_->find(*rid) : nullptr;
  if (!request) {
    reject("There is no request with that id.");
    return true;
  }
  if (call.command == "fetch_send") {
    {
      std::lock_guard lock(state_->mutex);
      if (request->sent) {
        reject("The request was already sent.");
        return true;
      }
      request->sent = true;
    }
    spawn(send_request(state_, request, *rid, resolver));
  } else if (call.command == "fetch_read_body") {
    std::optional<Receiver<Result<std::string>>> body;
    {
      std::lock_guard lock(state_->mutex);
      // The swap leaves request->body empty while this read holds the receiver.
      body.swap(request->body);
    }
    if (!body) {
      reject("The body isn't ready to be read.");
      return true;
    }
    spawn(read_body(state_, request, *rid, std::move(*body), resolver));
  } else if (call.command == "fetch_cancel") {
    request->cancelled = true;
    request->budget.wake();
    // Forgetting the rid ends the page's access at once; the worker keeps its own reference to the
    // request until perform returns.
    state_->forget(*rid);
    resolver->resolve(nullptr);
  } else {
    // Cancelling the body leaves perform running until its next chunk, where the stop check ends
    // it; the worker then sends no failure to the body stream.
    request->body_cancelled = true;
    request->budget.wake();
    state_->forget(*rid);
    resolver->resolve(nullptr);
  }
  return true;
}

}  // namespace quillora::shell
