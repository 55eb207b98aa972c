#include "shell/gtk/bridge.hpp"

#include <libsoup/soup.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "platform/main_thread.hpp"
#include "shell/gtk/address.hpp"
#include "shell/gtk/router.hpp"
#include "shell/text.hpp"

namespace quillora::shell::gtk {
namespace {

constexpr const char* kBridgeKey = "quillora-bridge";
// Pushes are batched into one script call up to about this many bytes.
constexpr std::size_t kBatchBytes = 4 * 1024 * 1024;

// Hands pushed answers and channel messages to the page's bridge, but only to the page load
// that holds the token: a page that replaced the caller's has another one (or none).
constexpr const char* kPushScript =
    "'use strict';\n"
    "const bridge = window.__quillora;\n"
    "if (bridge && bridge.token === token) bridge.deliver(heads, texts);\n";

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

// A generous guess of a value's JSON length.
std::size_t json_length(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::string:
      return value.get_string().size() + 2;
    case boost::json::kind::object: {
      std::size_t length = 2;
      for (const auto& [key, member] : value.get_object()) length += key.size() + 4 + json_length(member);
      return length;
    }
    case boost::json::kind::array: {
      std::size_t length = 2;
      for (const auto& item : value.get_array()) length += json_length(item) + 1;
      return length;
    }
    default:
      return 24;
  }
}

// The value's compact JSON text, written into one buffer sized up front (`bracketed`: inside
// "[" and "]"). Page-sized answers are megabytes; growing a buffer step by step costs more than
// writing the text.
std::string json_text(const boost::json::value& value, bool bracketed) {
  std::string text;
  text.reserve(json_length(value) + 2);
  if (bracketed) text += '[';
  boost::json::serializer writer;
  writer.reset(&value);
  char chunk[64 * 1024];
  while (!writer.done()) {
    const auto piece = writer.read(chunk, sizeof chunk);
    text.append(piece.data(), piece.size());
  }
  if (bracketed) text += ']';
  return text;
}

// JSON text as valid UTF-8 (the page's strings and GVariant strings must be).
std::string valid_utf8(std::string text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  return lossy_utf8(text);
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buffer[64 * 1024];
  for (;;) {
    const auto got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (got <= 0) break;
    body.append(buffer, static_cast<std::size_t>(got));
  }
  g_object_unref(stream);
  return body;
}

class BridgeResolver final : public Resolver {
 public:
  BridgeResolver(std::weak_ptr<Bridge> bridge, MainLoop& loop, ReplyHandle handle, std::uint64_t generation,
                 std::string command, bool may_push)
      : bridge_(std::move(bridge)),
        loop_(loop),
        handle_(std::make_shared<ReplyHandle>(std::move(handle))),
        generation_(generation),
        command_(std::move(command)),
        may_push_(may_push) {}

  ~BridgeResolver() override {
    if (!answered_.exchange(true)) deliver(false, boost::json::string(format_sentence(kUnanswered, command_)));
  }

  void resolve(boost::json::value answer) override {
    if (!answered_.exchange(true)) deliver(true, answer);
  }
  void reject(boost::json::value failure) override {
    if (!answered_.exchange(true)) deliver(false, failure);
  }

