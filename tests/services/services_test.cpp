/*
 * Exercises the shell's update path end to end: semantic version ordering, minisign verification
 * against keys made by TestSigner, an HTTPS client run against a local test server, and the
 * Updater, UpdaterService and ProcessService built on them. HttpClientTest starts one server per
 * test and limits requests to its loopback origin through options.refuse, which the tests show is
 * applied both to the first URL and to redirect targets. UpdaterTest adds an install folder
 * holding an old executable and a publish step that writes an artefact and an unsigned manifest
 * into the server root. Update tests go check, then download, then install, and after each refusal
 * confirm the install folder is unchanged.
 */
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
  // Pre-releases sort below their release, numeric identifiers compare as numbers (beta.2 before
  // beta.11), and a numeric identifier sorts below an alphanumeric one (alpha.1 before
  // alpha.beta).
  const char* ascending[] = {"0.0.9", "0.0.10", "0.1.0", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_LT(*a, *b) << ascending[i] << " < " << ascending[i + 1];
  }
  // Build metadata after '+' takes no part in precedence.
  EXPECT_EQ(*parse_semver("1.2.3+build.5"), *parse_semver("1.2.3"));
  // Refused: empty text, too few or too many parts, a leading zero, a non-numeric part, an empty
  // pre-release and a leading 'v'.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "v1.2.3"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(Minisign, VerifiesBothAlgorithmsAndRefusesTampering) {
  testing::TestSigner signer, stranger;
  auto key = minisign::parse_public_key(signer.public_key());
  ASSERT_TRUE(key) << key.error();
  const std::string data = "the new executable";
  // On success verify answers the signature's trusted comment, so callers can read what was signed
  // alongside the data.
  auto comment = minisign::verify(*key, signer.sign(data, "ED"), data);
  ASSERT_TRUE(comment) << comment.error();
  EXPECT_EQ(*comment, "timestamp:1 file:quillora");  // what the key's owner vouched for
  EXPECT_TRUE(minisign::verify(*key, signer.sign(data, "Ed"), data));
  // sign defaults to the prehashed "ED" algorithm; one appended byte is enough to fail.
  EXPECT_FALSE(minisign::verify(*key, signer.sign(data), data + "!"));
  EXPECT_FALSE(minisign::verify(*key, stranger.sign(data), data));
  EXPECT_FALSE(minisign::verify(*key, "", data));
  // A trusted comment changed after signing breaks the global signature.
  auto text = *base64::decode(signer.sign(data));
  text.replace(text.find("timestamp:1"), 11, "timestamp:2");
  EXPECT_FALSE(minisign::verify(*key, base64::encode(text), data));
}

// A 1 << 20 byte (1 MiB) cap, far above any body these tests read, so only the behaviour under
// test can end a fetch.
const BodyCap kAnyBody{1 << 20, "too large"};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server needs python3 and openssl; without them every test built on this fixture is
    // skipped rather than failed.
    if (!server.ready()) GTEST_SKIP() << "no local HTTPS server (python3 and openssl are needed)";
    options.ca_file = server.ca_file();
    options.refuse = [this](const std::string& url) -> std::optional<std::string> {
      // rfind with position 0 is a prefix test: only URLs starting with this server's https
      // loopback origin pass, so another host or plain http on the same port gets the refusal
      // text.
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
    // on_head must be called before any on_chunk call.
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
  // The body is four runs of 1000 bytes; asking for at least two on_chunk calls shows the body is
  // handed over as it arrives, not as one buffer.
  EXPECT_EQ(body, std::string(1000, 'A') + std::string(1000, 'B') + std::string(1000, 'C') + std::string(1000, 'D'));
  EXPECT_GE(chunks.size(), 2u);
}

