// The scanner commands through their bodies, with Debian's scanimage and SANE's test scanner.

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <future>
#include <thread>

#include "scanner/commands.hpp"
#include "scanner/sane_env.hpp"
#include "shell/runtime.hpp"
#include "support/calls.hpp"

namespace quillora::scanner {
namespace {

using namespace std::chrono_literals;
using testing::make_call;
using testing::Outcome;
using testing::run_body;

// The object form of a device record, matching the first device that the list test expects from
// the SANE test back end.
const char* kDevice = R"({"id":"sane:test:0","name":"Noname frontend-tester"})";
// All five settings fields are given, with duplex off, so a scan with these settings runs to its
// end; tests that need the duplex rejection pass duplex true instead.
const char* kSettings = R"({"dpi":75,"color":"color","paper":"A4","duplex":false,"engine":"auto"})";

// Builds the scanner_scan arguments by splicing raw JSON text, so device and settings may be
// objects or arrays. For example, scan_args("D","S") gives
// {"device":D,"settings":S,"onEvent":"events"}. The channel name is inserted unescaped, so it must
// be plain text without quotes.
std::string scan_args(const std::string& device, const std::string& settings, const std::string& channel = "events") {
  return R"({"device":)" + device + R"(,"settings":)" + settings + R"(,"onEvent":")" + channel + R"("})";
}

// Each comparison adds 1 when a message's kind is "page", so the sum is the number of pages sent.
// A message without a "kind" key makes at() throw.
std::size_t page_events(const testing::RecordingChannel& channel) {
  std::size_t pages = 0;
  for (const auto& message : channel.messages()) pages += message.as_object().at("kind") == "page";
  return pages;
}

// The status texts are collected in the order they were sent, and page messages are skipped.
std::vector<std::string> statuses(const testing::RecordingChannel& channel) {
  std::vector<std::string> out;
  for (const auto& message : channel.messages()) {
    if (message.as_object().at("kind") == "status") out.emplace_back(message.as_object().at("message").as_string());
  }
  return out;
}

// A web view whose channel "held" stops the scan that sends on it at its first status after
// "Opening the scanner…" until released.
class HoldingWebView : public testing::FakeWebView {
 public:
  class Held : public testing::RecordingChannel {
   public:
    // Parks the sending thread, which is the scan's own, on the status "Scanning from the
    // feeder…". It records that status only after release(). Because released_ stays true, later
    // messages with the same text pass without stopping.
    bool send(boost::json::value message) override {
      const bool holds = message.as_object().at("kind") == "status" &&
                         message.as_object().at("message") == "Scanning from the feeder…";
      if (holds) {
        std::unique_lock lock(mutex_);
        holding_ = true;
        changed_.notify_all();
        // The wait gives up the mutex while it blocks, so release() can take the lock. The
        // predicate stops a spurious wakeup from letting the scan go on early.
        changed_.wait(lock, [&] { return released_; });
      }
      return RecordingChannel::send(std::move(message));
    }
    // Returns true once a send is parked, or false if 60 seconds pass first, so a scan that never
    // reaches the feeder fails the test instead of hanging it.
    bool wait_until_holding() {
      std::unique_lock lock(mutex_);
      return changed_.wait_for(lock, 60s, [&] { return holding_; });
    }
    void release() {
      std::lock_guard lock(mutex_);
      released_ = true;
      changed_.notify_all();
    }

