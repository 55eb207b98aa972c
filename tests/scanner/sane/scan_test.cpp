// Listing, option reading and batch scans: with Debian's scanimage and SANE's test scanner, and
// with a stand-in for scanimage that injects the faults the test scanner cannot make.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <condition_variable>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "scanner/sane/jpeg_check.hpp"
#include "scanner/sane/sane.hpp"
#include "scanner/sane_env.hpp"
#include "scanner/scan_dir.hpp"
#include "shell/base64.hpp"
#include "shell/runtime.hpp"
#include "support/calls.hpp"

namespace quillora::scanner::sane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The real scanimage, used with devices test:0 and test:1 of SANE's test back end.
const fs::path kScanimage = "/usr/bin/scanimage";
// At 75 dpi an A4 page is 620 pixels wide (210 mm / 25.4 × 75 ≈ 620.1).
const ScanSettings kColourA4{75, ColorMode::color, PaperSize::A4, false, ScanEngine::auto_};

// A stand-in scanimage acting out one scenario of stand_in.sh, and the calls it received.
class StandIn {
 public:
  // Each instance gets its own folder, numbered by a process-wide atomic counter so that two
  // instances of one scenario never share it. The script it writes execs bash on stand_in.sh with
  // the scenario and the calls file ahead of scanimage's own arguments.
  explicit StandIn(const std::string& scenario) {
    static std::atomic<int> made{0};
    dir_ = testing::scratch_root() / ("stand-in-" + scenario + "-" + std::to_string(made++));
    fs::create_directories(dir_);
    program_ = dir_ / "scanimage";
    // The scenario and the paths go inside single quotes unescaped, so they must not contain a
    // single quote.
    std::ofstream(program_) << "#!/bin/sh\nexec bash '" QUILLORA_SOURCE_DIR "/tests/scanner/sane/stand_in.sh' '"
                            << scenario << "' '" << (dir_ / "calls").string() << "' \"$@\"\n";
    // owner_all gives the owner read, write and execute, which is all the run needs.
    fs::permissions(program_, fs::perms::owner_all);
  }
  ~StandIn() { fs::remove_all(dir_); }
  const fs::path& program() const { return program_; }
  const fs::path& dir() const { return dir_; }
  // The arguments of each call, in order.
  std::vector<Strings> calls() const {
    std::vector<Strings> all;
    std::ifstream in(dir_ / "calls");
    for (std::string line; std::getline(in, line);) {
      Strings args;
      std::istringstream fields(line);
      for (std::string arg; std::getline(fields, arg, '\x1f');) args.push_back(arg);
      all.push_back(std::move(args));
    }
    return all;
  }

 private:
  fs::path dir_, program_;
};

// The events of a scan in a readable form: a status's message, or "page N" where N is the
// JPEG's width (the stand-in's page n is 8n pixels wide).
Strings events(const testing::RecordingChannel& channel) {
  Strings out;
  for (const auto& message : channel.messages()) {
    const auto& event = message.as_object();
    if (event.at("kind") == "status") {
      out.emplace_back(event.at("message").as_string());
      continue;
    }
    auto bytes = base64::decode(std::string(event.at("data").as_string()));
    // decode_jpeg also rejects truncated JPEGs, so a partial page shows up as broken.
    auto picture = bytes ? testing::decode_jpeg(*bytes) : std::nullopt;
    out.push_back(picture ? "page " + std::to_string(picture->width) : "broken page");
  }
  return out;
}

// The split relies on the forms events() produces: a page entry starts with "page" or is "broken
// page", and every other entry is a status.
Strings pages_of(const Strings& all) {
  Strings pages;
  for (const auto& e : all) {
    if (e.starts_with("page") || e == "broken page") pages.push_back(e);
  }
  return pages;
}

Strings statuses_of(const Strings& all) {
  Strings statuses;
  for (const auto& e : all) {
    if (!e.starts_with("page") && e != "broken page") statuses.push_back(e);
  }
  return statuses;
}

// Stand-in pages by number: "page 8", "page 16", ...
Strings stand_in_pages(std::initializer_list<int> numbers) {
  Strings pages;
  for (int n : numbers) pages.push_back("page " + std::to_string(8 * n));
  return pages;
}

// Only the program and the two limits are set; the other ScanParams fields keep their defaults.
ScanParams fast(const fs::path& program) {
  ScanParams params;
  params.scanimage = program;
  // Generous: a loaded machine may take seconds to start a script. Only the silence case
  // waits for the output limit, and sets a shorter one.
  params.options_limit = 20s;
  params.output_limit = 20s;
  return params;
}

