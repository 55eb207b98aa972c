#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "services/signing.hpp"
#include "services/test_server.hpp"
#include "shell/services/http_client.hpp"
#include "shell/services/minisign.hpp"
#include "shell/services/semver.hpp"
#include "shell/services/updater.hpp"

namespace quillora::shell {
namespace {

TEST(SemVer, OrdersByPrecedence) {
  const char* ascending[] = {"0.0.9", "0.0.41", "0.1.0", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_LT(*a, *b) << ascending[i] << " < " << ascending[i + 1];
  }
  EXPECT_EQ(*parse_semver("1.2.3+build.5"), *parse_semver("1.2.3"));
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "v1.2.3"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(Minisign, VerifiesBothAlgorithmsAndRefusesTampering) {
  testing::TestSigner signer, stranger;
  auto key = minisign::parse_public_key(signer.public_key());
  ASSERT_TRUE(key) << key.error();
  const std::string data = "the new executable";
  EXPECT_TRUE(minisign::verify(*key, signer.sign(data, "ED"), data));
  EXPECT_TRUE(minisign::verify(*key, signer.sign(data, "Ed"), data));
  EXPECT_FALSE(minisign::verify(*key, signer.sign(data), data + "!"));
  EXPECT_FALSE(minisign::verify(*key, stranger.sign(data), data));
  EXPECT_FALSE(minisign::verify(*key, "", data));
  // A trusted comment changed after signing breaks the global signature.
  auto text = *base64::decode(signer.sign(data));
  text.replace(text.find("timestamp:1"), 11, "timestamp:2");
  EXPECT_FALSE(minisign::verify(*key, base64::encode(text), data));
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.ready()) GTEST_SKIP() << "no local HTTPS server (python3 and openssl are needed)";
    options.ca_file = server.ca_file();
    options.refuse = [this](const std::string& url) -> std::optional<std::string> {
      if (url.rfind("https://127.0.0.1:" + std::to_string(server.port()) + "/", 0) == 0) return std::nullopt;
      return "url not allowed on the configured scope: " + url;
    };
  }
  testing::HttpsTestServer server;
  HttpOptions options;
};

TEST_F(HttpClientTest, StreamsTheBodyInChunks) {
  std::vector<std::string> chunks;
  std::optional<HttpResponseHead> head_seen;
  HttpHandlers handlers;
  handlers.on_head = [&](const HttpResponseHead& head) {
    EXPECT_TRUE(chunks.empty());  // the head comes before the body
    head_seen = head;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    chunks.emplace_back(chunk);
    return true;
  };
  std::atomic<bool> cancelled{false};
  HttpRequest request;
  request.url = server.url("/chunks?n=4");
  auto head = perform(request, options, handlers, cancelled);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);
  ASSERT_TRUE(head_seen);
  std::string body;
  for (const auto& c : chunks) body += c;
  EXPECT_EQ(body, std::string(1000, 'A') + std::string(1000, 'B') + std::string(1000, 'C') + std::string(1000, 'D'));
  EXPECT_GE(chunks.size(), 2u);
}

TEST_F(HttpClientTest, ACancelledRequestStops) {
  std::atomic<bool> cancelled{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancelled = true;
  });
  HttpRequest request;
  request.url = server.url("/slow");
  const auto start = std::chrono::steady_clock::now();
  auto head = perform(request, options, {}, cancelled);
  canceller.join();
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error(), "The request was cancelled.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(HttpClientTest, RedirectTargetsAreCheckedBeforeTheyAreAsked) {
  {
    std::ofstream(server.root() / "inside.txt") << "inside";
  }
  auto inside = fetch_whole(server.url("/redirect?to=/inside.txt"), options);
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(inside->body, "inside");
  EXPECT_EQ(inside->head.url, server.url("/inside.txt"));

  auto outside = fetch_whole(server.url("/redirect?to=https://evil.example/x"), options);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "url not allowed on the configured scope: https://evil.example/x");

  auto plain = fetch_whole("http://127.0.0.1:" + std::to_string(server.port()) + "/inside.txt", options);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "url not allowed on the configured scope: http://127.0.0.1:" +
                               std::to_string(server.port()) + "/inside.txt");
}

