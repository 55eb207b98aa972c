#include "shell/services/http_service.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "services/test_server.hpp"
#include "shell/base64.hpp"
#include "shell/scope.hpp"
#include "support/calls.hpp"

namespace quillora::shell {
namespace {

using testing::Outcome;
using testing::RecordingResolver;

class HttpServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.ready()) GTEST_SKIP() << "no local HTTPS server (python3 and openssl are needed)";
    use_limits({});
    scopes = {Scope{{server.url("/")}, {}}};
  }
  void use_limits(PageRequestLimits limits) {
    HttpOptions base;
    base.ca_file = server.ca_file();
    service = std::make_unique<HttpService>(in_scope, base, limits);
  }

  Outcome call(const std::string& command, boost::json::object args) {
    auto resolver = std::make_shared<RecordingResolver>();
    auto future = resolver->future();
    EXPECT_TRUE(service->handle(ServiceCall{command, std::move(args), scopes, nullptr, resolver}));
    return future.get();
  }
  boost::json::object fetch_args(const std::string& url) {
    return {{"clientConfig", boost::json::object{{"method", "GET"}, {"url", url}, {"headers", boost::json::array{}}}}};
  }

  // The path that reached the server for a GET of `url` (answered by its echo), or nothing
  // when the service refused the address.
  std::optional<std::string> arrived(const std::string& url) {
    auto rid = call("fetch", fetch_args(url));
    if (!rid.ok) return std::nullopt;
    auto head = call("fetch_send", {{"rid", rid.value}});
    EXPECT_TRUE(head.ok) << testing::text(head.value);
    std::string body;
    for (int reads = 0; head.ok && reads < 100; ++reads) {
      auto chunk = call("fetch_read_body", {{"rid", rid.value}});
      if (!chunk.ok || chunk.value.at("done").as_bool()) break;
      body += *base64::decode(std::string_view(chunk.value.at("data").as_string()));
    }
    return body;
  }

  testing::HttpsTestServer server;
  // The test's scope admits the local server: its address is the one allow entry.
  HttpService::InScope in_scope = [](const std::vector<Scope>& scopes, const std::string& url) {
    for (const auto& scope : scopes)
      for (const auto& allow : scope.allow)
        if (url.rfind(allow, 0) == 0) return true;
    return false;
  };
  std::unique_ptr<HttpService> service;
  std::vector<Scope> scopes;
};

TEST_F(HttpServiceTest, FetchSendAndReadTheBodyInChunks) {
  auto rid = call("fetch", fetch_args(server.url("/chunks?n=3")));
  ASSERT_TRUE(rid.ok) << testing::text(rid.value);
  auto head = call("fetch_send", {{"rid", rid.value}});
  ASSERT_TRUE(head.ok) << testing::text(head.value);
  EXPECT_EQ(head.value.at("status").as_int64(), 200);
  std::string body;
  for (int reads = 0; reads < 100; ++reads) {
    auto chunk = call("fetch_read_body", {{"rid", rid.value}});
    ASSERT_TRUE(chunk.ok) << testing::text(chunk.value);
    if (chunk.value.at("done").as_bool()) break;
    body += *base64::decode(std::string_view(chunk.value.at("data").as_string()));
  }
  EXPECT_EQ(body, std::string(1000, 'A') + std::string(1000, 'B') + std::string(1000, 'C'));
  EXPECT_FALSE(call("fetch_read_body", {{"rid", rid.value}}).ok);  // the request is gone once read
}

TEST_F(HttpServiceTest, AddressesOutsideTheScopeAreRefused) {
  for (const std::string& url : {std::string("https://api.halvercomb.example/x"), "http://127.0.0.1:" + std::to_string(server.port()) + "/"}) {
    auto refused = call("fetch", fetch_args(url));
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.error(), "url not allowed on the configured scope: " + url);
  }
  auto rid = call("fetch", fetch_args(server.url("/redirect?to=https://evil.example/")));
  ASSERT_TRUE(rid.ok);
  auto head = call("fetch_send", {{"rid", rid.value}});
  ASSERT_FALSE(head.ok);
  EXPECT_EQ(head.error(), "url not allowed on the configured scope: https://evil.example/");
}

