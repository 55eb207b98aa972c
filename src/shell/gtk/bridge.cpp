#include "shell/gtk/bridge.hpp"

#include <libsoup/soup.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "shell/args.hpp"
#include "shell/gtk/address.hpp"
#include "shell/gtk/respond.hpp"
#include "shell/gtk/router.hpp"
#include "shell/main_thread.hpp"
#include "shell/text.hpp"

namespace quillora::shell::gtk {
namespace {

constexpr const char* kBridgeKey = "quillora-bridge";
// Pushes are batched into one script call up to about this many bytes.
constexpr std::size_t kBatchBytes = 4 * 1024 * 1024;
// Script calls of pushes on their way to the page at once.
constexpr int kMostPushesInFlight = 3;

// The function that hands pushed answers and channel messages to the page's bridge, but only to
// the page load that holds the token: a page that replaced the caller's has another one (or
// none). The long strings taken apart from the values arrive as arguments s0, s1, … It answers
// true once that page load has taken them.
std::string push_script(std::size_t strings) {
  std::string script =
      "'use strict';\n"
      "const bridge = window.__quillora;\n"
      "if (!bridge || bridge.token !== token) return false;\n"
      "bridge.deliver(heads, values, places, [";
  for (std::size_t i = 0; i < strings; ++i) script += (i ? ",s" : "s") + std::to_string(i);
  script += "]);\n"
            "return true;\n";
  return script;
}

// Whether a push's script call answered that the page load took the values.
bool taken_by_page(JSCValue* answer) {
  return answer && jsc_value_is_boolean(answer) && jsc_value_to_boolean(answer);
}

// A string argument that shares the text (with its terminating NUL) instead of copying it; the
// text is released with the variant.
template <class Text>
GVariant* shared_string(std::unique_ptr<Text> text) {
  const auto* data = text->data();
  const auto size = text->size() + 1;
  return g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes_keeping(std::move(text), data, size).get(), TRUE);
}

std::string new_token() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const auto got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (errno != EINTR) {
      std::random_device device;
      for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
      filled = sizeof bytes;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  return token;
}

// Compares without stopping at the first difference.
bool same_token(std::string_view given, std::string_view expected) {
  if (expected.empty() || given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

// The refusal of a call whose arguments hold a number that no double holds (1e400): the shell's
// argument rejection, naming the key of the arguments under which it stands. `keys` lead to the
// number from the arguments object.
std::string beyond_range(std::string_view command, const std::vector<std::string>& keys) {
  return argument_rejection(command, keys.empty() ? std::string() : keys.front(), "number out of range");
}

// The page's own id for a call ("c" and up to 15 digits), under which its answer is pushed;
// empty for anything else, which the page then never waits on.
std::string call_id_of(std::string_view given) {
  if (given.size() < 2 || given.size() > 16 || given[0] != 'c') return {};
  for (const char c : given.substr(1)) {
    if (c < '0' || c > '9') return {};
  }
  return std::string(given);
}

// The call id an ipc request names in its query ("?call=c12").
std::string call_id_of(WebKitURISchemeRequest* request) {
  std::string id;
  Held<GUri, g_uri_unref> uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr));
  const char* query = uri ? g_uri_get_query(uri.get()) : nullptr;
  if (!query) return id;
  Held<GHashTable, g_hash_table_unref> fields(
      g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr));
  const auto* given = fields ? static_cast<const char*>(g_hash_table_lookup(fields.get(), "call")) : nullptr;
  if (given) id = call_id_of(given);
  return id;
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  Owned<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  char buffer[64 * 1024];
  for (;;) {
    const auto got = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
    if (got <= 0) break;
    body.append(buffer, static_cast<std::size_t>(got));
  }
  return body;
}