class UpdaterTest : public HttpClientTest {
 protected:
  void SetUp() override {
    HttpClientTest::SetUp();
    if (IsSkipped()) return;
    install = server.root().parent_path() / "install";
    std::filesystem::create_directories(install);
    std::ofstream(install / "quillora") << "old executable";
  }
  void publish(const std::string& version, const std::string& artefact, const std::string& signature) {
    std::ofstream(server.root() / "quillora.bin") << artefact;
    std::ofstream(server.root() / "latest.json")
        << R"({"version":")" << version << R"(","notes":"n","pub_date":"2026-12-01T00:00:00Z","platforms":{"linux-x86_64":{"url":")"
        << server.url("/quillora.bin") << R"(","signature":")" << signature << R"("}}})";
  }
  Updater updater() const {
    return Updater({{server.url("/latest.json")}, signer.public_key()}, "0.0.41", install / "quillora", options);
  }
  std::string installed() const {
    std::ifstream in(install / "quillora");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  testing::TestSigner signer;
  std::filesystem::path install;
};

TEST_F(UpdaterTest, AnOlderOrEqualVersionIsNoUpdate) {
  for (const char* version : {"0.0.40", "0.0.41", "0.0.41-beta.1"}) {
    publish(version, "x", signer.sign("x"));
    auto found = updater().check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->has_value()) << version;
  }
}

TEST_F(UpdaterTest, ANewerSignedVersionIsDownloadedCheckedAndInstalled) {
  publish("0.0.42", "new executable", signer.sign("new executable"));
  auto found = updater().check();
  ASSERT_TRUE(found && found->has_value());
  std::uint64_t progress = 0;
  auto bytes = updater().download(**found, [&](std::uint64_t received, std::uint64_t) { progress = received; });
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(progress, std::string("new executable").size());
  ASSERT_TRUE(updater().install(**found, *bytes));
  EXPECT_EQ(installed(), "new executable");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install), {}), 1);  // nothing staged is left
}

TEST_F(UpdaterTest, ATamperedArtefactOrSignatureChangesNothing) {
  testing::TestSigner stranger;
  const struct {
    std::string artefact, signature;
  } cases[] = {
      {"tampered executable", signer.sign("new executable")},
      {"new executable", stranger.sign("new executable")},
      {"new executable", ""},
  };
  for (const auto& c : cases) {
    publish("0.0.42", c.artefact, c.signature);
    auto found = updater().check();
    ASSERT_TRUE(found && found->has_value());
    auto bytes = updater().download(**found);
    EXPECT_FALSE(bytes);
    EXPECT_FALSE(updater().install(**found, c.artefact));
    EXPECT_EQ(installed(), "old executable");
  }
}

}  // namespace
}  // namespace quillora::shell

#include "shell/services/basic_services.hpp"
#include "support/calls.hpp"

namespace quillora::shell {
namespace {

testing::Outcome call_service(Service& service, const std::string& command, boost::json::object args,
                              std::shared_ptr<WebView> webview = nullptr) {
  auto resolver = std::make_shared<testing::RecordingResolver>();
  auto future = resolver->future();
  EXPECT_TRUE(service.handle(ServiceCall{command, std::move(args), {}, std::move(webview), resolver}));
  return future.get();
}

TEST_F(UpdaterTest, TheServiceChecksDownloadsWithProgressAndInstalls) {
  publish("0.0.42", "new executable", signer.sign("new executable"));
  UpdaterService service(std::make_shared<Updater>(updater()));
  auto webview = std::make_shared<testing::FakeWebView>();
  EXPECT_FALSE(call_service(service, "install", {}).ok);  // nothing checked yet
  auto checked = call_service(service, "check", {});
  ASSERT_TRUE(checked.ok) << testing::text(checked.value);
  EXPECT_EQ(testing::text(checked.value),
            R"({"version":"0.0.42","currentVersion":"0.0.41","notes":"n","date":"2026-12-01T00:00:00Z"})");
  auto done = call_service(service, "download_and_install", {{"onEvent", "progress"}}, webview);
  ASSERT_TRUE(done.ok) << testing::text(done.value);
  auto events = webview->recorded("progress")->messages();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().at("kind"), "started");
  EXPECT_EQ(events.back().at("kind"), "finished");
  EXPECT_EQ(installed(), "new executable");
}

TEST(ProcessService, ExitAndRestartGoThroughTheShell) {
  std::optional<int> exited;
  bool restarted = false;
  ProcessService service([&](int code) { exited = code; }, [&] { restarted = true; });
  EXPECT_TRUE(call_service(service, "exit", {{"code", 3}}).ok);
  EXPECT_EQ(exited, 3);
  EXPECT_FALSE(call_service(service, "exit", {{"code", "3"}}).ok);
  EXPECT_TRUE(call_service(service, "restart", {}).ok);
  EXPECT_TRUE(restarted);
}

}  // namespace
}  // namespace quillora::shell
