#include "shell/gtk/router.hpp"

#include <gtest/gtest.h>

#include "support/calls.hpp"

namespace quillora::shell::gtk {
namespace {

using testing::Outcome;
using testing::RecordingResolver;

// Grants every call of one key to any caller.
class GrantingGate final : public Gate {
 public:
  explicit GrantingGate(std::string key) : key_(std::move(key)) {}
  Result<std::vector<Scope>> decide(std::string_view name, const Caller&) const override {
    if (name == key_) return std::vector<Scope>{Scope{{"https://api.jobs.example/*"}, {}}};
    return fail("Command " + std::string(name) + " not allowed by ACL");
  }

 private:
  std::string key_;
};

// A service that records what reached it.
class RecordingService final : public Service {
 public:
  std::string_view name() const override { return "http"; }
  bool handle(ServiceCall call) override {
    seen = call.command;
    scope_count = call.scopes.size();
    call.resolver->resolve(true);
    return true;
  }
  std::string seen;
  std::size_t scope_count = 0;
};

struct Routed {
  Outcome outcome;
  std::vector<std::string> handled;  // names that reached the command handler
};

Routed route(const Router& router, std::vector<std::string>& handled, const std::string& name, bool local) {
  handled.clear();
  auto call = testing::make_call(name, "{}");
  auto future = std::static_pointer_cast<RecordingResolver>(call.resolver)->future();
  router.route(std::move(call), Caller{local, "main", "main"});
  return Routed{future.get(), handled};
}

Router application_router(std::shared_ptr<const Gate> gate, std::vector<std::string>& handled) {
  std::vector<std::unique_ptr<Service>> services;
  for (const char* name : {"http", "updater", "process", "dialog"}) services.push_back(placeholder_service(name));
  return Router(std::move(gate), std::move(services), [&handled](Call call) {
    handled.push_back(call.command);
    if (call.command != "greet") return false;
    call.resolver->resolve("hello");
    return true;
  });
}

TEST(GtkRouter, WithoutTablesOnlyTheLocalPageReachesTheApplicationsCommands) {
  std::vector<std::string> handled;
  const auto router = application_router(nullptr, handled);
  struct Case {
    const char* name;
    bool local;
    bool ok;
    const char* answer;
    bool reached_handler;
  };
  const Case cases[] = {
      {"greet", true, true, "hello", true},
      {"greet", false, false, "Command greet not allowed by ACL", false},
      {"scanner_list", false, false, "Command scanner_list not allowed by ACL", false},
      {"no_such", true, false, "Command no_such not found", true},
      {"plugin:dialog|open", true, false, "Command plugin:dialog|open not allowed by ACL", false},
      {"plugin:window|close", true, false, "Command plugin:window|close not allowed by ACL", false},
      {"plugin:http|fetch", false, false, "Command plugin:http|fetch not allowed by ACL", false},
  };
  for (const auto& c : cases) {
    auto routed = route(router, handled, c.name, c.local);
    EXPECT_EQ(routed.outcome.ok, c.ok) << c.name;
    EXPECT_EQ(std::string(routed.outcome.value.as_string()), c.answer) << c.name;
    EXPECT_EQ(routed.handled.size(), c.reached_handler ? 1u : 0u) << c.name;
  }
}

TEST(GtkRouter, GrantedServiceCallsGoToTheServiceOrAnswerThatItIsNotAvailable) {
  std::vector<std::string> handled;
  for (const char* key : {"plugin:updater|check", "plugin:window|close", "plugin:nonsense"}) {
    const auto router = application_router(std::make_shared<GrantingGate>(key), handled);
    auto routed = route(router, handled, key, true);
    EXPECT_FALSE(routed.outcome.ok) << key;
    EXPECT_EQ(std::string(routed.outcome.value.as_string()),
              "The service command " + std::string(key) + " is not available on this platform.");
    EXPECT_TRUE(routed.handled.empty()) << key;
  }

  std::vector<std::unique_ptr<Service>> services;
  auto recording = std::make_unique<RecordingService>();
  auto* service = recording.get();
  services.push_back(placeholder_service("updater"));
  services.push_back(std::move(recording));
  const Router router(std::make_shared<GrantingGate>("plugin:http|fetch"), std::move(services), nullptr);
  auto routed = route(router, handled, "plugin:http|fetch", false);
  EXPECT_TRUE(routed.outcome.ok);
  EXPECT_EQ(service->seen, "fetch");
  EXPECT_EQ(service->scope_count, 1u);
}

TEST(GtkRouter, TheGatesRefusalStopsACallThatTheTablesDoNotGrant) {
  std::vector<std::string> handled;
  const auto router = application_router(std::make_shared<GrantingGate>("plugin:window|close"), handled);
  auto routed = route(router, handled, "greet", true);
  EXPECT_EQ(std::string(routed.outcome.value.as_string()), "Command greet not allowed by ACL");
  EXPECT_TRUE(routed.handled.empty());
}

}  // namespace
}  // namespace quillora::shell::gtk
