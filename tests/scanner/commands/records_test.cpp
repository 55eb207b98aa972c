// The scan records' readers and writers, the list merge, the back-end choice and scratch folders.

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>

#include "scanner/commands.hpp"
#include "scanner/records.hpp"
#include "scanner/scan_dir.hpp"
#include "shell/scratch_folders.hpp"
#include "shell/args.hpp"
#include "support/calls.hpp"

namespace quillora::scanner {
namespace {

namespace fs = std::filesystem;

// boost::json::parse throws on malformed text, so every case must be valid JSON. Only json::read's
// own rejections come back as a failed Result.
template <class T>
Result<T> read_text(const std::string& text) {
  return json::read<T>(boost::json::parse(text));
}

// The object form ignores extra keys and key order. The array form needs exactly two strings, id
// then name.
TEST(DeviceReader, ObjectOrTwoStringArray) {
  struct Case {
    const char* json;
    std::optional<Device> device;
    const char* reason = "";  // part of the rejection reason
  } cases[] = {
      {R"({"id":"sane:test:0","name":"Noname frontend-tester"})", Device{"sane:test:0", "Noname frontend-tester"}},
      {R"({"name":"N","id":"i","vendor":"ignored"})", Device{"i", "N"}},
      {R"(["sane:test:1","N"])", Device{"sane:test:1", "N"}},
      {R"(["only id"])", std::nullopt, "invalid length 1, expected struct Device with 2 elements"},
      {R"(["a","b","c"])", std::nullopt, "invalid length 3, expected struct Device"},
      {R"([1,"b"])", std::nullopt, "expected a string"},
      {R"({"id":"a"})", std::nullopt, "missing field `name`"},
      {R"({"id":7,"name":"b"})", std::nullopt, "expected a string"},
      {R"({"id":"a","name":null})", std::nullopt, "expected a string"},
      {R"("sane:test:0")", std::nullopt, "expected struct Device"},
      {R"(null)", std::nullopt, "expected struct Device"},
  };
  for (const auto& c : cases) {
    auto device = read_text<Device>(c.json);
    if (c.device) {
      ASSERT_TRUE(device) << c.json << ": " << device.error();
      EXPECT_EQ(*device, *c.device);
    } else {
      ASSERT_FALSE(device) << c.json;
      // The reason is found as a substring, so a short reason also matches a longer message, such
      // as "expected struct Device" inside the length message.
      EXPECT_NE(device.error().find(c.reason), std::string::npos) << c.json << ": " << device.error();
    }
  }
}

// The object form takes its keys in any order and ignores unknown ones. The array form needs
// exactly five elements: dpi, color, paper, duplex and engine.
TEST(ScanSettingsReader, ObjectOrExactFiveElementArray) {
  const ScanSettings usual{300, ColorMode::color, PaperSize::A4, false, ScanEngine::auto_};
  struct Case {
    std::string json;
    std::optional<ScanSettings> settings;
    const char* reason = "";
  } cases[] = {
      {R"({"dpi":300,"color":"color","paper":"A4","duplex":false,"engine":"auto"})", usual},
      {R"({"engine":"auto","duplex":false,"paper":"A4","color":"color","dpi":300,"more":[1]})", usual},
      {R"([300,"color","A4",false,"auto"])", usual},
      {R"([200,"gray","A3",true,"naps2"])", ScanSettings{200, ColorMode::gray, PaperSize::A3, true, ScanEngine::naps2}},
      {R"([300,"color","A4",false])", std::nullopt, "invalid length 4, expected struct ScanSettings with 5 elements"},
      {R"([300,"color","A4",false,"auto",1])", std::nullopt, "invalid length 6, expected struct ScanSettings"},
      {R"({"dpi":300,"color":"color","paper":"A4","duplex":false})", std::nullopt, "missing field `engine`"},
      {R"("settings")", std::nullopt, "expected struct ScanSettings"},
      {R"(7)", std::nullopt, "expected struct ScanSettings"},
      // duplex
      {R"([300,"color","A4",null,"auto"])", std::nullopt, "expected a boolean"},
      {R"([300,"color","A4",1,"auto"])", std::nullopt, "expected a boolean"},
      // enumerations: case-sensitive names, or a one-key object holding null
      {R"([300,"Color","A4",false,"auto"])", std::nullopt, "unknown variant `Color`"},
      {R"([300,{"gray":null},"A5",false,{"wia":null}])", ScanSettings{300, ColorMode::gray, PaperSize::A5, false, ScanEngine::wia}},
      {R"([300,{"gray":1},"A4",false,"auto"])", std::nullopt, "expected enum ColorMode"},
      {R"([300,{},"A4",false,"auto"])", std::nullopt, "expected enum ColorMode"},
      {R"([300,{"gray":null,"bw":null},"A4",false,"auto"])", std::nullopt, "expected enum ColorMode"},
      {R"([300,"bw","Letter",false,"auto"])", ScanSettings{300, ColorMode::bw, PaperSize::Letter, false, ScanEngine::auto_}},
      {R"([300,"bw","Legal",false,"auto"])", ScanSettings{300, ColorMode::bw, PaperSize::Legal, false, ScanEngine::auto_}},
      {R"([300,"grey","A4",false,"auto"])", std::nullopt, "unknown variant `grey`"},
      {R"([300,"gray","a4",false,"auto"])", std::nullopt, "unknown variant `a4`"},
      {R"([300,"gray","A4",false,"Auto"])", std::nullopt, "unknown variant `Auto`"},
      {R"([300,"gray","A4",false,0])", std::nullopt, "expected enum ScanEngine"},
  };
  for (const auto& c : cases) {
    auto settings = read_text<ScanSettings>(c.json);
    if (c.settings) {
      ASSERT_TRUE(settings) << c.json << ": " << settings.error();
      EXPECT_EQ(*settings, *c.settings) << c.json;
    } else {
      ASSERT_FALSE(settings) << c.json;
      EXPECT_NE(settings.error().find(c.reason), std::string::npos) << c.json << ": " << settings.error();
    }
  }
}

// Only JSON numbers written as whole integers are read, from 0 to 4294967295. 300.0 and 3e2 parse
// as doubles and are refused even though their values are whole. 4294967296, -1 and the 64-bit
// maximum fall outside 32 unsigned bits.
TEST(ScanSettingsReader, DpiIsAWholeNumberWithinThirtyTwoBits) {
  struct Case {
    const char* dpi;
    std::optional<std::uint32_t> read;
  } cases[] = {
      {"0", 0u},         {"300", 300u},        {"4294967295", 4294967295u},
      {"4294967296", {}}, {"18446744073709551615", {}}, {"-1", {}},
      {"1.5", {}},       {"300.0", {}},        {"3e2", {}},
      {"\"300\"", {}},   {"null", {}},
  };
  for (const auto& c : cases) {
    auto settings = read_text<ScanSettings>(std::string("[") + c.dpi + R"(,"color","A4",false,"auto"])");
    if (c.read) {
      ASSERT_TRUE(settings) << c.dpi;
      EXPECT_EQ(settings->dpi, *c.read);
    } else {
      EXPECT_FALSE(settings) << c.dpi;
    }
  }
}

// shell::arg adds the argument and command names in front of the reader's own message, which is
// the form the scan command's rejections show.
TEST(ScanSettingsReader, TheShellsRejectionNamesTheArgumentAndTheRecord) {
  auto call = testing::make_call("scanner_scan", R"({"settings":[300,"color","A4"]})");
  auto settings = shell::arg<ScanSettings>(call, "settings");
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error(),
            "invalid args `settings` for command `scanner_scan`: invalid length 3, expected struct ScanSettings with 5 elements");
}

// Output has no spaces and keeps fields in declaration order. A quote inside a name is escaped,
// while non-ASCII text stays as plain UTF-8. An empty list still writes both keys.
TEST(Writers, CompactJsonInDeclaredOrder) {
  ScannerList list{{{"sane:test:0", "Noname \"frontend\" tester"}, {"uuid-1", "Büro"}}, false};
  EXPECT_EQ(testing::text(to_json(list)),
            R"({"devices":[{"id":"sane:test:0","name":"Noname \"frontend\" tester"},{"id":"uuid-1","name":"Büro"}],"naps2":false})");
  EXPECT_EQ(testing::text(to_json(ScannerList{})), R"({"devices":[],"naps2":false})");
  EXPECT_EQ(testing::text(page_event("QUJD")), R"({"kind":"page","data":"QUJD"})");
  EXPECT_EQ(testing::text(status_event("Scanning page 3…")), R"({"kind":"status","message":"Scanning page 3…"})");
}

