/*
 * Tests the Image Capture scan code, list and scan, against a scripted capture service that runs
 * its callbacks on a test main loop. Bench puts a ThreadMainLoop, one ScriptedScanner and a
 * ScriptedImageCapture into a shell::App. Its scan() lists first, then scans, and turns the
 * messages recorded on the channel into status texts and "page N" labels by matching the decoded
 * bytes against the pages the scanner wrote. The Capture fixture gives each test its own TMPDIR
 * and fails the test if anything is left there. Other tests use loops that drop, refuse or inline
 * posted steps to see how a failed hop to the main loop ends a listing or a scan.
 */
#include "scanner/macos/capture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/delegate_class.hpp"
#include "platform/image_capture.hpp"
#include "platform/objc.hpp"
#include "scripted_scanner.hpp"
#include "shell/base64.hpp"
#include "shell/runtime.hpp"
#include "support/calls.hpp"

namespace quillora::scanner::macos {
namespace {

using namespace std::chrono_literals;
using testing::ScannerScript;
using testing::ScriptedScanner;
using testing::UnitSpec;

// The sentence a scan answers when its device id is not among the devices the browser has
// reported.
constexpr const char* kUnavailable = "That scanner isn't available any more. Refresh and try again.";

// The temporary folder that the process was started with, read before any test sets its own.
const std::optional<std::string> kStartingTmpdir = [] {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
}();

// Each test scans into a temporary folder of its own, which must be empty afterwards, and gives
// the process its starting TMPDIR back, so tests may run in one process or one each.
class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Parameterised test names contain '/', which would otherwise make the folder name a nested
    // path.
    std::replace(name.begin(), name.end(), '/', '-');
    // The process id keeps folders apart when several test processes run at once.
    tmp_ = std::filesystem::temp_directory_path() / ("quillora-capture-test-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    // Checked before removal, so a scan folder or page file left behind fails the test.
    EXPECT_TRUE(std::filesystem::is_empty(tmp_)) << "a scratch folder was left behind";
    std::filesystem::remove_all(tmp_);
    if (kStartingTmpdir) {
      ::setenv("TMPDIR", kStartingTmpdir->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  std::filesystem::path tmp_;
};

// 300 dpi colour A4 with the auto engine; only duplex can change.
ScanSettings settings(bool duplex = false) { return ScanSettings{300, ColorMode::color, PaperSize::A4, duplex, ScanEngine::auto_}; }

// A main loop, a scripted service over one scanner, and the application handle.
struct Bench {
  explicit Bench(ScannerScript script, bool completes = true)
      : scanner(std::make_shared<ScriptedScanner>(loop, std::move(script))), service(loop, {scanner}, completes) {
    app.main_loop = &loop;
    app.provide<platform::ImageCapture>(&service);
  }

  struct Scan {
    // Starts as a failure, so a scan that never sets it shows as "not run".
    Result<std::uint32_t> answer = fail("not run");
    std::vector<std::string> events;  // status texts, and "page N" for the page that was written Nth
  };

  Scan scan(Limits limits = {}, std::optional<std::string> id = std::nullopt) {
    // Listing first lets the browser report the device; a scan without a listing answers
    // kUnavailable, as ADeviceTheBrowserHasNotReportedIsUnavailable shows.
    auto listed = shell::block_on(list(app, Limits{15, 10ms, 90s}));
    EXPECT_TRUE(listed);
    auto channel = std::make_shared<testing::RecordingChannel>();
    Scan out;
    out.answer = shell::block_on(macos::scan(app, Device{id.value_or(*scanner->uuid_string()), "Scanner"},
                                             settings(), channel, limits));
    // Runs the steps still posted, such as the closing of the session, before the channel and the
    // request log are read.
    testing::settle(loop);
    for (const auto& message : channel->messages()) {
      const auto& event = message.as_object();
      if (event.at("kind") == "status") {
        out.events.push_back(std::string(event.at("message").as_string()));
        continue;
      }
      // A page message carries base64 data; its label is the 1-based position of the same bytes
      // among the pages written, or "page ?" when it matches none, undecodable data being compared
      // as an empty string.
      auto bytes = base64::decode(event.at("data").as_string());
      const auto& written = scanner->written();
      auto at = std::find(written.begin(), written.end(), bytes ? *bytes : std::string());
      out.events.push_back(at == written.end() ? "page ?" : "page " + std::to_string(at - written.begin() + 1));
    }
    return out;
  }

  testing::ThreadMainLoop loop;
  std::shared_ptr<ScriptedScanner> scanner;
  testing::ScriptedImageCapture service;
  shell::App app;
};

// Either the page count or the error text, so success and failure compare as one string.
std::string answer_text(const Result<std::uint32_t>& answer) {
  return answer ? std::to_string(*answer) : answer.error();
}

UnitSpec unit() { return UnitSpec{}; }

ScannerScript feeder_and_flatbed(int feeder_pages) {
  ScannerScript script;
  script.feeder = unit();
  script.flatbed = unit();
  script.feeder_pages = feeder_pages;
  return script;
}

struct EndingCase {
  const char* what;
  ScannerScript script;
  std::string answer;
  std::vector<std::string> events;
  std::vector<std::string> requests;
};

std::vector<EndingCase> ending_cases() {
  // Most cases start with these two statuses; when the session fails to open only the first
  // appears.
  const std::vector<std::string> opening{"Opening the scanner…", "Connected to the scanner…"};
  auto events = [&](std::initializer_list<std::string> rest) {
    std::vector<std::string> all = opening;
    all.insert(all.end(), rest);
    return all;
  };
  std::vector<EndingCase> cases;

  cases.push_back({"feeder pages", feeder_and_flatbed(3), "3",
                   events({"Scanning from the feeder…", "page 1", "Scanned page 1", "page 2", "Scanned page 2", "page 3",
                           "Scanned page 3"}),
                   {"open", "select 3", "scan", "close"}});

  // An empty feeder on a scanner that has a glass falls back to it: the log shows a second select
  // and a second scan.
  cases.push_back({"empty feeder, one glass scan", feeder_and_flatbed(0), "1",
                   events({"Scanning from the feeder…", "Feeder empty — scanning from the glass…",
                           "Scanning from the glass…", "page 1", "Scanned page 1"}),
                   {"open", "select 3", "scan", "select 0", "scan", "close"}});

  auto empty_glass = feeder_and_flatbed(0);
  empty_glass.flatbed_pages = 0;
  cases.push_back({"empty feeder and empty glass", empty_glass, "0",
                   events({"Scanning from the feeder…", "Feeder empty — scanning from the glass…",
                           "Scanning from the glass…"}),
                   {"open", "select 3", "scan", "select 0", "scan", "close"}});

  ScannerScript feeder_only;
  feeder_only.feeder = unit();
  // With no glass to fall back to, an empty feeder is an error, not a count of zero.
  cases.push_back({"empty feeder without glass", feeder_only, "The document feeder has no paper.",
                   events({"Scanning from the feeder…"}), {"open", "select 3", "scan", "close"}});

  ScannerScript flatbed_only;
  flatbed_only.flatbed = unit();
  cases.push_back({"flatbed only", flatbed_only, "1", events({"Scanning from the glass…", "page 1", "Scanned page 1"}),
                   {"open", "select 0", "scan", "close"}});

  auto empty_flatbed = flatbed_only;
  empty_flatbed.flatbed_pages = 0;
  cases.push_back({"flatbed only, nothing on it", empty_flatbed, "0", events({"Scanning from the glass…"}),
                   {"open", "select 0", "scan", "close"}});

  auto failing_glass = empty_flatbed;
  failing_glass.glass_error = "The lid is open.";
  cases.push_back({"flatbed only, an error and no page", failing_glass, "The lid is open.",
                   events({"Scanning from the glass…"}), {"open", "select 0", "scan", "close"}});

  auto jam = feeder_and_flatbed(5);
  jam.jam_after = 2;
  // A jam after 2 of 5 pages answers the 2 already read rather than an error.
  cases.push_back({"a jam after two pages", jam, "2",
                   events({"Scanning from the feeder…", "page 1", "Scanned page 1", "page 2", "Scanned page 2"}),
                   {"open", "select 3", "scan", "close"}});

  auto unplugged = feeder_and_flatbed(5);
  unplugged.disconnect_after = 2;
  // A disconnect after 2 pages also answers 2, and "removed" is logged before close; when it comes
  // before any page, the answer is an error.
  cases.push_back({"disconnected after two pages", unplugged, "2",
                   events({"Scanning from the feeder…", "page 1", "Scanned page 1", "page 2", "Scanned page 2"}),
                   {"open", "select 3", "scan", "removed", "close"}});

  auto unplugged_at_once = feeder_and_flatbed(5);
  unplugged_at_once.disconnect_after = 0;
  cases.push_back({"disconnected before a page", unplugged_at_once, "The scanner was disconnected.",
                   events({"Scanning from the feeder…"}), {"open", "select 3", "scan", "removed", "close"}});

  auto busy = feeder_and_flatbed(2);
  busy.session_error = "The scanner is in use by another computer.";
  cases.push_back({"the session does not open", busy, "The scanner is in use by another computer.",
                   {"Opening the scanner…"}, {"open", "close"}});

  auto refused = feeder_and_flatbed(2);
  refused.unit_error = "The functional unit is busy.";
  // When the unit is refused, no scan is asked for and only the opening statuses appear.
  cases.push_back({"the unit is refused", refused, "The functional unit is busy.", opening,
                   {"open", "select 3", "close"}});

  ScannerScript no_units;
  cases.push_back({"a scanner without units is asked for the feeder", no_units,
                   "The scanner has no such functional unit.", opening, {"open", "select 3", "close"}});

  auto unreadable = feeder_and_flatbed(3);
  unreadable.unreadable_pages = {2};
  // Three pages are fed and one cannot be read, so it is reported and skipped, and the answer
  // counts the 2 that were read.
  cases.push_back({"an unreadable page is skipped", unreadable, "2",
                   events({"Scanning from the feeder…", "page 1", "Scanned page 1",
                           "Couldn't read a scanned page. Scan it again.", "page 2", "Scanned page 2"}),
                   {"open", "select 3", "scan", "close"}});
  return cases;
}

// The bool chooses whether the scripted service calls back inline or posts its callbacks.
class CaptureEndings : public Capture, public ::testing::WithParamInterface<bool> {};

TEST_P(CaptureEndings, EveryWayAScanEnds) {
  // The vector is fresh on each call, so each case's script is changed here and used by one Bench
  // only.
  for (auto& c : ending_cases()) {
    c.script.inline_callbacks = GetParam();
    Bench bench(c.script);
    const auto scan = bench.scan();
    EXPECT_EQ(answer_text(scan.answer), c.answer) << c.what;
    EXPECT_EQ(scan.events, c.events) << c.what;
    EXPECT_EQ(bench.scanner->log(), c.requests) << c.what;
    // Each page file must be deleted once it is read, and the scan folder removed with it.
    EXPECT_TRUE(bench.scanner->left_behind().empty()) << c.what << ": a page file was not deleted when read";
    EXPECT_TRUE(std::filesystem::is_empty(tmp_)) << c.what << ": the scratch folder is still there";
  }
}

// Posted: the service calls back later from the event loop. Inline: from inside each request,
// which works only because the job is let go before every call into the service.
INSTANTIATE_TEST_SUITE_P(Delivery, CaptureEndings, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Inline" : "Posted"; });

TEST_F(Capture, TheDeviceIsSetUpForFileTransferIntoTheScratchFolder) {
  Bench bench(feeder_and_flatbed(1));
  const auto scan = bench.scan();
  EXPECT_EQ(answer_text(scan.answer), "1");
  // Transfer mode 0, documents named "page" of type public.jpeg, into a folder inside this test's
  // TMPDIR that is gone once the scan ends.
  EXPECT_EQ(bench.scanner->transfer_mode(), 0u);
  EXPECT_EQ(bench.scanner->document_name(), "page");
  EXPECT_EQ(bench.scanner->document_uti(), "public.jpeg");
  ASSERT_TRUE(bench.scanner->downloads());
  const auto folder = bench.scanner->downloads()->path();
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->parent_path(), tmp_);
  EXPECT_TRUE(folder->filename().string().starts_with("quillora-scan-"));
  EXPECT_FALSE(std::filesystem::exists(*folder));
  // The resolution set on the feeder is the 300 dpi from settings().
  EXPECT_EQ(bench.scanner->feeder()->record().resolution, 300u);
}

TEST_F(Capture, SilenceCancelsTheScan) {
  struct Case {
    const char* what;
    std::optional<int> silent_after;
    std::chrono::milliseconds page_interval, silence;
    std::string answer;
    std::vector<std::string> requests;
  };
  const std::vector<std::string> cancelled{"open", "select 3", "scan", "cancel", "close"};
  // Each case is six feeder pages; silent_after says after how many pages the scanner stops
  // sending, nullopt meaning never.
  const Case cases[] = {
      {"silent after two pages", 2, 0ms, 300ms, "2", cancelled},
      {"silent before a page", 0, 0ms, 300ms, "The scanner stopped responding. Check it and try again.", cancelled},
      // 600 ms of pages in all, longer than the limit: the limit counts from the last message.
      {"pages keep coming", std::nullopt, 100ms, 500ms, "6", {"open", "select 3", "scan", "close"}},
  };
  for (const auto& c : cases) {
    auto script = feeder_and_flatbed(6);
    script.silent_after = c.silent_after;
    script.page_interval = c.page_interval;
    Bench bench(script);
    // 15 and 200 ms stay fixed; only the silence limit changes from case to case.
    const auto scan = bench.scan(Limits{15, 200ms, c.silence});
    EXPECT_EQ(answer_text(scan.answer), c.answer) << c.what;
    EXPECT_EQ(bench.scanner->log(), c.requests) << c.what;
  }
}

TEST_F(Capture, ADeviceTheBrowserHasNotReportedIsUnavailable) {
  Bench bench(feeder_and_flatbed(1));
  auto channel = std::make_shared<testing::RecordingChannel>();
  // The first scan without a listing: its start step starts the browser, which has reported
  // nothing yet.
  auto first = shell::block_on(scan(bench.app, Device{*bench.scanner->uuid_string(), "Scanner"}, settings(), channel));
  EXPECT_EQ(answer_text(first), kUnavailable);
  // After a listing, an id the browser never reported is still unavailable, with no status sent
  // and no request made to the scanner.
  const auto other = bench.scan({}, "9F0E0000-0000-4000-8000-00000000FFFF");
  EXPECT_EQ(answer_text(other.answer), kUnavailable);
  EXPECT_TRUE(channel->messages().empty());
  EXPECT_TRUE(other.events.empty());
  EXPECT_TRUE(bench.scanner->log().empty());
}

TEST_F(Capture, OnThisSystemAnImageCaptureScanIsUnavailable) {
  testing::ThreadMainLoop loop;
  shell::App app;
  // With no ImageCapture provided, the app falls back to the system's service, which answers the
  // scan as unavailable with no status sent.
  app.main_loop = &loop;  // no service given: the system's
  auto channel = std::make_shared<testing::RecordingChannel>();
  auto answer = shell::block_on(scan(app, Device{"5C1E0A2B-0000-4000-8000-000000000001", "Scanner"}, settings(), channel));
  EXPECT_EQ(answer_text(answer), kUnavailable);
  EXPECT_TRUE(channel->messages().empty());
}

TEST_F(Capture, OnThisSystemTheListingAnswersAtOnce) {
  testing::ThreadMainLoop loop;
  shell::App app;
  app.main_loop = &loop;
  // Were the listing to wait even once, this test would run out of time.
  auto listed = shell::block_on(list(app, Limits{15, std::chrono::hours(1), 90s}));
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  // A second listing with default limits also answers an empty list.
  auto again = shell::block_on(list(app));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

// A device of another kind than a scanner.
class Camera final : public platform::CaptureDevice {
 public:
  std::optional<std::string> uuid_string() const override { return "CAMERA-UUID"; }
  std::optional<std::string> name() const override { return "Camera"; }
  void set_delegate(platform::objc::Object*) override {}
  void request_open_session() override {}
  void request_close_session() override {}
};

TEST_F(Capture, TheListingAnswersTheScannersWithAnIdAndAName) {
  for (const bool completes : {true, false}) {
    testing::ThreadMainLoop loop;
    ScannerScript first, nameless, unnamed_id, second;
    first.uuid = "A";
    first.name = "First";
    nameless.uuid = "B";
    nameless.name = std::nullopt;
    unnamed_id.uuid = std::nullopt;
    second.uuid = "C";
    second.name = "Second";
    std::vector<std::shared_ptr<platform::CaptureDevice>> devices{
        std::make_shared<ScriptedScanner>(loop, first), std::make_shared<Camera>(),
        std::make_shared<ScriptedScanner>(loop, nameless), std::make_shared<ScriptedScanner>(loop, unnamed_id),
        std::make_shared<ScriptedScanner>(loop, second)};
    testing::ScriptedImageCapture service(loop, devices, completes);
    shell::App app;
    app.main_loop = &loop;
    app.provide<platform::ImageCapture>(&service);
    // A browser that never says its list is complete is tested 15 times, then read anyway.
    auto listed = shell::block_on(list(app, Limits{15, 10ms, 90s}));
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, (std::vector<Device>{{"A", "First"}, {"C", "Second"}})) << completes;
  }
}

// A loop that takes every step and never runs it.
class DroppingLoop final : public shell::MainLoop {
 public:
  // Accepting the step without running it leaves the caller waiting for an answer that the code
  // reports as the service having stopped.
  bool post(std::function<void()>) override { return true; }
};

// A loop that can no longer take steps.
class ClosedLoop final : public shell::MainLoop {
 public:
  // A refused post is reported as kMainLoopGone.
  bool post(std::function<void()>) override { return false; }
};

TEST_F(Capture, AFailedHopEndsTheListingAndTheStart) {
  DroppingLoop dropping;
  ClosedLoop closed;
  for (shell::MainLoop* loop : std::initializer_list<shell::MainLoop*>{&dropping, &closed}) {
    // A dropped step and a refused post end in different sentences, and both end a listing and a
    // scan alike.
    const std::string expected = loop == &dropping ? "The scanner service stopped." : shell::kMainLoopGone;
    shell::App app;
    app.main_loop = loop;
    auto listed = shell::block_on(list(app));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), expected);
    auto channel = std::make_shared<testing::RecordingChannel>();
    auto scanned = shell::block_on(scan(app, Device{"A", "Scanner"}, settings(), channel));
    EXPECT_EQ(answer_text(scanned), expected);
    EXPECT_TRUE(channel->messages().empty());
  }
}

// A loop that runs each step at once, on whichever thread posts it.
class CallerLoop final : public shell::MainLoop {
 public:
  // Running the step on the posting thread puts it off the main thread whenever the caller is not
  // the main thread.
  bool post(std::function<void()> step) override {
    step();
    return true;
  }
};

TEST(CaptureDeathTest, AStepOffTheMainThreadIsFatal) {
  // The threadsafe style runs the death test in a freshly started child, so the loop's thread is
  // created in that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        testing::ThreadMainLoop loop;  // some other thread is the main thread
        CallerLoop caller;
        shell::App app;
        app.main_loop = &caller;
        (void)shell::block_on(list(app));
      },
      "ran off the main thread");
}