class BridgeResolver final : public Resolver {
 public:
  BridgeResolver(std::weak_ptr<Bridge> bridge, MainLoop& loop, ReplyHandle handle, std::uint64_t generation,
                 std::string command, bool may_push, std::string call_id)
      : bridge_(std::move(bridge)),
        loop_(loop),
        handle_(std::make_shared<ReplyHandle>(std::move(handle))),
        generation_(generation),
        command_(std::move(command)),
        may_push_(may_push),
        call_id_(std::move(call_id)) {}

  ~BridgeResolver() override {
    if (!answered_.exchange(true)) deliver(false, boost::json::string(format_sentence(kUnanswered, command_)));
  }

  void resolve(boost::json::value answer) override {
    if (!answered_.exchange(true)) deliver(true, std::move(answer));
  }
  void reject(boost::json::value failure) override {
    if (!answered_.exchange(true)) deliver(false, std::move(failure));
  }

  // Elements go ahead only to the page itself, the one place where pushes go.
  bool takes_elements_ahead() const override { return may_push_; }
  void append(boost::json::value element) override {
    if (!may_push_ || answered_) return;
    auto bridge = bridge_.lock();
    if (!bridge) return;
    if (ahead_.empty()) ahead_ = call_id_.empty() ? bridge->next_push_id() : call_id_;
    bridge->send_ahead(generation_, ahead_, std::move(element), Delivery::Share(delivery_, false));
  }

  // Only pushes say whether they reached the page, and only under the call's own id: the page
  // settles that call in the very script call that delivers its answer, so an answer that
  // reached the page has reached its caller too.
  bool ask_receipt(std::function<void(bool)> receipt) override {
    if (!may_push_ || call_id_.empty() || answered_ || delivery_) return false;
    delivery_ = std::make_shared<Delivery>(std::move(receipt));
    return true;
  }

 private:
  void deliver(bool ok, boost::json::value value) {
    // Let go of here: the receipt is told once the answer's pushes are settled.
    auto delivery = std::exchange(delivery_, nullptr);
    if (delivery && ahead_.empty()) ahead_ = call_id_;  // pushed under the id the page waits on
    if (auto bridge = bridge_.lock()) {
      bridge->answer(std::move(*handle_), ok, std::move(value), generation_, may_push_, ahead_, std::move(delivery));
      return;
    }
    // The view is gone: nobody waits for the answer, but the references go on the main thread.
    auto handle = handle_;
    loop_.post([handle] { handle->release(); });
  }

  std::weak_ptr<Bridge> bridge_;
  MainLoop& loop_;
  std::shared_ptr<ReplyHandle> handle_;
  std::uint64_t generation_;
  std::string command_;
  bool may_push_;
  std::string call_id_;  // the page's own id for the call; empty when it gave none
  std::string ahead_;    // the id under which elements went ahead of the answer
  std::shared_ptr<Delivery> delivery_;  // the receipt asked for, until the answer goes
  std::atomic<bool> answered_{false};
};

class ChannelSender final : public EventSender {
 public:
  ChannelSender(std::weak_ptr<Bridge> bridge, std::uint64_t generation, std::uint64_t channel)
      : bridge_(std::move(bridge)), generation_(generation), channel_(channel) {}

  bool send(boost::json::value message) override {
    auto bridge = bridge_.lock();
    if (!bridge || bridge->generation() != generation_) return false;
    return bridge->send(generation_, channel_, std::move(message));
  }

 private:
  std::weak_ptr<Bridge> bridge_;
  std::uint64_t generation_;
  std::uint64_t channel_;
};

// The web view as one call sees it: its channels belong to the call's page load.
class CallView final : public WebView {
 public:
  CallView(std::weak_ptr<Bridge> bridge, MainLoop& loop, std::uint64_t generation)
      : bridge_(std::move(bridge)), loop_(loop), generation_(generation) {}

  bool with_native_view(std::function<void(void*)> step) override {
    return loop_.post([bridge = bridge_, step = std::move(step)] {
      auto alive = bridge.lock();
      step(alive ? static_cast<void*>(alive->view()) : nullptr);
    });
  }

