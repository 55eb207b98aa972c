#include "shell/services/http_service.hpp"

#include <gtest/gtest.h>

#include "services/test_server.hpp"
#include "shell/base64.hpp"
#include "support/calls.hpp"

namespace quillora::shell {
namespace {

using testing::Outcome;
using testing::RecordingResolver;

class HttpServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.ready()) GTEST_SKIP() << "no local HTTPS server (python3 and openssl are needed)";
    HttpOptions base;
    base.ca_file = server.ca_file();
    // The test's scope admits the local server: its address is the one allow entry.
    service = std::make_unique<HttpService>(
        [](const std::vector<Scope>& scopes, const std::string& url) {
          for (const auto& scope : scopes)
            for (const auto& allow : scope.allow)
              if (url.rfind(allow, 0) == 0) return true;
          return false;
        },
        base);
    scopes = {Scope{{server.url("/")}, {}}};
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

  testing::HttpsTestServer server;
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

TEST_F(HttpServiceTest, ACancelledRequestIsForgotten) {
  auto rid = call("fetch", fetch_args(server.url("/slow")));
  ASSERT_TRUE(rid.ok);
  auto head = call("fetch_send", {{"rid", rid.value}});
  ASSERT_TRUE(head.ok);
  EXPECT_TRUE(call("fetch_cancel", {{"rid", rid.value}}).ok);
  EXPECT_FALSE(call("fetch_read_body", {{"rid", rid.value}}).ok);
}

}  // namespace
}  // namespace quillora::shell