TEST(Sink, SendsStatusAndBase64PagesAndIgnoresAFailedSend) {
  auto channel = std::make_shared<testing::RecordingChannel>();
  Sink sink(channel);
  sink.status("Opening the scanner…");
  // The four bytes are base64-encoded into eight characters with two padding signs, "/9j/AA==".
  // The embedded zero byte is kept because the string is built with an explicit length.
  sink.page(std::string("\xFF\xD8\xFF\x00", 4));
  channel->close();
  sink.status("after close");  // ignored, no throw
  auto messages = channel->messages();
  // The count of three includes the send after close. What the test checks is that the failed send
  // throws nothing.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(testing::text(messages[0]), R"({"kind":"status","message":"Opening the scanner…"})");
  EXPECT_EQ(testing::text(messages[1]), R"({"kind":"page","data":"/9j/AA=="})");
  // A Sink without a channel takes its calls and sends nothing.
  Sink none(nullptr);
  none.status("nobody listens");
}

// Capture devices come before SANE devices. A capture failure is returned only when SANE found
// nothing; when SANE found a device, the failure is dropped. In every case, naps2 comes out false.
TEST(Merge, CaptureDevicesFirstThenSaneOrTheCaptureFailure) {
  const Device capture{"0A1B-UUID", "Office scanner"};
  const Device sane{"sane:test:0", "Noname frontend-tester"};
  struct Case {
    Result<std::vector<Device>> capture;
    std::vector<Device> sane;
    std::variant<std::vector<Device>, std::string> merged;
  } cases[] = {
      {std::vector<Device>{capture}, {sane}, std::vector<Device>{capture, sane}},
      {std::vector<Device>{}, {sane}, std::vector<Device>{sane}},
      {std::vector<Device>{}, {}, std::vector<Device>{}},
      {fail("Couldn't list the scanners."), {sane}, std::vector<Device>{sane}},
      {fail("Couldn't list the scanners."), {}, std::string("Couldn't list the scanners.")},
  };
  for (auto& c : cases) {
    auto merged = merge(c.capture, c.sane);
    if (auto* devices = std::get_if<std::vector<Device>>(&c.merged)) {
      ASSERT_TRUE(merged);
      EXPECT_EQ(merged->devices, *devices);
      EXPECT_FALSE(merged->naps2);
    } else {
      ASSERT_FALSE(merged);
      EXPECT_EQ(merged.error(), std::get<std::string>(c.merged));
    }
  }
}