// The scope decides on the path that reaches the server. libcurl resolves dot segments before
// it decodes anything and sends the escapes as they are, so an escaped dot segment cannot hide
// where a ".." after it leads. Each address is asked once under an open scope, to see the path
// that arrives, and once under the scope of its case.
TEST_F(HttpServiceTest, TheScopeDecidesOnThePathThatReachesTheServer) {
  in_scope = [](const std::vector<Scope>& scopes, const std::string& url) { return url_allowed(scopes, url); };
  use_limits({});
  const std::vector<Scope> open{Scope{{server.url("/*")}, {}}};
  const std::vector<Scope> deny_private{Scope{{server.url("/*")}, {server.url("/private/*")}}};
  const std::vector<Scope> allow_public{Scope{{server.url("/public/*")}, {}}};
  struct Case {
    const std::vector<Scope>* scopes;
    const char* path;
    const char* arrives;
    bool allowed;
  };
  const Case cases[] = {
      {&deny_private, "/private/%2e%2e/../secret", "/private/secret", false},
      {&deny_private, "/private/.%2e/../secret", "/private/secret", false},
      {&deny_private, "/private/%2e/../secret", "/private/secret", false},
      {&deny_private, "/private/%2E%2E/../secret", "/private/secret", false},
      {&deny_private, "/private/a/%2e%2e/%2e%2e/../../secret", "/private/a/secret", false},
      {&deny_private, "/private/%2e%2e/secret", "/private/%2e%2e/secret", false},
      {&deny_private, "/public/%2e%2e/../secret", "/public/secret", true},
      {&deny_private, "/private/../secret", "/secret", true},
      {&allow_public, "/x/%2e%2e/../public/y", "/x/public/y", false},
      {&allow_public, "/x/.%2e/../public/y", "/x/public/y", false},
      {&allow_public, "/x/%2e/../public/y", "/x/public/y", false},
      {&allow_public, "/x/%2E%2E/../public/y", "/x/public/y", false},
      {&allow_public, "/x/y/%2e%2e/%2e%2e/../../public/z", "/x/y/public/z", false},
      {&allow_public, "/x/../public/y", "/public/y", true},
      {&allow_public, "/public/a/%2e%2e/b", "/public/a/%2e%2e/b", true},
  };
  for (const auto& c : cases) {
    const auto url = server.url(std::string(c.path) + "?echo");
    scopes = open;
    EXPECT_EQ(arrived(url), c.arrives) << c.path;
    scopes = *c.scopes;
    const auto under_the_scope = arrived(url);
    EXPECT_EQ(under_the_scope.has_value(), c.allowed) << c.path;
    if (under_the_scope) {
      EXPECT_EQ(*under_the_scope, c.arrives) << c.path;
    }
  }
}

TEST_F(HttpServiceTest, ACancelledRequestIsForgotten) {
  auto rid = call("fetch", fetch_args(server.url("/slow")));
  ASSERT_TRUE(rid.ok);
  auto head = call("fetch_send", {{"rid", rid.value}});
  ASSERT_TRUE(head.ok);
  EXPECT_TRUE(call("fetch_cancel", {{"rid", rid.value}}).ok);
  EXPECT_FALSE(call("fetch_read_body", {{"rid", rid.value}}).ok);
}

TEST_F(HttpServiceTest, ASilentServerEndsTheRequestAfterTheStallLimit) {
  use_limits({std::chrono::seconds(1), kMaxQueuedBody});
  auto rid = call("fetch", fetch_args(server.url("/silent")));
  ASSERT_TRUE(rid.ok);
  auto head = call("fetch_send", {{"rid", rid.value}});
  ASSERT_FALSE(head.ok);
  EXPECT_EQ(head.error(), kNoAnswerInTime);
}

// A page that doesn't read holds no more than the read-ahead: the transfer waits for room,
// and when the page takes nothing for the stall limit, the body ends with a failure, never as
// if it were complete.
TEST_F(HttpServiceTest, ABodyWaitsForThePageAndEndsWhenThePageStopsReading) {
  constexpr std::size_t kReadAhead = 64 * 1024;
  constexpr std::size_t kLargestChunk = 16 * 1024;  // what libcurl hands over at once
  {
    std::ofstream(server.root() / "big.bin") << std::string(4 << 20, 'b');
  }
  use_limits({std::chrono::seconds(2), kReadAhead});
  auto rid = call("fetch", fetch_args(server.url("/chunked/big.bin")));
  ASSERT_TRUE(rid.ok);
  auto head = call("fetch_send", {{"rid", rid.value}});
  ASSERT_TRUE(head.ok) << testing::text(head.value);
  std::this_thread::sleep_for(std::chrono::seconds(6));  // the page reads nothing for longer than that

  std::size_t received = 0;
  Outcome last;
  for (int reads = 0; reads < 1000; ++reads) {
    last = call("fetch_read_body", {{"rid", rid.value}});
    if (!last.ok || last.value.at("done").as_bool()) break;
    received += base64::decode(std::string_view(last.value.at("data").as_string()))->size();
  }
  ASSERT_FALSE(last.ok);
  EXPECT_EQ(last.error(), kPageStoppedReading);
  EXPECT_LE(received, kReadAhead + kLargestChunk);
}

}  // namespace
}  // namespace quillora::shell