TEST_F(Capture, TheDelegateClassIsRegisteredUnderItsNameWithItsMethodsInOrder) {
  Bench bench(feeder_and_flatbed(1));
  EXPECT_EQ(answer_text(bench.scan().answer), "1");
  // The class is looked up by its full registered name after one scan has created it.
  auto* cls = platform::objc::get_class("quillora_lib::scanner::macos::Delegate0.0.41");
  ASSERT_NE(cls, nullptr);
  // The methods are listed in the order they were registered, and the protocols likewise.
  EXPECT_EQ(platform::objc::method_names(cls),
            (std::vector<std::string>{"dealloc", "deviceBrowser:didAddDevice:moreComing:",
                                      "deviceBrowser:didRemoveDevice:moreGoing:",
                                      "deviceBrowserDidEnumerateLocalDevices:", "device:didOpenSessionWithError:",
                                      "deviceDidBecomeReady:", "device:didCloseSessionWithError:", "didRemoveDevice:",
                                      "scannerDevice:didSelectFunctionalUnit:error:", "scannerDevice:didScanToURL:",
                                      "scannerDevice:didCompleteScanWithError:"}));
  EXPECT_EQ(platform::objc::protocol_names(cls),
            (std::vector<std::string>{"NSObject", "ICDeviceBrowserDelegate", "ICDeviceDelegate",
                                      "ICScannerDeviceDelegate"}));
}

}  // namespace
}  // namespace quillora::scanner::macos