  std::shared_ptr<EventSender> channel(const std::string& channel_text) override {
    auto id = channel_id_of(channel_text);
    if (!id) return nullptr;
    return std::make_shared<ChannelSender>(bridge_, generation_, *id);
  }

 private:
  std::weak_ptr<Bridge> bridge_;
  MainLoop& loop_;
  std::uint64_t generation_;
};

}  // namespace

Delivery::~Delivery() {
  try {
    receipt_(answered_ && !lost_);
  } catch (...) {
    // Whoever asked learns nothing more; the answer itself has gone its way.
  }
}

void Delivery::Share::settle(bool delivered) {
  auto delivery = std::exchange(delivery_, nullptr);
  if (!delivery) return;
  if (!delivered) {
    delivery->lost_ = true;
  } else if (answer_) {
    delivery->answered_ = true;
  }
}

ReplyHandle::~ReplyHandle() {
  if ((reply || js || request) && !is_main_thread()) {
    static_cast<void>(reply.release());
    static_cast<void>(js.release());
    static_cast<void>(request.release());
  }
}

Bridge::Bridge(WebKitWebView* view, MainLoop& loop, App* app, const Router& router, std::string window,
               std::string webview)
    : view_(view),
      loop_(loop),
      app_(app),
      router_(router),
      window_(std::move(window)),
      webview_(std::move(webview)),
      token_(new_token()) {}

Bridge::~Bridge() {
  // May run on any thread (the last reference can be a worker's): hand what is left to the
  // main thread.
  auto left = std::make_shared<std::vector<ReplyHandle>>();
  for (auto& item : outbound_) left->push_back(std::move(item.handle));
  if (!left->empty()) {
    loop_.post([left] {
      for (auto& handle : *left) handle.release();
    });
  }
}

std::shared_ptr<Bridge> Bridge::attach(WebKitWebView* view, MainLoop& loop, App* app, const Router& router,
                                       std::string window, std::string webview) {
  std::shared_ptr<Bridge> bridge(new Bridge(view, loop, app, router, std::move(window), std::move(webview)));
  keep_on(view, kBridgeKey, std::make_unique<std::shared_ptr<Bridge>>(bridge));
  Bridge* self = bridge.get();  // kept by the view, whose handlers these are
  auto* manager = webkit_web_view_get_user_content_manager(view);
  self->message_handler_ = connect(
      manager, "script-message-with-reply-received::quillora",
      [self](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply) -> gboolean {
        ReplyHandle handle;
        handle.reply.reset(webkit_script_message_reply_ref(reply));
        handle.js = take_ref(jsc_value_get_context(value));
        guarded([&] { self->handle_message(value, handle); }, [&] { answer_failed(handle); });
        return TRUE;
      });
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandler, nullptr);
  connect(view, "load-changed", [self](WebKitWebView* view, WebKitLoadEvent event) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // The document that the load brought, which an error page replaces with its own.
    WebKitWebResource* document = webkit_web_view_get_main_resource(view);
    const char* address = document ? webkit_web_resource_get_uri(document) : nullptr;
    self->new_page_load(address ? address : "");
  });
  connect(view, "web-process-terminated",
          [self](WebKitWebView*, WebKitWebProcessTerminationReason) { self->new_page_load({}); });
  connect(view, "destroy", [self](WebKitWebView* view) { self->view_destroyed(view); });
  return bridge;
}

std::shared_ptr<Bridge> Bridge::of(WebKitWebView* view) {
  auto* held = kept_on<std::shared_ptr<Bridge>>(view, kBridgeKey);
  return held ? *held : nullptr;
}

void Bridge::register_ipc_scheme(WebKitWebContext* context) {
  auto ipc = callback([](WebKitURISchemeRequest* request) {
    ReplyHandle handle;
    handle.request = take_ref(request);
    guarded([&] { serve_ipc(request, handle); }, [&] { answer_failed(handle); });
  });
  webkit_web_context_register_uri_scheme(context, kIpcScheme, ipc.function, ipc.data, ipc.destroy);
}