TEST_F(HttpClientTest, ACancelledRequestStops) {
  std::atomic<bool> cancelled{false};
  std::thread canceller([&] {
    // The flag is set from another thread while perform is waiting on the slow endpoint.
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
  // The 30 s bound only shows that cancelling ended the request instead of the slow endpoint
  // running its course.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(HttpClientTest, RedirectTargetsAreCheckedBeforeTheyAreAsked) {
  {
    std::ofstream(server.root() / "inside.txt") << "inside";
  }
  for (const char* redirect : {"/redirect?to=/inside.txt", "/redirect?to=/inside.txt&body=endless"}) {
    // With body=endless the redirect response never finishes, so this fetch succeeds only if the
    // client follows the Location without reading that body.
    auto inside = fetch_whole(server.url(redirect), options, kAnyBody);  // a redirect's body is never read
    ASSERT_TRUE(inside) << inside.error();
    EXPECT_EQ(inside->body, "inside");
    // head.url reports the final URL after the redirect, not the one asked for.
    EXPECT_EQ(inside->head.url, server.url("/inside.txt"));
  }

  // The redirect target is checked by options.refuse before any connection to it, and its refusal
  // text is passed through unchanged.
  auto outside = fetch_whole(server.url("/redirect?to=https://evil.example/x"), options, kAnyBody);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "url not allowed on the configured scope: https://evil.example/x");

  // The same host and port over plain http is outside the scope too.
  auto plain = fetch_whole("http://127.0.0.1:" + std::to_string(server.port()) + "/inside.txt", options, kAnyBody);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "url not allowed on the configured scope: http://127.0.0.1:" +
                               std::to_string(server.port()) + "/inside.txt");
}

TEST_F(HttpClientTest, APeerThatFallsSilentRunsOutOfTime) {
  // The first two cases leave total_limit empty and rely on a 1 s stall limit, once before and
  // once after the head; the third keeps the normal stall limit so only the 500 ms total limit can
  // end it.
  const struct {
    const char* path;
    std::chrono::seconds stall;
    std::chrono::milliseconds total;
  } cases[] = {
      {"/silent", std::chrono::seconds(1), {}},                   // no head at all
      {"/stall", std::chrono::seconds(1), {}},                    // a head, then nothing
      {"/silent", kStallLimit, std::chrono::milliseconds(500)},  // the whole exchange
  };
  for (const auto& c : cases) {
    HttpOptions limited = options;
    limited.stall_limit = c.stall;
    limited.total_limit = c.total;
    std::atomic<bool> cancelled{false};
    HttpRequest request;
    request.url = server.url(c.path);
    auto head = perform(request, limited, {}, cancelled);
    ASSERT_FALSE(head) << c.path;
    // Each way of running out of time reports the same kNoAnswerInTime text.
    EXPECT_EQ(head.error(), kNoAnswerInTime) << c.path;
  }
}

TEST_F(HttpClientTest, AHandlerThatThrowsEndsOnlyItsRequest) {
  {
    std::ofstream(server.root() / "small.txt") << "small";
  }
  const auto throws = [] { throw std::runtime_error("handler failed"); };
  // Three handler sets, each with exactly one handler that throws, so each stage of a response is
  // covered separately.
  HttpHandlers on_head, on_chunk, on_progress;
  on_head.on_head = [&](const HttpResponseHead&) { throws(); };
  on_chunk.on_chunk = [&](std::string_view) -> bool { throws(); return true; };
  on_progress.on_progress = [&](std::uint64_t, std::uint64_t) { throws(); };
  for (const auto* handlers : {&on_head, &on_chunk, &on_progress}) {
    std::atomic<bool> cancelled{false};
    HttpRequest request;
    request.url = server.url("/chunks?n=2");
    auto head = perform(request, options, *handlers, cancelled);
    ASSERT_FALSE(head);
    // An exception from a handler does not escape perform; it becomes the kAnswerNotHandled error.
    EXPECT_EQ(head.error(), kAnswerNotHandled);
  }
  auto after = fetch_whole(server.url("/small.txt"), options, kAnyBody);  // the client still works
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->body, "small");
}