 private:
  void deliver(bool ok, const boost::json::value& value) {
    if (auto bridge = bridge_.lock()) {
      bridge->answer(std::move(*handle_), ok, json_text(value, false), generation_, may_push_);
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
  std::atomic<bool> answered_{false};
};

class ChannelSender final : public EventSender {
 public:
  ChannelSender(std::weak_ptr<Bridge> bridge, std::uint64_t generation, std::uint64_t channel)
      : bridge_(std::move(bridge)), generation_(generation), channel_(channel) {}

  bool send(boost::json::value message) override {
    auto bridge = bridge_.lock();
    if (!bridge || bridge->generation() != generation_) return false;
    return bridge->send(generation_, channel_, json_text(message, true));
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

void ReplyHandle::release() {
  if (reply) webkit_script_message_reply_unref(std::exchange(reply, nullptr));
  if (js) g_object_unref(std::exchange(js, nullptr));
  if (request) g_object_unref(std::exchange(request, nullptr));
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
  g_object_set_data_full(G_OBJECT(view), kBridgeKey, new std::shared_ptr<Bridge>(bridge),
                         [](gpointer data) { delete static_cast<std::shared_ptr<Bridge>*>(data); });
  auto* manager = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(manager, "script-message-with-reply-received::quillora", G_CALLBACK(on_message), bridge.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandler, nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), bridge.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_gone), bridge.get());
  g_signal_connect(view, "destroy", G_CALLBACK(on_destroy), bridge.get());
  return bridge;
}

std::shared_ptr<Bridge> Bridge::of(WebKitWebView* view) {
  auto* held = static_cast<std::shared_ptr<Bridge>*>(g_object_get_data(G_OBJECT(view), kBridgeKey));
  return held ? *held : nullptr;
}

void Bridge::register_ipc_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kIpcScheme, on_ipc_request, nullptr, nullptr);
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

void Bridge::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // The document that the load brought, which an error page replaces with its own.
  WebKitWebResource* document = webkit_web_view_get_main_resource(view);
  const char* address = document ? webkit_web_resource_get_uri(document) : nullptr;
  static_cast<Bridge*>(self)->new_page_load(address ? address : "");
}

void Bridge::on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  static_cast<Bridge*>(self)->new_page_load({});
}

void Bridge::on_destroy(GtkWidget* widget, gpointer self_pointer) {
  auto* self = static_cast<Bridge*>(self_pointer);
  auto* manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(widget));
  if (manager) {
    webkit_user_content_manager_unregister_script_message_handler(manager, kMessageHandler);
    g_signal_handlers_disconnect_by_data(manager, self);
  }
  self->view_ = nullptr;
  self->generation_.fetch_add(1);
  std::deque<Outbound> left;
  {
    std::lock_guard lock(self->mutex_);
    left.swap(self->outbound_);
  }
  for (auto& item : left) item.handle.release();
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self_pointer) {
  auto* self = static_cast<Bridge*>(self_pointer);
  ReplyHandle handle;
  handle.reply = webkit_script_message_reply_ref(reply);
  handle.js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));

  std::string text;
  if (jsc_value_is_string(value)) {
    char* chars = jsc_value_to_string(value);
    text = chars;
    g_free(chars);
  }
  // {"t": session token, "c": command, "a": arguments object}
  boost::system::error_code error;
  auto message = boost::json::parse(text, error);
  auto* fields = error ? nullptr : message.if_object();
  auto* command = fields ? fields->if_contains("c") : nullptr;
  auto* args = fields ? fields->if_contains("a") : nullptr;
  if (!command || !command->is_string() || !args || !args->is_object()) {
    const auto sentence = format_sentence(kUnreadableCall, "it must name a command and give one arguments object.");
    self->answer(std::move(handle), false, boost::json::serialize(boost::json::string(sentence)),
                 self->generation(), false);
    return TRUE;
  }
  const auto* token = fields->if_contains("t");
  Caller caller;
  caller.local = token && token->is_string() && same_token(token->get_string(), self->token_) &&
                 shows_application_page(self->main_frame());
  caller.window = self->window_;
  caller.webview = self->webview_;
  self->start_call(std::string(command->get_string()), std::move(args->get_object()), std::move(handle), caller);
  return TRUE;
}

void Bridge::on_ipc_request(WebKitURISchemeRequest* request, gpointer) {
  auto* view = webkit_uri_scheme_request_get_web_view(request);
  auto bridge = view ? of(view) : nullptr;
  if (!bridge || !bridge->view_) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No bridge serves this web view.");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  bridge->handle_ipc(request);
}

