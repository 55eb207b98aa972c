#pragma once
// The bridge between the page in one web view and the host.
//
// Two doors lead in, and the host knows the origin of every call that uses either:
// - ipc: a POST to ipc://localhost/<command> with the arguments as the body. The request
//   carries the caller's Origin, which page code cannot forge. The answer travels in the
//   response (status 200 answered, 202 pushed ahead, anything else refused/failed).
// - the script message handler `quillora` (window.webkit.messageHandlers.quillora), which is
//   faster but does not say which frame called. Its messages carry the session token of the
//   page load; the host hands that token out over ipc only to the main frame of a page served
//   from the embedded files, and makes a new one at each new page load. A call without the
//   current token comes from a caller whose origin the host cannot vouch for: it is decided
//   as not local (the gate refuses it).
// Which page the main frame holds is read from the document that its last load committed,
// not from the address that the view reports (see MainFrame). Only the application's own
// origin may read an ipc response.
//
// Host to page: answers up to kPushLimit bytes travel with the reply or response, as the
// answer's JSON text, which the page parses (keys keep the order in which the host wrote them;
// a value made in the host would reach the page in no fixed order). Larger
// answers, the elements of a list answer that go ahead of it, and every channel message are
// pushed into the main frame with one script call, which checks the page's token before it
// hands anything over, so nothing reaches a page that replaced the caller's. A push carries
// its values as JSON text with their long strings taken apart: each long string is a script
// argument of its own, which the web view hands to the page as a string, so that megabytes of
// Base64 are neither escaped into JSON text nor parsed again in the page. Everything leaving
// for one web view keeps one order: an answer is sent only after the channel messages and
// elements sent before it have been delivered. The push script answers whether the page load
// that holds the token took the values, so that a call that asked for a receipt
// (Resolver::ask_receipt) learns whether its answer reached the page that made it. Such an
// answer is pushed under the page's own id for the call (its message's "i", or the ipc query's
// "call"), and the page settles the call in that same push: once the page has taken it, the
// caller has it too, even if the page is reloaded before the reply arrives.

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/call.hpp"
#include "shell/gate.hpp"
#include "shell/gtk/address.hpp"
#include "shell/gtk/owned.hpp"
#include "shell/json.hpp"
#include "shell/main_loop.hpp"

namespace quillora::shell::gtk {

class Router;

// The name of the page's script message handler.
inline constexpr const char* kMessageHandler = "quillora";
// The ipc path that hands the page load's session token to the local main frame.
inline constexpr std::string_view kSessionPath = "__session";
// Answers larger than this are pushed to the page ahead of their reply.
inline constexpr std::size_t kPushLimit = 64 * 1024;
// Strings of pushed values at least this long travel apart from the JSON text.
inline constexpr std::size_t kLongestInline = 8 * 1024;

inline constexpr const char* kUnanswered = "The command {} ended without an answer.";
inline constexpr const char* kUnreadableCall = "The call could not be read: {}";
inline constexpr const char* kCallFailed = "The call failed in the host before its command ran.";

// What one answer travels back with: the script message's reply, or the ipc request.
// WebKit's objects belong to the main thread: a handle let go anywhere else keeps its
// references (they are leaked) rather than releasing them there.
struct ReplyHandle {
  ReplyHandle() = default;
  ReplyHandle(ReplyHandle&&) noexcept = default;
  ReplyHandle& operator=(ReplyHandle&&) noexcept = default;
  ~ReplyHandle();

  Held<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
  Owned<JSCContext> js;  // makes the reply's value
  Owned<WebKitURISchemeRequest> request;
  std::string allow_origin;  // the ipc response's Access-Control-Allow-Origin, if any
  // Whether the handle still holds a reply or a request to answer.
  bool holds() const { return reply || request; }
  // Releases the references; main thread only.
  void release() { *this = ReplyHandle(); }
};

// What became of the pushes of one answer whose call asked for a receipt. Each push of the
// answer (its elements sent ahead, and the answer itself) carries a share; once every share is
// settled and the resolver has let go, the receipt is told whether all of them reached the page
// load they were for, the answer among them. Any thread.
class Delivery {
 public:
  explicit Delivery(std::function<void(bool delivered)> receipt) : receipt_(std::move(receipt)) {}
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  ~Delivery();

  // One push's share: settled with whether the push reached the page; let go of unsettled
  // (dropped with a page load that has gone, or with the queue of a view that went), the push
  // did not reach it.
  class Share {
   public:
    Share() = default;
    // `answer`: the push is the call's successful answer itself.
    Share(std::shared_ptr<Delivery> delivery, bool answer) : delivery_(std::move(delivery)), answer_(answer) {}
    Share(Share&& other) noexcept = default;
    Share& operator=(Share&& other) noexcept {
      if (this != &other) {
        settle(false);
        delivery_ = std::move(other.delivery_);
        answer_ = other.answer_;
      }
      return *this;
    }
    ~Share() { settle(false); }
    void settle(bool delivered);