// Only the exact lowercase prefix "sane:" makes an id a SANE id. The rest of the id is the device
// name, even when it is empty or contains "sane:" again.
TEST(SaneName, TheFirstFiveBytesDecide) {
  struct Case {
    const char* id;
    std::optional<std::string_view> name;
  } cases[] = {
      {"sane:test:0", "test:0"}, {"sane:", ""},          {"sane:sane:x", "sane:x"},
      {"SANE:test:0", {}},       {"Sane:test:0", {}},    {"sane", {}},
      {"sane-test:0", {}},       {"sane test", {}},      {"", {}},
      {" sane:test", {}},        {"0A1B-UUID", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sane_name(c.id), c.name) << c.id;
}

// ---- Scratch folders

class ScanDir : public ::testing::Test {
 protected:
  // Runs even after a failed assertion, so nothing a test made is left in the temporary folder.
  void TearDown() override { remove_made(); }
  // Puts `make(path)` at every name that the next scan_dir may choose: from now for a window
  // that is still open by a clear second once everything is made (widened on a slow machine).
  void occupy_next_names(const std::function<void(const fs::path&)>& make) {
    using namespace std::chrono;
    auto now = [] { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); };
    // NEXT is the number the next scan_dir will put in its name. The name test shows each call
    // takes the next value.
    const auto next = NEXT.load();
    // Each round makes one entry for each millisecond from the start. It keeps the result only if
    // the last name is still at least a second in the future. For example, if 2000 entries take
    // 1500 ms, start+2500 is not below start+2000, so everything is removed and the round is
    // redone with 4000.
    for (long long window = 2000;; window *= 2) {
      const auto start = now();
      for (auto ms = start; ms < start + window; ++ms) {
        // These are the names with time and counter only, the part of a scratch name anyone could
        // work out in advance.
        auto path = temporary_folder() / ("quillora-scan-" + std::to_string(ms) + "-" + std::to_string(next));
        make(path);
        made_.push_back(path);
      }
      if (now() + 1000 < start + window) return;
      remove_made();
    }
  }
  void remove_made() {
    for (const auto& path : made_) fs::remove_all(path);
    made_.clear();
  }
  std::vector<fs::path> made_;
};

// "quillora-scan-{ms}-{n}-{six random characters}".
struct ScratchName {
  std::string millis, number, random;
};
// Accepts only a whole-name match and returns the three parts as text. Anything else gives
// nullopt.
std::optional<ScratchName> scratch_name(const std::string& name) {
  static const std::regex form("quillora-scan-([0-9]+)-([0-9]+)-([A-Za-z0-9]{6})");
  std::smatch parts;
  if (!std::regex_match(name, parts, form)) return std::nullopt;
  return ScratchName{parts[1], parts[2], parts[3]};
}