class UpdaterTest : public HttpClientTest {
 protected:
  void SetUp() override {
    HttpClientTest::SetUp();
    // When the base SetUp skipped, the server has no port and the install folder must not be made.
    if (IsSkipped()) return;
    // The install folder sits beside the server root inside the server's temporary folder, so the
    // server's destructor removes it too.
    install = server.root().parent_path() / "install";
    std::filesystem::create_directories(install);
    std::ofstream(install / "quillora") << "old executable";
  }
  void publish(const std::string& version, const std::string& artefact, const std::string& signature,
               const std::string& notes = "n", const std::string& artefact_path = "/quillora.bin") {
    std::ofstream(server.root() / "quillora.bin") << artefact;
    std::ofstream(server.root() / "latest.json")
        << R"({"version":")" << version << R"(","notes":")" << notes
        << R"(","pub_date":"2026-12-01T00:00:00Z","platforms":{"linux-x86_64":{"url":")" << server.url(artefact_path)
        << R"(","signature":")" << signature << R"("}}})";
  }
  Updater updater(const std::string& manifest_path = "/latest.json", UpdaterLimits limits = {}) const {
    // Each call builds a fresh Updater running version 2.7.1; check, download and install share
    // only the Update value passed between them.
    return Updater({{server.url(manifest_path)}, signer.public_key()}, "2.7.1", install / "quillora", options, limits);
  }
  // Nothing but the old executable is in the install folder.
  void expect_untouched() const {
    EXPECT_EQ(installed(), "old executable");
    // A count of exactly one entry shows no staged or backup file was left next to the executable.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install), {}), 1);
  }
  std::string installed() const {
    std::ifstream in(install / "quillora");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  testing::TestSigner signer;
  std::filesystem::path install;
};

TEST_F(UpdaterTest, AnOlderOrEqualVersionIsNoUpdate) {
  // 2.7.1-beta.1 is a pre-release of the running 2.7.1 and so ranks below it; check answers
  // success with an empty optional.
  for (const char* version : {"2.7.0", "2.7.1", "2.7.1-beta.1"}) {
    publish(version, "x", signer.release("x", version));
    auto found = updater().check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->has_value()) << version;
  }
}

TEST_F(UpdaterTest, ANewerSignedVersionIsDownloadedCheckedAndInstalled) {
  publish("2.7.2", "new executable", signer.release("new executable", "2.7.2"));
  auto found = updater().check();
  ASSERT_TRUE(found && found->has_value());
  std::uint64_t progress = 0;
  // The progress callback gets the bytes received so far; its last value must equal the 14-byte
  // artefact.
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
      {"tampered executable", signer.release("new executable", "2.7.2")},
      {"new executable", stranger.release("new executable", "2.7.2")},
      {"new executable", ""},
  };
  for (const auto& c : cases) {
    publish("2.7.2", c.artefact, c.signature);
    auto found = updater().check();
    ASSERT_TRUE(found && found->has_value());
    auto bytes = updater().download(**found);
    EXPECT_FALSE(bytes);
    // install is given the artefact bytes directly, so it must verify them itself rather than rely
    // on download having done so.
    EXPECT_FALSE(updater().install(**found, c.artefact));
    expect_untouched();
  }
}

// The manifest is not signed: only a signature whose trusted comment names the manifest's
// version, newer than the running one, lets an artefact in.
TEST_F(UpdaterTest, OnlyTheSignedVersionIsInstalled) {
  const std::string artefact = "some executable";
  const struct {
    const char* manifest_version;
    std::string signature;
    const char* refusal;
  } cases[] = {
      {"2.7.2", signer.release(artefact, "2.7.0"),
       "The update's signature is for version 2.7.0, not 2.7.2, so it wasn't installed."},
      {"2.7.3", signer.release(artefact, "2.7.2"),
       "The update's signature is for version 2.7.2, not 2.7.3, so it wasn't installed."},
      {"2.7.2", signer.sign(artefact, "ED", "timestamp:1\tfile:quillora"),
       "The update's signature names no version, so it wasn't installed."},
      {"2.7.2", signer.sign(artefact, "ED", "version:2.7.2 version:2.7.0"),
       "The update's signature names no version, so it wasn't installed."},
  };
  for (const auto& c : cases) {
    publish(c.manifest_version, artefact, c.signature);
    auto found = updater().check();
    ASSERT_TRUE(found && found->has_value()) << c.manifest_version;
    auto bytes = updater().download(**found);
    ASSERT_FALSE(bytes) << c.refusal;
    EXPECT_EQ(bytes.error(), c.refusal);
    auto installed_anyway = updater().install(**found, artefact);
    ASSERT_FALSE(installed_anyway);
    EXPECT_EQ(installed_anyway.error(), c.refusal);
    expect_untouched();
  }

  // A signed build of the running version itself is no update either.
  const Update same{"2.7.1", "2.7.1", "", "", server.url("/quillora.bin"), signer.release(artefact, "2.7.1")};
  auto refused = updater().install(same, artefact);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The signed update 2.7.1 isn't newer than the running 2.7.1, so it wasn't installed.");
  expect_untouched();
}