// Blocks on scan for a device whose name is "x"; the events end up in the given channel, and the
// result comes back here.
Result<std::uint32_t> scan_now(ScanParams params, const std::string& id, ScanSettings settings,
                               const std::shared_ptr<testing::RecordingChannel>& channel) {
  return shell::block_on(scan(Device{id, "x"}, settings, channel, std::move(params)));
}

// After every test, TearDown checks that no scan scratch folder and no child process remains, so a
// leak on any path fails the test that caused it.
class SaneScan : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(testing::leftover_scratch(), Strings{}) << "the scratch folder is gone after every scan";
    EXPECT_EQ(testing::children(), std::vector<int>{}) << "no scanimage is left running";
  }
  std::shared_ptr<testing::RecordingChannel> channel_ = std::make_shared<testing::RecordingChannel>();
};

// ---- Listing and options

TEST_F(SaneScan, ListsTheTestScannersDevices) {
  // The ids come back with "sane:" in front, as parse_devices gives them.
  auto devices = shell::block_on(list(kScanimage, kListLimit));
  EXPECT_EQ(devices, (std::vector<Device>{{"sane:test:0", "Noname frontend-tester"},
                                          {"sane:test:1", "Noname frontend-tester"}}));
}

// list gives an empty vector, never an error, for no program, for a file that cannot run and for a
// program that outlasts its 300 ms limit.
TEST_F(SaneScan, ListingIsEmptyOnEveryFailure) {
  StandIn hang("hang");
  auto not_executable = testing::scratch_root() / "plain-file";
  std::ofstream(not_executable) << "x";
  EXPECT_TRUE(shell::block_on(list(std::nullopt, kListLimit)).empty());
  EXPECT_TRUE(shell::block_on(list(not_executable, kListLimit)).empty());
  EXPECT_TRUE(shell::block_on(list(hang.program(), 300ms)).empty());
  fs::remove(not_executable);
}

// The test back end lists no "page-width", so batch_arguments leaves that option out for this
// device.
TEST_F(SaneScan, OptionsOfTheTestScanner) {
  auto map = shell::block_on(options(kScanimage, "test:0"));
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(map->at("mode"), (Strings{"Gray", "Color"}));
  EXPECT_EQ(map->at("source"), (Strings{"Flatbed", "Automatic Document Feeder"}));
  EXPECT_EQ(map->at("x"), Strings{"0..432mm (in steps of 1)"});
  EXPECT_EQ(map->at("resolution"), Strings{"1..1200dpi (in steps of 1)"});
  EXPECT_FALSE(map->contains("page-width"));
}

// Each way of failing becomes one sentence: scanimage's own error line, the OS error from starting
// a file without execute permission, or the timeout sentence.
TEST_F(SaneScan, OptionFailuresAreOneSentence) {
  StandIn hang("hang");
  auto plain = testing::scratch_root() / "plain-file";
  std::ofstream(plain) << "x";
  struct Case {
    fs::path program;
    std::string device;
    Duration limit;
    std::string sentence;
  } cases[] = {
      {kScanimage, "nosuch:0", kOptionsLimit, "The scanner reported: Invalid argument"},
      {plain, "test:0", kOptionsLimit, "Couldn't start SANE: Permission denied (os error 13)"},
      {hang.program(), "test:0", 300ms, "The scanner stopped responding. Check it and try again."},
  };
  for (const auto& c : cases) {
    auto map = shell::block_on(options(c.program, c.device, c.limit));
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error(), c.sentence);
  }
  fs::remove(plain);
}

// ---- Scans with the test scanner

TEST_F(SaneScan, AFeederScanDeliversEveryPageWithItsStatus) {
  // There are eleven "Scanning page" statuses for ten pages: a status for page 11 goes out
  // although no eleventh page arrives, and the run still succeeds with 10.
  auto pages = scan_now(fast(kScanimage), "sane:test:0", kColourA4, channel_);
  ASSERT_TRUE(pages) << pages.error();
  EXPECT_EQ(*pages, 10u);
  const auto all = events(*channel_);
  EXPECT_EQ(pages_of(all), Strings(10, "page 620")) << "A4 at 75 dpi, every page a whole JPEG";
  Strings expected{"Opening the scanner…", "Scanning from the feeder…"};
  for (int n = 1; n <= 11; ++n) expected.push_back("Scanning page " + std::to_string(n) + "…");
  EXPECT_EQ(statuses_of(all), expected);
}