void Bridge::new_page_load(std::string document) {
  generation_.fetch_add(1);
  token_ = new_token();
  document_ = std::move(document);
}

MainFrame Bridge::main_frame() const {
  const char* shown = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return MainFrame{shown ? shown : "", document_};
}

void Bridge::view_destroyed(WebKitWebView* view) {
  auto* manager = webkit_web_view_get_user_content_manager(view);
  if (manager && message_handler_) {
    webkit_user_content_manager_unregister_script_message_handler(manager, kMessageHandler);
    g_signal_handler_disconnect(manager, std::exchange(message_handler_, 0));
  }
  view_ = nullptr;
  generation_.fetch_add(1);
  std::deque<Outbound> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(outbound_);
  }
  for (auto& item : left) item.handle.release();
}

void Bridge::answer_failed(ReplyHandle& handle) {
  if (!handle.holds()) return;  // handed on: answered where it went
  Outbound failed;
  failed.ok = false;
  failed.payload.text = *json::write_whole(boost::json::string(kCallFailed));
  failed.handle = std::move(handle);
  send_reply(failed);
}

void Bridge::handle_message(JSCValue* value, ReplyHandle& handle) {
  // {"t": session token, "c": command, "i": the page's id for the call, "a": arguments object}.
  // The arguments lie one level
  // down, so that they may nest as deeply as through the ipc door.
  Result<json::Parsed> message = fail("not a string");
  if (jsc_value_is_string(value)) {
    message = json::parse_lossy(OwnedString(jsc_value_to_string(value)).get(), json::kMostLevels + 1);
  }
  auto* fields = message ? message->read.if_object() : nullptr;
  auto* command = fields ? fields->if_contains("c") : nullptr;
  auto* args = fields ? fields->if_contains("a") : nullptr;
  const std::optional<std::vector<std::string>> none;
  const auto& beyond = message ? message->beyond_range : none;
  if (!command || !command->is_string() || !args || !args->is_object() ||
      (beyond && (beyond->empty() || beyond->front() != "a"))) {
    const auto sentence = format_sentence(kUnreadableCall, "it must name a command and give one arguments object.");
    answer(std::move(handle), false, boost::json::string(sentence), generation(), false);
    return;
  }
  if (beyond) {
    const std::vector<std::string> keys(beyond->begin() + 1, beyond->end());
    answer(std::move(handle), false, boost::json::string(beyond_range(command->get_string(), keys)), generation(),
           false);
    return;
  }
  const auto* token = fields->if_contains("t");
  Caller caller;
  caller.local = token && token->is_string() && same_token(token->get_string(), token_) &&
                 shows_application_page(main_frame());
  caller.window = window_;
  caller.webview = webview_;
  const auto* id = fields->if_contains("i");
  std::string call_id = id && id->is_string() ? call_id_of(id->get_string()) : std::string();
  start_call(std::string(command->get_string()), std::move(args->get_object()), std::move(handle), caller,
             std::move(call_id));
}

void Bridge::serve_ipc(WebKitURISchemeRequest* request, ReplyHandle& handle) {
  auto* view = webkit_uri_scheme_request_get_web_view(request);
  auto bridge = view ? of(view) : nullptr;
  if (!bridge || !bridge->view_) {
    fail_request(request, "No bridge serves this web view.");
    return;
  }
  bridge->handle_ipc(request, handle);
}