void Bridge::handle_ipc(WebKitURISchemeRequest* request) {
  auto* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const Caller caller = caller_of(origin ? origin : "", main_frame(), window_, webview_);

  ReplyHandle handle;
  handle.request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  handle.allow_origin = allow_origin_for(origin ? origin : "").value_or("");
  auto refuse = [&](std::string sentence) {
    answer(std::move(handle), false, boost::json::serialize(boost::json::string(sentence)), generation(), false);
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
    answer(std::move(handle), true, boost::json::serialize(boost::json::string(token_)), generation(), false);
    return;
  }
  const std::string body = read_body(request);
  boost::json::object args;
  if (!body.empty()) {
    boost::system::error_code error;
    auto parsed = boost::json::parse(body, error);
    if (error || !parsed.is_object()) {
      refuse(format_sentence(kUnreadableCall, "its arguments must be one JSON object."));
      return;
    }
    args = std::move(parsed.get_object());
  }
  start_call(std::move(*command), std::move(args), std::move(handle), caller);
}

void Bridge::start_call(std::string command, boost::json::object args, ReplyHandle handle, const Caller& caller) {
  const auto load = generation();
  Call call;
  call.command = std::move(command);
  call.args = std::move(args);
  call.webview = std::make_shared<CallView>(weak_from_this(), loop_, load);
  call.app = app_;
  call.resolver = std::make_shared<BridgeResolver>(weak_from_this(), loop_, std::move(handle), load, call.command,
                                                   caller.local);
  router_.route(std::move(call), caller);
}

void Bridge::answer(ReplyHandle handle, bool ok, std::string text, std::uint64_t generation, bool may_push) {
  text = valid_utf8(std::move(text));
  Outbound reply;
  reply.kind = Outbound::Kind::reply;
  reply.generation = generation;
  reply.handle = std::move(handle);
  reply.ok = ok;
  if (may_push && text.size() > kPushLimit) {
    const auto id = std::to_string(next_push_.fetch_add(1));
    Outbound push;
    push.kind = Outbound::Kind::push;
    push.generation = generation;
    push.head = ok ? 'a' : 'e';
    push.head += id;
    // Pushed values travel as a JSON array of them.
    text.insert(text.begin(), '[');
    text.push_back(']');
    push.text = std::move(text);
    reply.head = "pushed";
    reply.text = id;
    enqueue(std::move(push));
  } else {
    reply.text = std::move(text);
  }
  enqueue(std::move(reply));
}

bool Bridge::send(std::uint64_t generation, std::uint64_t channel, std::string text) {
  if (generation != this->generation()) return false;
  Outbound push;
  push.kind = Outbound::Kind::push;
  push.generation = generation;
  push.head = 'm';
  push.head += std::to_string(channel);
  push.text = valid_utf8(std::move(text));  // already "[value]"

  enqueue(std::move(push));
  return true;
}

void Bridge::release_on_main(ReplyHandle handle) {
  auto held = std::make_shared<ReplyHandle>(std::move(handle));
  loop_.post([held] { held->release(); });
}

void Bridge::enqueue(Outbound item) {
  std::unique_lock lock(mutex_);
  // A reply made on the main thread with nothing ahead of it leaves at once.
  if (item.kind == Outbound::Kind::reply && outbound_.empty() && !draining_ && pushes_in_flight_ == 0 &&
      platform::is_main_thread()) {
    lock.unlock();
    send_reply(item);
    return;
  }
  outbound_.push_back(std::move(item));
  schedule_drain_locked();
}

void Bridge::schedule_drain_locked() {
  if (drain_scheduled_ || draining_ || pushes_in_flight_ > 0) return;
  std::weak_ptr<Bridge> weak = weak_from_this();
  drain_scheduled_ = loop_.post([weak] {
    if (auto self = weak.lock()) self->drain();
  });
}