// run is called directly, after reading the options and making a ScratchFolder, so there is no
// "Opening the scanner…" status. A5 grey at 75 dpi gives a page 437 pixels wide (148 mm / 25.4 ×
// 75 ≈ 437.0).
TEST_F(SaneScan, AFlatbedRunDeliversOnePage) {
  auto map = shell::block_on(options(kScanimage, "test:1"));
  ASSERT_TRUE(map);
  auto made = scan_dir();
  ASSERT_TRUE(made);
  RunParams params;
  params.scanimage = kScanimage;
  params.device = "test:1";
  params.source = "Flatbed";
  params.folder = std::make_shared<ScratchFolder>(*made);
  params.map = *map;
  params.settings = {75, ColorMode::gray, PaperSize::A5, false, ScanEngine::auto_};
  auto pages = shell::block_on(run(params, Sink(channel_)));
  // params stops holding the folder here, before TearDown checks leftover_scratch.
  params.folder.reset();
  ASSERT_TRUE(pages) << pages.error();
  EXPECT_EQ(*pages, 1u);
  EXPECT_EQ(events(*channel_), (Strings{"Scanning from the glass…", "Scanning page 1…", "page 437"}));
}

// Duplex needs a duplex source, and test:0 lists none, so the scan fails after the opening status
// and before any batch run.
TEST_F(SaneScan, BothSidesOfADeviceWithoutADuplexSourceFail) {
  ScanSettings both = kColourA4;
  both.duplex = true;
  auto pages = scan_now(fast(kScanimage), "sane:test:0", both, channel_);
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error(), "This scanner can't scan both sides. Turn off Both sides and scan again.");
  EXPECT_EQ(events(*channel_), Strings{"Opening the scanner…"});
}

// ---- Faults, with the stand-in

TEST_F(SaneScan, TheBatchCommandLineFollowsTheOptions) {
  // Two calls are expected: the option listing with -A, then one batch run. Only the first 13
  // batch arguments are compared exactly, because the --batch path holds a fresh scratch folder
  // name.
  StandIn feeder("feeder");
  ScanSettings both{300, ColorMode::color, PaperSize::A4, true, ScanEngine::auto_};
  auto pages = scan_now(fast(feeder.program()), "sane:stand-in:0", both, channel_);
  ASSERT_TRUE(pages) << pages.error();
  EXPECT_EQ(*pages, 3u);
  auto calls = feeder.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (Strings{"-d", "stand-in:0", "-A"}));
  ASSERT_EQ(calls[1].size(), 15u);
  EXPECT_EQ(Strings(calls[1].begin(), calls[1].begin() + 13),
            (Strings{"-d", "stand-in:0", "--source", "ADF Duplex", "--mode", "Color", "--resolution", "300", "-x",
                     "210", "-y", "297", "--format=tiff"}));
  EXPECT_TRUE(calls[1][13].starts_with("--batch=" + testing::scratch_root().string() + "/quillora-scan-"));
  EXPECT_TRUE(calls[1][13].ends_with("/page-%04d.tif"));
  EXPECT_EQ(calls[1][14], "--batch-print");
  // Four "Scanning page" statuses for three pages: a status for the page after the last one is
  // sent too.
  EXPECT_EQ(statuses_of(events(*channel_)),
            (Strings{"Opening the scanner…", "Scanning both sides from the feeder…", "Scanning page 1…",
                     "Scanning page 2…", "Scanning page 3…", "Scanning page 4…"}));
}

