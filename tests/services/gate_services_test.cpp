// The shell's services behind the real access tables: a granted call reaches its service, a
// refused one never does; and the platform-neutral services answer through the router.

#include <gtest/gtest.h>

#include "app/access.hpp"
#include "shell/gtk/core_services.hpp"
#include "shell/gtk/router.hpp"
#include "shell/services/basic_services.hpp"
#include "shell/services/event_service.hpp"
#include "shell/services/http_service.hpp"
#include "shell/scope.hpp"
#include "support/calls.hpp"

namespace quillora::shell {
namespace {

using testing::Outcome;
using testing::RecordingResolver;

// The cases that should be refused vary this caller one field at a time: either a false first
// field or "other" in place of "main".
const Caller kPage{true, "main", "main"};

// Records every call that reaches it and answers it.
class RecordingService final : public Service {
 public:
  // seen_ is a reference, so the vector passed in must outlive the service; each test keeps it on
  // its stack for as long as the router lives.
  explicit RecordingService(std::string name, std::vector<std::string>& seen) : name_(std::move(name)), seen_(seen) {}
  std::string_view name() const override { return name_; }
  // Writes "name|command" and resolves with null so that the caller's future completes. For
  // plugin:http|fetch this writes "http|fetch".
  bool handle(ServiceCall call) override {
    seen_.push_back(name_ + "|" + call.command);
    call.resolver->resolve(nullptr);
    return true;
  }