void Bridge::handle_ipc(WebKitURISchemeRequest* request, ReplyHandle& handle) {
  auto* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const Caller caller = caller_of(origin ? origin : "", main_frame(), window_, webview_);

  handle.allow_origin = allow_origin_for(origin ? origin : "").value_or("");
  auto refuse = [&](std::string sentence) {
    answer(std::move(handle), false, boost::json::string(sentence), generation(), false);
  };

  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::strcmp(method, "POST") != 0) {
    refuse(format_sentence(kUnreadableCall, "a call is a POST request."));
    return;
  }
  auto command = command_of_path(webkit_uri_scheme_request_get_path(request));
  if (!command) {
    refuse(format_sentence(kUnreadableCall, "its address names no command."));
    return;
  }
  if (*command == kSessionPath) {
    if (!caller.local) {
      refuse(format_sentence(kNotAllowed, *command));
      return;
    }
    answer(std::move(handle), true, boost::json::string(token_), generation(), false);
    return;
  }
  const std::string body = read_body(request);
  boost::json::object args;
  if (!body.empty()) {
    auto parsed = json::parse_lossy(body);
    if (!parsed || !parsed->read.is_object()) {
      refuse(format_sentence(kUnreadableCall, "its arguments must be one JSON object."));
      return;
    }
    if (parsed->beyond_range) {
      refuse(beyond_range(*command, *parsed->beyond_range));
      return;
    }
    args = std::move(parsed->read.get_object());
  }
  start_call(std::move(*command), std::move(args), std::move(handle), caller, call_id_of(request));
}

void Bridge::start_call(std::string command, boost::json::object args, ReplyHandle handle, const Caller& caller,
                        std::string call_id) {
  const auto load = generation();
  Call call;
  call.command = std::move(command);
  call.args = std::move(args);
  call.webview = std::make_shared<CallView>(weak_from_this(), loop_, load);
  call.app = app_;
  call.resolver = std::make_shared<BridgeResolver>(weak_from_this(), loop_, std::move(handle), load, call.command,
                                                   caller.local, std::move(call_id));
  router_.route(std::move(call), caller);
}

void Bridge::answer(ReplyHandle handle, bool ok, boost::json::value value, std::uint64_t generation, bool may_push,
                    std::string ahead, std::shared_ptr<Delivery> delivery) {
  Outbound reply;
  reply.kind = Outbound::Kind::reply;
  reply.generation = generation;
  reply.handle = std::move(handle);
  reply.ok = ok;
  if (!ahead.empty()) {
    std::lock_guard lock(mutex_);
    if (auto unwritten = unwritten_.extract(ahead)) {
      ok = reply.ok = false;
      value = boost::json::string(unwritten.mapped());
    }
  }
  if (!may_push) {
    auto text = json::write_whole(value);
    if (!text) {
      answer(std::move(reply.handle), false, boost::json::string(text.error()), generation, may_push);
      return;
    }
    reply.payload.text = std::move(*text);
    enqueue(std::move(reply));
    return;
  }
  auto apart = json::write_apart(std::move(value), kLongestInline);
  if (!apart) {
    answer(std::move(reply.handle), false, boost::json::string(apart.error()), generation, may_push, std::move(ahead),
           std::move(delivery));
    return;
  }
  auto& written = *apart;
  // An answer whose elements went ahead follows them by the same road, and so does one whose
  // call asked whether it reached the page.
  if (ahead.empty() && !delivery && written.strings.empty() && written.text.size() <= kPushLimit) {
    reply.payload = std::move(written);
    enqueue(std::move(reply));
    return;
  }
  const std::string id = ahead.empty() ? next_push_id() : std::move(ahead);
  push(generation, (ok ? "a" : "e") + id, std::move(written), Delivery::Share(std::move(delivery), ok));
  reply.head = "pushed";
  reply.payload.text = id;
  enqueue(std::move(reply));
}

bool Bridge::send(std::uint64_t generation, std::uint64_t channel, boost::json::value message) {
  if (generation != this->generation()) return false;
  // A message that cannot be written as JSON is dropped; the channel stays open.
  auto written = json::write_apart(std::move(message), kLongestInline);
  if (written) push(generation, "m" + std::to_string(channel), std::move(*written));
  return true;
}