// Each scenario ends a run a different way. Pages sent before a failure stay sent, and the scratch
// folder must be gone after every case, not only at TearDown.
TEST_F(SaneScan, HowARunEnds) {
  struct Case {
    std::string scenario;
    std::variant<std::uint32_t, std::string> result;
    Strings pages;
  } cases[] = {
      {"silent-after-1", "Stopped after 1 page. The scanner stopped responding. Check it and try again.",
       stand_in_pages({1})},
      {"error-after-3", "Stopped after 3 pages. The scanner reported: Document feeder jammed",
       stand_in_pages({1, 2, 3})},
      {"out-after-3", 3u, stand_in_pages({1, 2, 3})},
      // A conversion failure is its own sentence, even after a page was sent.
      {"broken-page-2", "Couldn't convert a scanned page.", stand_in_pages({1})},
      {"no-glass", "No pages came through. Load the pages in the feeder and scan again.", {}},
      {"no-device", "The scanner reported: Invalid argument", {}},
      // Output past what is kept of it: what tells how the run ended is still read.
      {"flood-options", "The scanner reported: Invalid argument", {}},
      {"flood-output", "Couldn't read SANE's output: File name too long (os error 36)", {}},
      {"flood-errors", "Stopped after 2 pages. The scanner reported: Document feeder jammed", stand_in_pages({1, 2})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    StandIn stand_in(c.scenario);
    auto channel = std::make_shared<testing::RecordingChannel>();
    auto params = fast(stand_in.program());
    if (c.scenario == "silent-after-1") params.output_limit = 3s;
    auto pages = scan_now(params, "sane:stand-in:0", kColourA4, channel);
    if (auto* count = std::get_if<std::uint32_t>(&c.result)) {
      ASSERT_TRUE(pages) << pages.error();
      EXPECT_EQ(*pages, *count);
    } else {
      ASSERT_FALSE(pages);
      EXPECT_EQ(pages.error(), std::get<std::string>(c.result));
    }
    EXPECT_EQ(pages_of(events(*channel)), c.pages);
    EXPECT_EQ(testing::leftover_scratch(), Strings{});
  }
}

// A feeder run that ends empty with no page is retried from Flatbed with --batch-count=1 into the
// same scratch folder. Page numbering restarts at 1, so the only page is 8 pixels wide.
TEST_F(SaneScan, AnEmptyFeederIsRetriedFromTheGlass) {
  StandIn stand_in("empty-feeder");
  auto pages = scan_now(fast(stand_in.program()), "sane:stand-in:0", kColourA4, channel_);
  ASSERT_TRUE(pages) << pages.error();
  EXPECT_EQ(*pages, 1u);
  EXPECT_EQ(events(*channel_), (Strings{"Opening the scanner…", "Scanning from the feeder…", "Scanning page 1…",
                                        "Feeder empty — scanning from the glass…", "Scanning from the glass…",
                                        "Scanning page 1…", "page 8"}));
  auto calls = stand_in.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(Strings(calls[1].begin(), calls[1].begin() + 4), (Strings{"-d", "stand-in:0", "--source", "ADF Front"}));
  EXPECT_NE(calls[1].back(), "--batch-count=1");
  EXPECT_EQ(Strings(calls[2].begin(), calls[2].begin() + 4), (Strings{"-d", "stand-in:0", "--source", "Flatbed"}));
  EXPECT_EQ(calls[2].back(), "--batch-count=1");
  // The found element is dereferenced, so both runs must carry a --batch= argument.
  auto batch = [](const Strings& args) {
    return *std::find_if(args.begin(), args.end(), [](const std::string& a) { return a.starts_with("--batch="); });
  };
  EXPECT_EQ(batch(calls[1]), batch(calls[2])) << "both runs write into the same scratch folder";
}

// The scenario names a page path in the StandIn folder instead of the scan folder; the run must
// refuse it by name, neither converting nor removing it.
TEST_F(SaneScan, APagePathOutsideTheScanFolderIsNotTouched) {
  StandIn stand_in("outside");
  const auto victim = stand_in.dir() / "victim.tif";
  std::ofstream(victim) << "a teacher's file";
  auto pages = scan_now(fast(stand_in.program()), "sane:stand-in:0", kColourA4, channel_);
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error(), "Couldn't convert a scanned page: " + victim.string() + " isn't in the scan folder.");
  EXPECT_TRUE(fs::exists(victim));
  EXPECT_FALSE(fs::exists(stand_in.dir() / "victim.jpg"));
}

// Default ScanParams name no scanimage, so the scan fails before any status is sent.
TEST_F(SaneScan, WithoutScanimageTheScanFailsAtOnce) {
  auto pages = scan_now(ScanParams{}, "sane:test:0", kColourA4, channel_);
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error(), "SANE isn't installed any more. Refresh the scanner list.");
  EXPECT_TRUE(channel_->messages().empty());
}

// run reports the start failure after its source status; with no source set, that status speaks of
// the glass.
TEST_F(SaneScan, AProgramThatCannotStartEndsTheRun) {
  auto plain = testing::scratch_root() / "plain-file";
  std::ofstream(plain) << "x";
  auto made = scan_dir();
  ASSERT_TRUE(made);
  RunParams params;
  params.scanimage = plain;
  params.device = "test:0";
  params.folder = std::make_shared<ScratchFolder>(*made);
  auto pages = shell::block_on(run(params, Sink(channel_)));
  params.folder.reset();
  fs::remove(plain);
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error(), "Couldn't start SANE: Permission denied (os error 13)");
  EXPECT_EQ(events(*channel_), Strings{"Scanning from the glass…"});
}

// The channel is closed before the scan, so no page can be delivered; the result must still count
// the three pages scanned.
TEST_F(SaneScan, PagesCountWhenTheirSendFails) {
  StandIn stand_in("out-after-3");
  channel_->close();
  auto pages = scan_now(fast(stand_in.program()), "sane:stand-in:0", kColourA4, channel_);
  ASSERT_TRUE(pages) << pages.error();
  EXPECT_EQ(*pages, 3u);
}