// A check or download against a peer that never answers or sends without end ends by its limits.
TEST_F(UpdaterTest, APeerThatNeverAnswersOrSendsTooMuchIsRefused) {
  // 2 s to fetch the manifest, at most 4096 bytes of it, 1 s of silence during a download and at
  // most 8192 downloaded bytes.
  UpdaterLimits small;
  small.manifest_time = std::chrono::milliseconds(2000);
  small.manifest_bytes = 4096;
  small.download_stall = std::chrono::seconds(1);
  small.download_bytes = 8192;
  // 64 KiB of notes or artefact is sixteen and eight times over the byte limits, sent once with a
  // known length and once chunked.
  const std::string long_notes(64 * 1024, 'n');
  const std::string big_artefact(64 * 1024, 'x');

  const struct {
    const char* manifest_path;
    std::string notes;
    const char* refusal;
  } checks[] = {
      {"/silent", "n", kNoAnswerInTime},
      {"/latest.json", long_notes, "The update manifest is larger than 4 KiB, so it wasn't read."},
      {"/chunked/latest.json", long_notes, "The update manifest is larger than 4 KiB, so it wasn't read."},
  };
  for (const auto& c : checks) {
    publish("2.7.2", "x", signer.release("x", "2.7.2"), c.notes);
    auto found = updater(c.manifest_path, small).check();
    ASSERT_FALSE(found) << c.manifest_path;
    EXPECT_EQ(found.error(), c.refusal) << c.manifest_path;
  }

  const struct {
    const char* artefact_path;
    const char* refusal;
  } downloads[] = {
      {"/stall", kNoAnswerInTime},
      {"/quillora.bin", "The update download is larger than 8 KiB, so it wasn't installed."},
      {"/chunked/quillora.bin", "The update download is larger than 8 KiB, so it wasn't installed."},
  };
  for (const auto& c : downloads) {
    publish("2.7.2", big_artefact, signer.release(big_artefact, "2.7.2"), "n", c.artefact_path);
    // The check runs with default limits so the manifest is read; only the download uses the small
    // limits.
    auto found = updater().check();
    ASSERT_TRUE(found && found->has_value()) << (found ? "" : found.error());
    auto bytes = updater("/latest.json", small).download(**found);
    ASSERT_FALSE(bytes) << c.artefact_path;
    EXPECT_EQ(bytes.error(), c.refusal) << c.artefact_path;
    expect_untouched();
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
  publish("2.7.2", "new executable", signer.release("new executable", "2.7.2"));
  UpdaterService service(std::make_shared<Updater>(updater()));
  auto webview = std::make_shared<testing::FakeWebView>();
  // install needs an update found by a check on this service, so it fails first.
  EXPECT_FALSE(call_service(service, "install", {}).ok);  // nothing checked yet
  auto checked = call_service(service, "check", {});
  ASSERT_TRUE(checked.ok) << testing::text(checked.value);
  EXPECT_EQ(testing::text(checked.value),
            R"({"version":"2.7.2","currentVersion":"2.7.1","notes":"n","date":"2026-12-01T00:00:00Z"})");
  // onEvent names the webview channel that receives progress messages; there must be at least a
  // started, one progress and a finished message.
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
  // The service itself neither exits nor restarts; it calls the two functions it was given.
  ProcessService service([&](int code) { exited = code; }, [&] { restarted = true; });
  EXPECT_TRUE(call_service(service, "exit", {{"code", 3}}).ok);
  EXPECT_EQ(exited, 3);
  // A code given as a string is refused and the exit function is not called again.
  EXPECT_FALSE(call_service(service, "exit", {{"code", "3"}}).ok);
  EXPECT_TRUE(call_service(service, "restart", {}).ok);
  EXPECT_TRUE(restarted);
}

}  // namespace
}  // namespace quillora::shell