   private:
    std::shared_ptr<Delivery> delivery_;
    bool answer_ = false;
  };

 private:
  std::function<void(bool)> receipt_;
  std::atomic<bool> lost_{false};
  std::atomic<bool> answered_{false};
};

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  // Connects the view's message handler and load events. The bridge lives as long as the
  // view; `loop` and `router` must outlive every call.
  static std::shared_ptr<Bridge> attach(WebKitWebView* view, MainLoop& loop, App* app, const Router& router,
                                        std::string window, std::string webview);
  // The bridge of a view, or null.
  static std::shared_ptr<Bridge> of(WebKitWebView* view);

  // Registers the ipc scheme on a web context; its requests go to the bridge of their view.
  static void register_ipc_scheme(WebKitWebContext* context);

  ~Bridge();

  // The view, null once it is gone (main thread only).
  WebKitWebView* view() const { return view_; }
  // Counts page loads: calls, answers and channel messages belong to the load they came from.
  std::uint64_t generation() const { return generation_.load(); }

  // Sends an answer (any thread). `ok` false: a failure value. `may_push`: the caller is the
  // local main frame, so a large answer may be pushed to it. `ahead`: the push id under which
  // elements of the answer went ahead of it (empty when none did). `delivery`: the receipt that
  // the call asked for (may_push only); the answer then goes by push, and carries a share.
  void answer(ReplyHandle handle, bool ok, boost::json::value value, std::uint64_t generation, bool may_push,
              std::string ahead = {}, std::shared_ptr<Delivery> delivery = {});
  // Sends a channel message (any thread); false when the page load has gone.
  bool send(std::uint64_t generation, std::uint64_t channel, boost::json::value message);
  // Pushes the next element of the list answer that will be pushed under `id` (any thread).
  void send_ahead(std::uint64_t generation, const std::string& id, boost::json::value element,
                  Delivery::Share delivery = {});
  // A new id for a pushed answer.
  std::string next_push_id();

 private:
  struct Outbound {
    enum class Kind { push, reply } kind = Kind::reply;
    std::uint64_t generation = 0;
    // push: "a<id>" answer, "e<id>" failure, "p<id>" element of answer <id> ahead of it,
    // "m<channel>" message; reply: "pushed" when the answer went ahead as <id>.
    std::string head;
    json::Written payload;  // push: the value; reply: the answer's JSON text, or the id
    ReplyHandle handle;
    bool ok = true;
    Delivery::Share delivery;  // push: the share of a receipt, if the call asked for one
    std::size_t size() const {
      std::size_t bytes = payload.text.size();
      for (const auto& text : payload.strings) bytes += text.size();
      return bytes;
    }
  };
  // One script call of a push: its arguments, and how many long strings are among them. The
  // script call only borrows its arguments (they are not its to release): the push owns them
  // and lets go of them once the call has been made.
  struct PushCall {
    Held<GVariant, g_variant_unref> arguments;
    std::size_t strings = 0;
    std::vector<Delivery::Share> deliveries;  // settled with what the script call answers
  };

  Bridge(WebKitWebView* view, MainLoop& loop, App* app, const Router& router, std::string window,
         std::string webview);

  // The handlers of the view's and its page's events (main thread). A call's handle is let go
  // of only when the call has been handed on, so that a throw still answers it.
  void handle_message(JSCValue* value, ReplyHandle& handle);
  static void serve_ipc(WebKitURISchemeRequest* request, ReplyHandle& handle);
  void handle_ipc(WebKitURISchemeRequest* request, ReplyHandle& handle);
  static void answer_failed(ReplyHandle& handle);
  void view_destroyed(WebKitWebView* view);
  void pushed();

  void start_call(std::string command, boost::json::object args, ReplyHandle handle, const Caller& caller,
                  std::string call_id);
  void new_page_load(std::string document);
  MainFrame main_frame() const;

  void push(std::uint64_t generation, std::string head, json::Written payload, Delivery::Share delivery = {});
  void enqueue(Outbound item);
  void drain() noexcept;
  void drain_queue();
  PushCall push_call(std::vector<Outbound>& batch);
  static void send_reply(Outbound& item);
  void schedule_drain_locked();
  bool may_send_locked() const;

  WebKitWebView* view_;
  MainLoop& loop_;
  App* app_;
  const Router& router_;
  std::string window_;
  std::string webview_;
  std::string token_;     // the page load's session token (main thread)
  std::string document_;  // the address of the main frame's committed document (main thread)
  gulong message_handler_ = 0;  // the connection of the script messages' handler
  std::atomic<std::uint64_t> generation_{1};
  std::atomic<std::uint64_t> next_push_{1};

  std::mutex mutex_;
  std::deque<Outbound> outbound_;
  // The writing failures of list answers one of whose elements could not be written, by the
  // answer's push id: the answer is rejected with it.
  std::unordered_map<std::string, std::string> unwritten_;
  bool drain_scheduled_ = false;
  bool draining_ = false;
  int pushes_in_flight_ = 0;
};

}  // namespace quillora::shell::gtk