// Five pages printed at once while conversions are held: at most four conversions run, the
// fifth line is read only after the first page was sent, and pages go out in scan order even
// when page 2 is converted before page 1.
TEST_F(SaneScan, PagesGoOutInScanOrderAndTheFifthWaitsForTheFirst) {
  // Shared by the test thread and the conversions: which pages entered convert, which were let
  // through and which finished, plus two observations, one taken at the first page send and one
  // when page 5 enters.
  struct Gates {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<int> entered, released, converted;
    bool fifth_entered_before_first_page = false;
    std::size_t pages_sent_when_fifth_entered = 0;
  };
  auto gates = std::make_shared<Gates>();

  class Watching : public testing::RecordingChannel {
   public:
    explicit Watching(std::shared_ptr<Gates> gates) : gates_(std::move(gates)) {}
    // On the first page message only, records whether page 5's conversion had already begun; the
    // exchange makes this happen once even when sends race.
    bool send(boost::json::value message) override {
      if (message.as_object().at("kind") == "page" && !first_seen_.exchange(true)) {
        std::lock_guard lock(gates_->mutex);
        gates_->fifth_entered_before_first_page = gates_->entered.contains(5);
      }
      return RecordingChannel::send(std::move(message));
    }

   private:
    std::shared_ptr<Gates> gates_;
    std::atomic<bool> first_seen_{false};
  };
  auto channel = std::make_shared<Watching>(gates);

  StandIn stand_in("five-fast");
  ScanParams params = fast(stand_in.program());
  // Each conversion registers its page number, blocks until the test releases that number, then
  // converts for real and marks the page converted.
  params.convert = [gates, channel](const fs::path& page) -> Result<std::string> {
    // The stem is "page-NNNN": substr(5) skips "page-", and stoi reads "0001" as 1.
    const int n = std::stoi(page.stem().string().substr(5));
    {
      std::unique_lock lock(gates->mutex);
      gates->entered.insert(n);
      // The number of pages already sent when page 5 enters; at least one proves that the fifth
      // line waited for the first page.
      if (n == 5) gates->pages_sent_when_fifth_entered = pages_of(events(*channel)).size();
      gates->changed.notify_all();
      // The wait releases the lock while blocked, so other conversions and the test can still
      // change the sets.
      gates->changed.wait(lock, [&] { return gates->released.contains(n); });
    }
    auto converted = to_jpeg(page);
    std::lock_guard lock(gates->mutex);
    gates->converted.insert(n);
    gates->changed.notify_all();
    return converted;
  };
  auto release = [&](int n) {
    std::lock_guard lock(gates->mutex);
    gates->released.insert(n);
    gates->changed.notify_all();
  };
  auto wait_for = [&](auto condition) {
    std::unique_lock lock(gates->mutex);
    // wait_for returns the predicate's value after at most 30 s, so a stall fails the ASSERT
    // instead of hanging the test.
    return gates->changed.wait_for(lock, 30s, condition);
  };

  // The scan runs on its own thread because the test thread must release conversions while scan is
  // blocked inside them.
  auto scanning = std::async(std::launch::async, [&] {
    return shell::block_on(scan(Device{"sane:stand-in:0", "x"}, kColourA4, channel, params));
  });
  // Four entered conversions means the limit of concurrent conversions is reached.
  ASSERT_TRUE(wait_for([&] { return gates->entered.size() >= 4; }));
  std::this_thread::sleep_for(200ms);  // time enough for a run that read on to start a fifth
  // Page 2 finishes first, yet it must still wait for page 1 to go out.
  release(2);
  ASSERT_TRUE(wait_for([&] { return gates->converted.contains(2); }));
  // Releasing 1 lets page 1 go out, after which page 5's line may be read; 5 is released in
  // advance, so its conversion passes at once when it enters.
  for (int n : {1, 3, 4, 5}) release(n);
  // get() also rethrows any exception thrown on the scan thread.
  auto pages = scanning.get();

  ASSERT_TRUE(pages) << pages.error();
  EXPECT_EQ(*pages, 5u);
  EXPECT_EQ(pages_of(events(*channel)), stand_in_pages({1, 2, 3, 4, 5}));
  EXPECT_FALSE(gates->fifth_entered_before_first_page);
  EXPECT_GE(gates->pages_sent_when_fifth_entered, 1u);
}

}  // namespace
}  // namespace quillora::scanner::sane