void Bridge::drain() {
  std::unique_lock lock(mutex_);
  drain_scheduled_ = false;
  if (draining_) return;
  draining_ = true;
  while (!outbound_.empty()) {
    if (outbound_.front().kind == Outbound::Kind::reply) {
      // An answer waits until the messages pushed before it have been delivered.
      if (pushes_in_flight_ > 0) break;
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
           (batch.empty() || bytes + outbound_.front().text.size() <= kBatchBytes)) {
      bytes += outbound_.front().text.size();
      batch.push_back(std::move(outbound_.front()));
      outbound_.pop_front();
    }
    const auto current = generation();
    if (!view_) continue;
    // heads "a1,m3,…" and the values as one JSON array: the page parses them in one go. Each
    // item's text is already such an array of one value.
    std::string heads;
    std::vector<std::string*> texts;
    for (auto& item : batch) {
      if (item.generation != current) continue;  // for a page load that has gone
      if (!heads.empty()) heads += ',';
      heads += item.head;
      texts.push_back(&item.text);
    }
    if (texts.empty()) continue;
    auto* values = new std::string();
    if (texts.size() == 1) {
      *values = std::move(*texts.front());
    } else {
      std::size_t length = 0;
      for (const auto* text : texts) length += text->size();
      values->reserve(length);
      for (const auto* text : texts) {
        *values += values->empty() ? '[' : ',';
        values->append(*text, 1, text->size() - 2);
      }
      *values += ']';
    }
    batch.clear();
    // The string variant shares the text (with its terminating NUL) instead of copying it.
    GBytes* shared = g_bytes_new_with_free_func(values->c_str(), values->size() + 1,
                                               [](gpointer held) { delete static_cast<std::string*>(held); }, values);
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "token", g_variant_new_string(token_.c_str()));
    g_variant_dict_insert_value(&arguments, "heads", g_variant_new_string(heads.c_str()));
    g_variant_dict_insert_value(&arguments, "texts", g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, shared, TRUE));
    g_bytes_unref(shared);
    ++pushes_in_flight_;
    lock.unlock();
    webkit_web_view_call_async_javascript_function(view_, kPushScript, -1, g_variant_dict_end(&arguments), nullptr,
                                                   nullptr, nullptr, on_pushed, new std::weak_ptr<Bridge>(weak_from_this()));
    lock.lock();
  }
  draining_ = false;
}

void Bridge::on_pushed(GObject* view, GAsyncResult* result, gpointer weak_self) {
  std::unique_ptr<std::weak_ptr<Bridge>> weak(static_cast<std::weak_ptr<Bridge>*>(weak_self));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  }
  if (error) g_error_free(error);  // the page went away, or it has no bridge: nothing to deliver to
  auto self = weak->lock();
  if (!self) return;
  bool resume = false;
  {
    std::lock_guard lock(self->mutex_);
    resume = --self->pushes_in_flight_ == 0 && !self->outbound_.empty() && !self->drain_scheduled_;
  }
  if (resume) self->drain();
}

void Bridge::send_reply(Outbound& item) {
  auto& handle = item.handle;
  const bool pushed = item.head == "pushed";
  const char outcome = pushed ? '2' : item.ok ? '0' : '1';
  if (handle.reply && handle.js) {
    std::string body;
    body.reserve(item.text.size() + 1);
    body += outcome;
    body += item.text;
    JSCValue* value = jsc_value_new_string(handle.js, body.c_str());
    webkit_script_message_reply_return_value(handle.reply, value);
    g_object_unref(value);
  } else if (handle.request) {
    const int status = pushed ? 202 : item.ok ? 200 : 400;
    auto* text = new std::string(std::move(item.text));
    GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, text);
    const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    if (!handle.allow_origin.empty()) {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Access-Control-Allow-Origin", handle.allow_origin.c_str());
      webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_request_finish_with_response(handle.request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }
  handle.release();
}

}  // namespace quillora::shell::gtk