   private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false, released_ = false;
  };
  // Every request for "held" returns the same Held instance, so the test and the scan share its
  // lock and flags. Other names go to the fake's own recording channels.
  std::shared_ptr<shell::EventSender> channel(const std::string& text) override {
    if (text == "held") return held_;
    return FakeWebView::channel(text);
  }
  std::shared_ptr<Held> held_ = std::make_shared<Held>();
};

class ScannerCommands : public ::testing::Test {
 protected:
  // Each test must end with the scanning flag cleared and no scratch folder left behind, whether
  // the scan succeeded, failed or was dropped.
  void TearDown() override {
    EXPECT_FALSE(SCANNING.load());
    EXPECT_EQ(testing::leftover_scratch(), std::vector<std::string>{});
  }
  std::shared_ptr<testing::FakeWebView> webview_ = std::make_shared<testing::FakeWebView>();
  Outcome scan(const std::string& args) { return run_body(scanner_scan, make_call("scanner_scan", args, nullptr, webview_)); }
};

TEST_F(ScannerCommands, ListAnswersTheSaneDevices) {
  auto outcome = run_body(scanner_list, make_call("scanner_list", "{}"));
  ASSERT_TRUE(outcome.ok) << outcome.error();
  EXPECT_EQ(testing::text(outcome.value),
            R"({"devices":[{"id":"sane:test:0","name":"Noname frontend-tester"},)"
            R"({"id":"sane:test:1","name":"Noname frontend-tester"}],"naps2":false})");
}

// Both the device and the settings are in array form here, and the scan reads the feeder of
// test:1. The answer is the page count, 10, which must equal the number of page events sent.
TEST_F(ScannerCommands, AFeederScanAnswersThePagesItSent) {
  auto outcome = scan(scan_args(R"(["sane:test:1","Noname frontend-tester"])", R"([75,"gray","A5",false,"auto"])"));
  ASSERT_TRUE(outcome.ok) << outcome.error();
  EXPECT_EQ(testing::text(outcome.value), "10");
  auto events = webview_->recorded("events");
  EXPECT_EQ(page_events(*events), 10u);
  auto said = statuses(*events);
  // The size is checked first so that the two indexed reads below cannot run past the end.
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said[0], "Opening the scanner…");
  EXPECT_EQ(said[1], "Scanning from the feeder…");
}

TEST_F(ScannerCommands, BothSidesWithoutADuplexSourceFail) {
  auto outcome = scan(scan_args(kDevice, R"({"dpi":75,"color":"color","paper":"A4","duplex":true,"engine":"wia"})"));
  ASSERT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error(), "This scanner can't scan both sides. Turn off Both sides and scan again.");
}

TEST_F(ScannerCommands, TheDeviceIdChoosesTheBackEnd) {
  // "sane:" alone is SANE with an empty device name, which scanimage takes as its default
  // device (test:0): ten pages. Ids that only look alike go to image capture: no SANE page.
  auto sane = scan(scan_args(R"({"id":"sane:","name":""})", kSettings, "bare"));
  ASSERT_TRUE(sane.ok) << sane.error();
  EXPECT_EQ(testing::text(sane.value), "10");
  for (const char* id : {"SANE:test:0", "sane-test:0", "sane", "Sane:test:0"}) {
    auto other = scan(scan_args(std::string(R"({"id":")") + id + R"(","name":""})", kSettings, id));
    // An id passes whatever it answers, as long as it is not a 10-page SANE scan. Each id records
    // on a channel of its own name, so its page events are counted apart from the others.
    EXPECT_FALSE(other.ok && other.value == 10) << id;
    EXPECT_EQ(page_events(*webview_->recorded(id)), 0u) << id;
  }
}

TEST_F(ScannerCommands, AnUnreadableArgumentTouchesNothing) {
  struct Case {
    std::string args;
    std::string rejection;
  } cases[] = {
      {scan_args(kDevice, R"({"dpi":75,"color":"color","paper":"A4","duplex":false})"),
       "invalid args `settings` for command `scanner_scan`: missing field `engine`"},
      {scan_args(R"(["sane:test:0"])", kSettings),
       "invalid args `device` for command `scanner_scan`: invalid length 1, expected struct Device with 2 elements"},
      {R"({"device":)" + std::string(kDevice) + R"(,"settings":)" + kSettings + "}",
       "invalid args `onEvent` for command `scanner_scan`: command scanner_scan missing required key onEvent"},
  };
  // A rejected argument must fail before the scan starts: the flag is never set and no event is
  // sent.
  for (const auto& c : cases) {
    auto outcome = scan(c.args);
    ASSERT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error(), c.rejection);
    EXPECT_FALSE(SCANNING.load());
    EXPECT_TRUE(webview_->recorded("events")->messages().empty());
  }
  // This call is well formed but has duplex on, so reaching the duplex message shows that the
  // rejected calls left no state that blocks the next scan.
  auto next = scan(scan_args(kDevice, R"([75,"color","A4",true,"auto"])"));
  EXPECT_EQ(next.error(), "This scanner can't scan both sides. Turn off Both sides and scan again.")
      << "the next well-formed scan runs";
}