// Fifty calls in a row must give distinct folders directly in the temporary folder. Each must be
// an empty directory with mode exactly 0700, and the counter must rise by one per call from its
// starting value.
TEST_F(ScanDir, NewPrivateFoldersNamedByTimeCounterAndChance) {
  std::set<std::string> names;
  const auto first = NEXT.load();
  for (int i = 0; i < 50; ++i) {
    auto path = scan_dir();
    ASSERT_TRUE(path) << path.error();
    made_.push_back(*path);
    EXPECT_EQ(path->parent_path(), temporary_folder());
    names.insert(path->filename());
    struct stat info {};
    // lstat reports a symbolic link as itself, so a link to a directory would fail the S_ISDIR
    // check.
    ASSERT_EQ(::lstat(path->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_empty(*path));
    const auto name = scratch_name(path->filename());
    ASSERT_TRUE(name) << *path;
    EXPECT_EQ(name->number, std::to_string(first + i));
    EXPECT_EQ(name->millis.front(), '1') << "milliseconds since 1970, no leading zero";
  }
  EXPECT_EQ(names.size(), 50u) << "folders made in the same millisecond differ in the counter";
}

// Whatever stands at the names that could be foreseen (time and counter), the scan gets a new,
// empty, private folder of its own, and what stood there is untouched.
TEST_F(ScanDir, WhatOthersPutAtForeseeableNamesIsNeverUsed) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a symbolic link to a folder", [](const fs::path& p) { fs::create_directory_symlink("/tmp", p); }},
      {"a file", [](const fs::path& p) { std::ofstream{p}; }},
      {"a folder of another user",
       [](const fs::path& p) {
         fs::create_directory(p);
         // Only a root run can give the folder to another user id. Otherwise the folder stays the
         // test user's own, and the case still checks that an existing folder is not reused.
         if (::geteuid() == 0 && ::chown(p.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown");
       }},
      {"a folder open to all", [](const fs::path& p) {
         fs::create_directory(p);
         // perms::all is mode 0777, which the scan's folder must not share.
         fs::permissions(p, fs::perms::all);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    occupy_next_names(c.make);
    const std::set<fs::path> occupied(made_.begin(), made_.end());
    auto path = scan_dir();
    ASSERT_TRUE(path) << path.error();
    EXPECT_FALSE(occupied.contains(*path));
    struct stat info {};
    ASSERT_EQ(::lstat(path->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The folder must belong to the effective user running the test, so a folder another user
    // placed there is not used.
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_empty(*path));
    // symlink_status checks each link itself rather than its target, so every occupied entry must
    // still be there.
    for (const auto& other : occupied) EXPECT_TRUE(fs::exists(fs::symlink_status(other))) << other;
    made_.push_back(*path);
    remove_made();
  }
}

// At the program's end every scratch folder still there goes, with what it holds; folders
// their owners removed, and everything else in the temporary folder, stay as they are.
TEST_F(ScanDir, TheProgramsEndRemovesEveryScratchFolderLeft) {
  // This folder was not made by scan_dir, so the cleanup at the end must leave it.
  const auto mine = temporary_folder() / "not-a-scratch-folder";
  fs::create_directory(mine);
  std::vector<fs::path> left;
  for (int i = 0; i < 3; ++i) {
    auto path = scan_dir();
    ASSERT_TRUE(path) << path.error();
    left.push_back(*path);
  }
  // One folder gets a file and another a nested folder, so the cleanup must remove folders
  // together with their contents.
  std::ofstream(left[0] / "page-0001.tif.part") << "half a page";
  fs::create_directories(left[1] / "deeper");
  auto removed_by_owner = scan_dir();
  ASSERT_TRUE(removed_by_owner);
  // This folder is removed by its owner before the end. The cleanup must not fail on a folder that
  // is already gone.
  remove_scan_dir(*removed_by_owner);
  EXPECT_FALSE(fs::exists(*removed_by_owner));

  shell::remove_scratch_folders();
  for (const auto& path : left) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(mine));
  fs::remove(mine);
  // Scratch folders made afterwards are made and removed as before.
  auto later = scan_dir();
  ASSERT_TRUE(later) << later.error();
  shell::remove_scratch_folders();
  EXPECT_FALSE(fs::exists(*later));
}

}  // namespace
}  // namespace quillora::scanner
