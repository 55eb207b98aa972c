/*
 * Runs page_upright end to end: each call passes a JSON object whose `data` holds the page's bytes
 * in base64 through testing::run_body. The answer is null (no turn is needed, or the bytes are no
 * readable page or declare too large a page), the base64 of a turned JPEG, or an error sentence.
 * The PageUpright fixture gives each test a fresh folder as TMPDIR, and call_with checks after
 * each call that this folder is empty again. SmallDisk makes a folder run out of room so that
 * writing the turned page fails.
 */
#include "scanner/page_upright.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include "crafted_images.hpp"
#include "fixtures.hpp"
#include "scanner/scan_dir.hpp"
#include "shell/base64.hpp"
#include "support/calls.hpp"

namespace quillora::scanner {
namespace {

using testing::orient_fixture;

// A folder with room for about `room` more bytes: a small tmpfs mounted on it where this
// process may mount one, else the process's file-size limit set to `room`, so that a longer
// file fails to write (EFBIG where a full disk gives ENOSPC).
class SmallDisk {
 public:
  // Tries a real tmpfs first, where a full disk gives ENOSPC. Mounting one usually needs
  // privilege, and when it fails the file-size limit is used instead, so either way a write past
  // `room` fails.
  SmallDisk(const std::filesystem::path& folder, std::size_t room) : folder_(folder) {
    constexpr std::size_t kPage = 4096;
    // The tmpfs size is `room` rounded up to whole 4096-byte pages and given in KiB: room 100000
    // gives (100000 + 4095) / 4096 = 25 pages, so "size=100k".
    const std::string options = "size=" + std::to_string((room + kPage - 1) / kPage * (kPage / 1024)) + "k,mode=0700";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) == 0) {
      mounted_ = true;
      return;
    }
    ::getrlimit(RLIMIT_FSIZE, &saved_limit_);
    rlimit limit = saved_limit_;
    limit.rlim_cur = room;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    saved_signal_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted_) {
      ::umount2(folder_.c_str(), MNT_DETACH);
    } else {
      ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
      std::signal(SIGXFSZ, saved_signal_);
    }
  }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  rlimit saved_limit_{};
  void (*saved_signal_)(int) = SIG_DFL;
};

// Each test gets a temporary folder of its own as TMPDIR, which must be empty again after
// every call: the scratch folder is gone whichever way the call ended.
class PageUpright : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, which needs the writable buffer of `pattern`. TMPDIR
  // then sends every scratch folder that page_upright makes into this test's own folder.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "orient-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    tmp_ = pattern;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    std::filesystem::remove_all(tmp_);
  }

  // Runs one call and, whatever its outcome, checks that no scratch folder was left in tmp_. Tests
  // that put TMPDIR elsewhere or keep files in tmp_ call run_body directly instead.
  testing::Outcome call_with(const boost::json::object& args) {
    auto outcome = testing::run_body(&page_upright, testing::make_call("page_upright", boost::json::serialize(args)));
    EXPECT_TRUE(std::filesystem::is_empty(tmp_)) << "a scratch folder was left behind";
    return outcome;
  }
  testing::Outcome check_bytes(const std::string& bytes) { return call_with({{"data", base64::encode(bytes)}}); }
  testing::Outcome check_fixture(const std::string& name) {
    return check_bytes(testing::file_bytes(orient_fixture(name)));
  }

  std::filesystem::path tmp_;
};

// rfind with start 0 can only match at offset 0, so this is a prefix test for the JPEG
// start-of-image marker followed by the first byte of the next marker.
bool is_jpeg(const std::string& bytes) { return bytes.rfind("\xFF\xD8\xFF", 0) == 0; }

// A null or other non-string value gives an empty string, so the caller's is_jpeg check fails
// instead of as_string throwing.
std::string answered_bytes(const testing::Outcome& outcome) {
  EXPECT_TRUE(outcome.ok) << outcome.error();
  if (!outcome.value.is_string()) return {};
  auto bytes = base64::decode(outcome.value.as_string());
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : std::string();
}

TEST_F(PageUpright, PagesThatNeedNoTurnAnswerNull) {
  for (const char* name : {"sheet-up.jpg", "essay-up.jpg", "sheet-sideways.jpg", "blank.jpg"}) {
    const auto outcome = check_fixture(name);
    EXPECT_TRUE(outcome.ok) << name << ": " << outcome.error();
    EXPECT_TRUE(outcome.value.is_null()) << name << ": " << testing::text(outcome.value);
  }
}

TEST_F(PageUpright, UpsideDownPageIsAnsweredTurned) {
  const std::string turned = answered_bytes(check_fixture("sheet-down.jpg"));
  ASSERT_TRUE(is_jpeg(turned));
  // The answered page reads the right way up.
  const auto again = check_bytes(turned);
  EXPECT_TRUE(again.ok) << again.error();
  EXPECT_TRUE(again.value.is_null());
}

TEST_F(PageUpright, UpsideDownPngIsAnsweredAsJpeg) {
  const std::string png = testing::file_bytes(orient_fixture("essay-down.png"));
  ASSERT_EQ(png.rfind("\x89PNG", 0), 0u);
  EXPECT_TRUE(is_jpeg(answered_bytes(check_bytes(png))));
}

TEST_F(PageUpright, BytesThatAreNoImageAnswerNull) {
  const std::string sheet = testing::file_bytes(orient_fixture("sheet-down.jpg"));
  // An empty string and the first 300 bytes of a real JPEG count as unreadable pages: the call
  // succeeds with null rather than failing.
  for (const std::string& bytes : {std::string("plain words, not a picture"), std::string(), sheet.substr(0, 300)}) {
    const auto outcome = check_bytes(bytes);
    EXPECT_TRUE(outcome.ok) << outcome.error();
    EXPECT_TRUE(outcome.value.is_null());
  }
}