TEST_F(ScannerCommands, OneScanAtATime) {
  auto holding = std::make_shared<HoldingWebView>();
  // The first scan runs on its own thread because its feeder status will block that thread until
  // release().
  auto first = std::async(std::launch::async, [&] {
    return run_body(scanner_scan, make_call("scanner_scan", scan_args(kDevice, kSettings, "held"), nullptr, holding));
  });
  // Once the first scan is parked, its flag is surely set, so the second call must meet it.
  ASSERT_TRUE(holding->held_->wait_until_holding());

  // The second call is turned away before it sends anything on its own channel.
  auto second = run_body(scanner_scan, make_call("scanner_scan", scan_args(kDevice, kSettings, "second"), nullptr, holding));
  ASSERT_FALSE(second.ok);
  EXPECT_EQ(second.error(), "A scan is already running.");
  EXPECT_TRUE(holding->recorded("second")->messages().empty());
  EXPECT_TRUE(SCANNING.load()) << "the flag stays with the running scan";

  // Releasing the first scan lets it send the feeder status and all ten pages, and then clear the
  // flag.
  holding->held_->release();
  auto done = first.get();
  ASSERT_TRUE(done.ok) << done.error();
  EXPECT_EQ(testing::text(done.value), "10");
  EXPECT_EQ(page_events(*holding->held_), 10u);
  EXPECT_FALSE(SCANNING.load());

  // With the flag cleared, a new call gets past the one-at-a-time check and reaches the duplex
  // check.
  auto third = scan(scan_args(kDevice, R"([75,"color","A4",true,"auto"])"));
  EXPECT_EQ(third.error(), "This scanner can't scan both sides. Turn off Both sides and scan again.");
}

// Runs the body; true when it answered.
shell::Task<bool> scan_body(shell::Call* call) {
  // If the task is dropped during this await, control never reaches co_return, and the completion
  // handler gets no true answer.
  auto body = scanner_scan(*call);
  auto outcome = co_await std::move(body);
  co_return true;
}

TEST_F(ScannerCommands, ADroppedScanReleasesEverything) {
  auto call = make_call("scanner_scan", scan_args(kDevice, kSettings), nullptr, webview_);
  auto events = webview_->recorded("events");
  // The cancellation is emitted on the same strand the task runs on, because a cancellation signal
  // is not meant to be used from several threads at once.
  auto strand = boost::asio::make_strand(shell::Runtime::instance().executor());
  boost::asio::cancellation_signal drop;
  std::promise<bool> ended;  // true when the body answered instead of being dropped
  boost::asio::co_spawn(strand, scan_body(&call),
                        boost::asio::bind_cancellation_slot(
                            drop.slot(), [&](std::exception_ptr dropped, bool answered) {
                              // The result is true only when the task finished without an
                              // exception and returned its answer.
                              ended.set_value(dropped == nullptr && answered);
                            }));
  // Drop the task in the middle of the scan: after its second page was scanned.
  ASSERT_TRUE(events->wait_for(4, 60s));
  boost::asio::post(strand, [&] { drop.emit(boost::asio::cancellation_type::terminal); });
  // Blocks until the completion handler has run for the dropped task.
  EXPECT_FALSE(ended.get_future().get()) << "the scan was still running when dropped";
  EXPECT_FALSE(SCANNING.load()) << "released at once";

  std::vector<int> left;
  // Polls for up to 500 × 10 ms, about five seconds, until no child processes are left. `left`
  // keeps the last listing so the failure message can show it.
  for (int i = 0; i < 500 && !(left = testing::children()).empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(left, std::vector<int>{}) << "scanimage is killed and reaped";
  // Records on its own channel, so the dropped scan's events do not mix in. Reaching the duplex
  // message shows that a new scan is accepted.
  auto after = scan(scan_args(kDevice, R"([75,"color","A4",true,"auto"])", "after"));
  EXPECT_EQ(after.error(), "This scanner can't scan both sides. Turn off Both sides and scan again.");
}

}  // namespace
}  // namespace quillora::scanner