 private:
  std::string name_;
  std::vector<std::string>& seen_;
};

// Blocks on the future until the router resolves the call; a call that is never resolved would
// hang the test here.
Outcome route(const gtk::Router& router, const std::string& name, const std::string& args = "{}",
              const Caller& caller = kPage, std::shared_ptr<WebView> view = nullptr) {
  auto call = testing::make_call(name, args, nullptr, std::move(view));
  // static_pointer_cast does no check, so this holds only while make_call gives the call a
  // RecordingResolver.
  auto future = std::static_pointer_cast<RecordingResolver>(call.resolver)->future();
  router.route(std::move(call), caller);
  return future.get();
}

// Returns strings unquoted and any other value as serialized JSON, so that error messages compare
// as plain text.
std::string text(const Outcome& outcome) {
  return outcome.value.is_string() ? std::string(outcome.value.get_string()) : boost::json::serialize(outcome.value);
}

TEST(ServicesBehindTheGate, GrantedCallsReachTheirServiceAndRefusedOnesNever) {
  std::vector<std::string> seen;
  std::vector<std::unique_ptr<Service>> services;
  // Gives each plugin named by the cases a recorder, so a refused call shows up as an empty seen
  // and not as an unknown service.
  for (const char* name : {"http", "updater", "process", "dialog", "app", "event", "window", "webview"}) {
    services.push_back(std::make_unique<RecordingService>(name, seen));
  }
  // make_authority supplies the real access tables, so the cases check what those tables grant to
  // each caller.
  const gtk::Router router(app::make_authority(), std::move(services), nullptr);
  struct Case {
    const char* key;
    Caller caller;
    bool reaches;
  };
  const Case cases[] = {
      {"plugin:http|fetch", kPage, true},
      {"plugin:updater|check", kPage, true},
      {"plugin:updater|download_and_install", kPage, true},
      {"plugin:process|restart", kPage, true},
      {"plugin:app|version", kPage, true},
      {"plugin:event|listen", kPage, true},
      {"plugin:window|set_size", kPage, true},
      {"plugin:window|start_dragging", kPage, true},
      {"plugin:window|internal_toggle_maximize", kPage, true},
      {"plugin:webview|print", kPage, true},
      {"plugin:window|set_title", kPage, false},
      {"plugin:window|maximize", kPage, false},
      {"plugin:window|set_fullscreen", kPage, false},
      {"plugin:dialog|open", kPage, false},
      {"plugin:dialog|save", kPage, false},
      {"plugin:webview|set_webview_zoom", kPage, false},
      {"plugin:window|close", Caller{false, "main", "main"}, false},
      {"plugin:http|fetch", Caller{true, "other", "other"}, false},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that seen holds only what this one call reached.
    seen.clear();
    const auto outcome = route(router, c.key, "{}", c.caller);
    if (c.reaches) {
      EXPECT_TRUE(outcome.ok) << c.key << ": " << text(outcome);
      // substr(7) drops "plugin:", so "plugin:window|set_size" becomes "window|set_size", the
      // entry that RecordingService writes.
      EXPECT_EQ(seen, std::vector<std::string>{std::string(c.key).substr(7)}) << c.key;
    } else {
      EXPECT_FALSE(outcome.ok) << c.key;
      // A refusal must come from the gate with this exact message, before any service sees the
      // call.
      EXPECT_EQ(text(outcome), "Command " + std::string(c.key) + " not allowed by ACL");
      EXPECT_TRUE(seen.empty()) << c.key;
    }
  }
}

TEST(ServicesBehindTheGate, TheRealServicesAnswerGrantedCalls) {
  int exit_code = -1;
  bool restarted = false;
  std::vector<std::unique_ptr<Service>> services;
  // Uses the real url_allowed, so the fetch cases below are judged against the scope of the access
  // tables.
  services.push_back(std::make_unique<HttpService>(
      [](const std::vector<Scope>& scopes, const std::string& url) { return url_allowed(scopes, url); }));
  // The callbacks only record what happened, so exit and restart leave the test process running.
  services.push_back(std::make_unique<ProcessService>([&](int code) { exit_code = code; },
                                                      [&] { restarted = true; }));
  services.push_back(std::make_unique<DialogService>());
  services.push_back(std::make_unique<AppService>(AppService::Facts{"Quillora", "2.7.1", "com.example.q", "1.0.0"}));
  // The tray only has a placeholder, which answers its commands with the "not available on this
  // platform" error checked below.
  services.push_back(gtk::placeholder_service("tray"));
  const gtk::Router router(app::make_authority(), std::move(services), nullptr);

  struct Case {
    const char* key;
    const char* args;
    bool ok;
    const char* answer;
  };
  const Case cases[] = {
      {"plugin:app|name", "{}", true, "Quillora"},
      {"plugin:app|version", "{}", true, "2.7.1"},
      {"plugin:app|identifier", "{}", true, "com.example.q"},
      // The tables' scope admits HTTPS on the job service only.
      {"plugin:http|fetch",
       R"({"clientConfig":{"method":"GET","url":"https://api.halvercomb.example/v1","headers":[],"data":null}})", false,
       "url not allowed on the configured scope: https://api.halvercomb.example/v1"},
      {"plugin:http|fetch",
       R"({"clientConfig":{"method":"GET","url":"http://api.jobs.example/v1","headers":[],"data":null}})", false,
       "url not allowed on the configured scope: http://api.jobs.example/v1"},
      {"plugin:process|exit", R"({"code":"3"})", false, "invalid args `code` for command `exit`: expected an i32"},
      {"plugin:tray|new", "{}", false, "The service command plugin:tray|new is not available on this platform."},
  };
  for (const auto& c : cases) {
    const auto outcome = route(router, c.key, c.args);
    EXPECT_EQ(outcome.ok, c.ok) << c.key;
    EXPECT_EQ(text(outcome), c.answer) << c.key;
  }

  // An HTTPS address under jobs.example lies inside the tables' scope, so this fetch is granted,
  // unlike the two addresses above.
  const auto granted = route(router, "plugin:http|fetch",
                             R"({"clientConfig":{"method":"GET","url":"https://x.jobs.example/a","headers":[],"data":null}})");
  EXPECT_TRUE(granted.ok) << text(granted);

  // Still -1 shows that the exit call with a string code was rejected before it reached the
  // callback.
  EXPECT_EQ(exit_code, -1);
  EXPECT_TRUE(route(router, "plugin:process|exit", R"({"code":3})").ok);
  EXPECT_EQ(exit_code, 3);
  EXPECT_TRUE(route(router, "plugin:process|restart").ok);
  EXPECT_TRUE(restarted);
}

TEST(EventService, EventsReachTheListenersOfTheirNameUntilTheyStopListening) {
  auto view = std::make_shared<testing::FakeWebView>();
  std::vector<std::unique_ptr<Service>> services;
  // Kept as a shared_ptr so the test can emit events directly while the router also holds the
  // service through shared_service.
  auto events = std::make_shared<EventService>("main");
  services.push_back(gtk::shared_service(events));
  const gtk::Router router(app::make_authority(), std::move(services), nullptr);

  const auto first = route(router, "plugin:event|listen", R"({"event":"window-resized","handler":"__CHANNEL__:1"})",
                           kPage, view);
  const auto second = route(router, "plugin:event|listen", R"({"event":"scan-done","handler":"__CHANNEL__:2"})",
                            kPage, view);
  ASSERT_TRUE(first.ok && second.ok);
  // The ids must differ, because unlisten names a listener by the id that listen returned.
  EXPECT_NE(first.value, second.value);

  // Events come from three places: the shell's own emit (960x640), a page emit (7), and emit_to
  // "main" (8). Payload 9 goes to "other", so it must not arrive; the two messages on channel 2
  // confirm this.
  events->emit(kWindowResized, boost::json::object{{"width", 960}, {"height", 640}});
  EXPECT_TRUE(route(router, "plugin:event|emit", R"({"event":"scan-done","payload":7})", kPage, view).ok);
  EXPECT_TRUE(route(router, "plugin:event|emit_to", R"({"target":"main","event":"scan-done","payload":8})", kPage,
                    view).ok);
  EXPECT_TRUE(route(router, "plugin:event|emit_to", R"({"target":"other","event":"scan-done","payload":9})", kPage,
                    view).ok);
  const auto unlisten = "{\"event\":\"window-resized\",\"eventId\":" + boost::json::serialize(first.value) + "}";
  EXPECT_TRUE(route(router, "plugin:event|unlisten", unlisten, kPage, view).ok);
  // This emit comes after unlisten, so channel 1 must still hold only the 960x640 message.
  events->emit(kWindowResized, boost::json::object{{"width", 1100}, {"height", 720}});

  EXPECT_EQ(view->recorded("__CHANNEL__:1")->messages(),
            (std::vector<boost::json::value>{boost::json::parse(
                R"({"event":"window-resized","id":)" + boost::json::serialize(first.value) +
                R"(,"payload":{"width":960,"height":640}})")}));
  const auto scans = view->recorded("__CHANNEL__:2")->messages();
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_EQ(scans[0].at("payload"), 7);
  EXPECT_EQ(scans[1].at("payload"), 8);

  // A listener whose page has gone is dropped at the next event.
  view->recorded("__CHANNEL__:2")->close();
  events->emit("scan-done", 10);
  events->emit("scan-done", 11);
  // Three messages: 7, 8 and the first event after the close, at which the listener is dropped, so
  // 11 adds nothing.
  EXPECT_EQ(view->recorded("__CHANNEL__:2")->messages().size(), 3u);

  // An event name containing a space is rejected.
  const auto bad = route(router, "plugin:event|emit", R"({"event":"has space"})", kPage, view);
  EXPECT_FALSE(bad.ok);
  // A listen call without a handler has no channel to deliver to, so it is refused with this
  // message.
  const auto no_channel = route(router, "plugin:event|listen", R"({"event":"x"})", kPage, view);
  EXPECT_EQ(text(no_channel), "The listener needs a channel to receive its events.");
}

}  // namespace
}  // namespace quillora::shell