// Small files that declare huge pages are treated as pages that can't be read.
TEST_F(PageUpright, PagesPastTheLimitAnswerNull) {
  const std::string pages[] = {
      testing::declaring(testing::make_jpeg({}), 65500, 65500),
      testing::declaring(testing::make_jpeg({}), 20000, 28300),
      testing::blank_png(40000, 40000, 1),
      testing::tiff_declaring(65294, 2312),
  };
  for (const auto& page : pages) {
    const auto outcome = check_bytes(page);
    EXPECT_TRUE(outcome.ok) << outcome.error();
    EXPECT_TRUE(outcome.value.is_null()) << testing::text(outcome.value);
  }
}

// A disk that fills up while the turned page is written: the call fails with the turning
// tool's sentence, writes nothing to standard error and leaves no scratch folder.
TEST_F(PageUpright, FullDiskDuringTheTurn) {
  const std::string page = testing::file_bytes(orient_fixture("sheet-down.jpg"));
  // The small disk is a folder inside tmp_, and TMPDIR is moved onto it, so the scratch folder and
  // the turned page are written there.
  const auto disk = tmp_ / "disk";
  std::filesystem::create_directory(disk);
  {
    // Room for the page but not for the turned page (about 170 KB).
    SmallDisk small(disk, page.size() + 16 * 1024);
    ::setenv("TMPDIR", disk.c_str(), 1);
    // The standard error file is kept in tmp_, outside the small disk, so catching it uses none of
    // the room meant for the page.
    testing::StandardErrorCatch standard_error(tmp_ / "stderr");
    const auto outcome = testing::run_body(
        &page_upright, testing::make_call("page_upright", boost::json::serialize(boost::json::object{
                                                              {"data", base64::encode(page)}})));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error(), "Couldn't turn the page.");
    EXPECT_EQ(standard_error.written(), "");
    EXPECT_TRUE(std::filesystem::is_empty(disk)) << "a scratch folder was left behind";
  }
  // By now SmallDisk is gone (tmpfs unmounted or limit restored), so these files can be removed.
  // call_with isn't used in this test because tmp_ holds them while the call runs.
  std::filesystem::remove(tmp_ / "stderr");
  std::filesystem::remove(disk);
}

// 1000 bytes make 333 groups of three plus one byte, so the encoding ends in "==". Each case is
// rejected as strict base64, and call_with confirms that no scratch folder exists.
TEST_F(PageUpright, DataThatIsNotStrictBase64FailsBeforeAnyFolder) {
  const std::string padded = base64::encode(testing::file_bytes(orient_fixture("sheet-down.jpg")).substr(0, 1000));
  ASSERT_EQ(padded.substr(padded.size() - 2), "==");
  struct Case {
    std::string data;
    const char* sentence;
  };
  // The cases drop the required padding, hold '*' (symbol 42) at offset 4, have a length of 5 that
  // is no multiple of 4, and end in 'R', whose low four bits are set yet would be dropped by the
  // two padding symbols.
  const Case cases[] = {
      {padded.substr(0, padded.size() - 2), "That page isn't an image: Invalid padding"},
      {"QUJD*EFG", "That page isn't an image: Invalid symbol 42, offset 4."},
      {"QUJDR", "That page isn't an image: Invalid input length: 5"},
      {"QR==", "That page isn't an image: Invalid last symbol 82, offset 1."},
  };
  for (const auto& c : cases) {
    const auto outcome = call_with({{"data", c.data}});
    EXPECT_FALSE(outcome.ok) << c.data;
    EXPECT_EQ(outcome.error(), c.sentence) << c.data;
  }
}

TEST_F(PageUpright, UnreadableArgumentIsRejected) {
  // An object without `data` and one whose `data` is a number both fail argument parsing. Only the
  // start of the sentence is fixed.
  for (const auto& args : {boost::json::object{}, boost::json::object{{"data", 5}}}) {
    const auto outcome = call_with(args);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error().rfind("invalid args `data` for command `page_upright`: ", 0), 0u) << outcome.error();
  }
}

TEST_F(PageUpright, ScratchFolderFailureIsPassedOn) {
  // A regular file as TMPDIR makes scan_dir fail. "QUJD" is valid strict base64, so the call gets
  // as far as making its folder and must fail with that same sentence.
  const auto not_a_folder = tmp_ / "file";
  std::ofstream(not_a_folder) << "x";
  ::setenv("TMPDIR", not_a_folder.c_str(), 1);
  auto expected = scan_dir();
  ASSERT_FALSE(expected.ok());
  const auto outcome = testing::run_body(
      &page_upright, testing::make_call("page_upright", R"({"data":"QUJD"})"));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error(), expected.error());
}

TEST_F(PageUpright, ThreeCallsAtOnce) {
  const char* names[] = {"sheet-down.jpg", "essay-down.png", "sheet-up.jpg"};
  // The three calls run on their own threads at once and share TMPDIR. Each must get its own
  // scratch folder, and none may remain once all have answered.
  std::vector<std::future<testing::Outcome>> calls;
  for (const char* name : names) {
    const std::string args = boost::json::serialize(
        boost::json::object{{"data", base64::encode(testing::file_bytes(orient_fixture(name)))}});
    calls.push_back(std::async(std::launch::async, [args] {
      return testing::run_body(&page_upright, testing::make_call("page_upright", args));
    }));
  }
  EXPECT_TRUE(is_jpeg(answered_bytes(calls[0].get())));
  EXPECT_TRUE(is_jpeg(answered_bytes(calls[1].get())));
  const auto upright = calls[2].get();
  EXPECT_TRUE(upright.ok && upright.value.is_null());
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

}  // namespace
}  // namespace quillora::scanner