void Bridge::send_ahead(std::uint64_t generation, const std::string& id, boost::json::value element,
                        Delivery::Share delivery) {
  if (generation != this->generation()) return;
  auto written = json::write_apart(std::move(element), kLongestInline);
  {
    // An answer one of whose elements cannot be written is rejected with the writing failure:
    // the rest of its elements are not sent.
    std::lock_guard lock(mutex_);
    if (!written) unwritten_.try_emplace(id, written.error());
    if (!written || unwritten_.contains(id)) return;
  }
  push(generation, "p" + id, std::move(*written), std::move(delivery));
}

std::string Bridge::next_push_id() { return std::to_string(next_push_.fetch_add(1)); }

void Bridge::push(std::uint64_t generation, std::string head, json::Written payload, Delivery::Share delivery) {
  Outbound item;
  item.kind = Outbound::Kind::push;
  item.generation = generation;
  item.head = std::move(head);
  item.payload = std::move(payload);
  item.delivery = std::move(delivery);
  enqueue(std::move(item));
}

void Bridge::enqueue(Outbound item) {
  std::unique_lock lock(mutex_);
  // A reply made on the main thread with nothing ahead of it leaves at once.
  if (item.kind == Outbound::Kind::reply && outbound_.empty() && !draining_ && pushes_in_flight_ == 0 &&
      is_main_thread()) {
    lock.unlock();
    send_reply(item);
    return;
  }
  outbound_.push_back(std::move(item));
  schedule_drain_locked();
}

bool Bridge::may_send_locked() const {
  if (outbound_.empty()) return false;
  // An answer waits until the messages pushed before it have been delivered; pushes follow one
  // another closely, so that the page takes one while the next is on its way.
  if (outbound_.front().kind == Outbound::Kind::reply) return pushes_in_flight_ == 0;
  return pushes_in_flight_ < kMostPushesInFlight;
}

void Bridge::schedule_drain_locked() {
  if (drain_scheduled_ || draining_ || !may_send_locked()) return;
  std::weak_ptr<Bridge> weak = weak_from_this();
  drain_scheduled_ = loop_.post([weak] {
    if (auto self = weak.lock()) self->drain();
  });
}

void Bridge::drain() noexcept {
  // What could not be sent now goes with the next drain.
  guarded([&] { drain_queue(); },
          [&] {
            std::lock_guard lock(mutex_);
            draining_ = false;
          });
}

void Bridge::drain_queue() {
  std::unique_lock lock(mutex_);
  drain_scheduled_ = false;
  if (draining_) return;
  draining_ = true;
  while (may_send_locked()) {
    if (outbound_.front().kind == Outbound::Kind::reply) {
      Outbound item = std::move(outbound_.front());
      outbound_.pop_front();
      lock.unlock();
      send_reply(item);
      lock.lock();
      continue;
    }
    std::vector<Outbound> batch;
    std::size_t bytes = 0;
    while (!outbound_.empty() && outbound_.front().kind == Outbound::Kind::push &&
           (batch.empty() || bytes + outbound_.front().size() <= kBatchBytes)) {
      bytes += outbound_.front().size();
      batch.push_back(std::move(outbound_.front()));
      outbound_.pop_front();
    }
    if (!view_) continue;
    lock.unlock();
    PushCall call = push_call(batch);
    batch.clear();
    lock.lock();
    if (!call.arguments) continue;  // all for a page load that has gone
    ++pushes_in_flight_;
    lock.unlock();
    const auto pushed = when_ready([weak = weak_from_this(), deliveries = std::move(call.deliveries)](
                                       GObject* view, GAsyncResult* result) mutable {
      GError* failure = nullptr;
      Owned<JSCValue> value(
          webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &failure));
      OwnedError error(failure);  // the page went away, or it has no bridge: nothing to deliver to
      const bool taken = !error && taken_by_page(value.get());
      for (auto& delivery : deliveries) delivery.settle(taken);
      if (auto self = weak.lock()) self->pushed();
    });
    webkit_web_view_call_async_javascript_function(view_, push_script(call.strings).c_str(), -1,
                                                   call.arguments.get(), nullptr, nullptr, nullptr, pushed.callback,
                                                   pushed.data);
    // The script call has taken what it sends to the page: the values go now.
    call.arguments.reset();
    lock.lock();
  }
  draining_ = false;
}

Bridge::PushCall Bridge::push_call(std::vector<Outbound>& batch) {
  // heads "a1,m3,…"; values: the values' JSON texts as one JSON array, which the page parses
  // in one go; places: for each long string taken apart, [index of its value, keys…].
  const auto current = generation();
  std::string heads;
  auto values = std::make_unique<std::string>("[");
  std::string places = "[";
  std::vector<boost::json::string> strings;
  std::vector<Delivery::Share> deliveries;
  std::size_t index = 0;
  for (auto& item : batch) {
    if (item.generation != current) continue;  // for a page load that has gone
    if (index > 0) {
      heads += ',';
      *values += ',';
    }
    heads += item.head;
    *values += item.payload.text;
    deliveries.push_back(std::move(item.delivery));
    for (std::size_t i = 0; i < item.payload.strings.size(); ++i) {
      if (strings.size() > 0) places += ',';
      places += '[' + std::to_string(index);
      if (!item.payload.places[i].empty()) places += ',' + item.payload.places[i];
      places += ']';
      strings.push_back(std::move(item.payload.strings[i]));
    }
    ++index;
  }
  if (index == 0) return {};
  *values += ']';
  places += ']';
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "token", g_variant_new_string(token_.c_str()));
  g_variant_dict_insert_value(&arguments, "heads", g_variant_new_string(heads.c_str()));
  g_variant_dict_insert_value(&arguments, "values", shared_string(std::move(values)));
  g_variant_dict_insert_value(&arguments, "places", g_variant_new_string(strings.empty() ? "" : places.c_str()));
  for (std::size_t i = 0; i < strings.size(); ++i) {
    const auto name = "s" + std::to_string(i);
    auto text = std::make_unique<boost::json::string>(std::move(strings[i]));
    g_variant_dict_insert_value(&arguments, name.c_str(), shared_string(std::move(text)));
  }
  PushCall call;
  call.arguments.reset(g_variant_ref_sink(g_variant_dict_end(&arguments)));
  call.strings = strings.size();
  call.deliveries = std::move(deliveries);
  return call;
}

void Bridge::pushed() {
  bool resume = false;
  {
    std::lock_guard lock(mutex_);
    --pushes_in_flight_;
    resume = !drain_scheduled_ && !draining_ && may_send_locked();
  }
  if (resume) drain();
}

void Bridge::send_reply(Outbound& item) {
  auto& handle = item.handle;
  const bool pushed = item.head == "pushed";
  if (handle.reply && handle.js) {
    // The answer's JSON text, which the page parses: a value made here would reach the page with
    // its keys in no fixed order. Failures and pushed answers as an error message, which the page
    // tells apart by its first character.
    Owned<JSCValue> value(pushed || !item.ok ? nullptr
                                             : jsc_value_new_string(handle.js.get(), item.payload.text.c_str()));
    if (value) {
      webkit_script_message_reply_return_value(handle.reply.get(), value.get());
    } else {
      std::string message;
      message.reserve(item.payload.text.size() + 1);
      message += pushed ? '2' : '1';
      message += item.payload.text;
      webkit_script_message_reply_return_error_message(handle.reply.get(), message.c_str());
    }
  } else if (handle.request) {
    const int status = pushed ? 202 : item.ok ? 200 : 400;
    auto text = std::make_unique<std::string>(std::move(item.payload.text));
    const auto* data = text->data();
    const auto size = text->size();
    std::optional<ResponseHeader> allow;
    if (!handle.allow_origin.empty()) allow = ResponseHeader{"Access-Control-Allow-Origin", handle.allow_origin};
    respond(handle.request.get(), status, "application/json", bytes_keeping(std::move(text), data, size), allow);
  }
  handle.release();
}

}  // namespace quillora::shell::gtk
