#include "folder/commands.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <stdexcept>

#include "folder/in_flight.hpp"
#include "folder/take.hpp"
#include "scratch.hpp"
#include "shell/dialogs.hpp"
#include "shell/runtime.hpp"
#include "support/calls.hpp"

namespace quillora::folder {
namespace {

using testing::make_call;
using testing::run_body;
using testing::TempFolder;
using testing::text;
namespace fs = std::filesystem;

std::string take_args(const std::string& folder) {
  return boost::json::serialize(boost::json::object{{"folder", folder}});
}

TEST(FolderTake, AnswersTheTakenFilesAsRecords) {
  TempFolder folder;
  const timespec old = testing::shifted(wall_clock_now(), -60'000'000'000LL);
  testing::write_file(folder / "b.png", "png", testing::shifted(old, 1));
  testing::write_file(folder / "a.jpg", "hello", old);
  const auto outcome = run_body(folder_take, make_call("folder_take", take_args(folder.path().string())));
  ASSERT_TRUE(outcome.ok) << outcome.error();
  EXPECT_EQ(text(outcome.value),
            R"([{"name":"a.jpg","contentType":"image/jpeg","data":"aGVsbG8="},)"
            R"({"name":"b.png","contentType":"image/png","data":"cG5n"}])");
  EXPECT_EQ(testing::names_in(folder / "Imported"), (std::set<std::string>{"a.jpg", "b.png"}));
}

// A resolver that takes a list answer's elements ahead, as the page's bridge does, and notes
// the order in which everything arrived.
class AheadResolver : public testing::RecordingResolver {
 public:
  bool takes_elements_ahead() const override { return true; }
  void append(boost::json::value element) override {
    std::lock_guard lock(mutex_);
    arrived_.push_back(text(element));
  }
  std::vector<std::string> arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> arrived_;
};

TEST(FolderTake, HandsEachFileAheadOfTheAnswerWhereTheCallTakesIt) {
  TempFolder folder;
  const timespec old = testing::shifted(wall_clock_now(), -60'000'000'000LL);
  testing::write_file(folder / "b.png", "png", testing::shifted(old, 1));
  testing::write_file(folder / "a.jpg", "hello", old);
  auto call = make_call("folder_take", take_args(folder.path().string()));
  auto resolver = std::make_shared<AheadResolver>();
  call.resolver = resolver;
  const auto outcome = run_body(folder_take, std::move(call));
  ASSERT_TRUE(outcome.ok) << outcome.error();
  // Every file went ahead in take order; the answer holds the rest: none.
  EXPECT_EQ(resolver->arrived(), (std::vector<std::string>{R"({"name":"a.jpg","contentType":"image/jpeg","data":"aGVsbG8="})",
                                                          R"({"name":"b.png","contentType":"image/png","data":"cG5n"})"}));
  EXPECT_EQ(text(outcome.value), "[]");
}

// A resolver that can tell whether the answer reached the caller, as the page's bridge can; the
// test gives the word.
class ReceiptResolver : public AheadResolver {
 public:
  bool ask_receipt(std::function<void(bool)> receipt) override {
    std::lock_guard lock(mutex_);
    receipt_ = std::move(receipt);
    return true;
  }
  std::function<void(bool)> take_receipt() {
    std::lock_guard lock(mutex_);
    return std::exchange(receipt_, nullptr);
  }

 private:
  std::mutex mutex_;
  std::function<void(bool)> receipt_;
};

// Two settled files and a take of them whose answer waits for the caller's word; the word is
// for the test to give.
struct TakeAwaitingItsWord {
  TakeAwaitingItsWord() {
    const timespec old = testing::shifted(wall_clock_now(), -60'000'000'000LL);
    testing::write_file(folder / "a.jpg", "hello", old);
    testing::write_file(folder / "b.png", "png", testing::shifted(old, 1));
    auto call = make_call("folder_take", take_args(folder.path().string()));
    call.resolver = resolver;
    outcome = run_body(folder_take, std::move(call));
  }
  TempFolder folder;
  std::shared_ptr<ReceiptResolver> resolver = std::make_shared<ReceiptResolver>();
  testing::Outcome outcome;
};

// The files of a take stay in Imported only once the page has them. Until the word comes the
// take holds its lock, so the next take waits, and then answers what the page did not get.
TEST(FolderTake, FilesStayInImportedOnlyOnceThePageHasThem) {
  struct Case {
    const char* what;
    std::optional<bool> word;  // none: the receipt is let go of untold
    bool kept;
  };
  const Case cases[] = {
      {"the page got them", true, true},
      {"the page load went before it got them", false, false},
      {"the answer was dropped on its way", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TakeAwaitingItsWord take;
    ASSERT_TRUE(take.outcome.ok) << take.outcome.error();
    EXPECT_EQ(take.resolver->arrived().size(), 2u);
    EXPECT_EQ(testing::names_in(take.folder / "Imported"), (std::set<std::string>{"a.jpg", "b.png"}));
    auto receipt = take.resolver->take_receipt();
    ASSERT_TRUE(receipt);
    if (c.word) receipt(*c.word);
    receipt = nullptr;

    const auto next = run_body(folder_take, make_call("folder_take", take_args(take.folder.path().string())));
    ASSERT_TRUE(next.ok) << next.error();
    EXPECT_EQ(text(next.value), c.kept ? "[]"
                                       : R"([{"name":"a.jpg","contentType":"image/jpeg","data":"aGVsbG8="},)"
                                         R"({"name":"b.png","contentType":"image/png","data":"cG5n"}])");
    EXPECT_EQ(testing::names_in(take.folder / "Imported"), (std::set<std::string>{"a.jpg", "b.png"}));
  }
}

// At the program's end no page is left to give the word: the take puts its files back, and the
// end waits for it.
TEST(FolderTakeDeathTest, TheProgramsEndPutsBackWhatNoPageGot) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool ok = false;
        {
          TakeAwaitingItsWord take;
          const auto receipt = take.resolver->take_receipt();  // held, never told
          const bool ended = end_takes(kTakesEndWithin);
          ok = take.outcome.ok && ended && testing::names_in(take.folder / "Imported").empty() &&
               testing::read_file(take.folder / "a.jpg") == "hello";
        }
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(FolderTake, FailsWithTheTakesSentence) {
  TempFolder folder;
  struct Case {
    std::string folder, error;
  };
  const Case cases[] = {
      {(folder / "gone").string(), "Can't find the folder " + (folder / "gone").string()},
      {"", "Can't find the folder "},
  };
  for (const auto& c : cases) {
    const auto outcome = run_body(folder_take, make_call("folder_take", take_args(c.folder)));
    EXPECT_FALSE(outcome.ok) << c.folder;
    EXPECT_EQ(outcome.error(), c.error);
  }
}

TEST(FolderTake, UnreadableArgumentIsRefused) {
  for (const char* args : {"{}", R"({"folder":7})", R"({"folder":null})"}) {
    const auto outcome = run_body(folder_take, make_call("folder_take", args));
    EXPECT_FALSE(outcome.ok) << args;
    EXPECT_TRUE(outcome.error().starts_with("invalid args `folder` for command `folder_take`")) << outcome.error();
  }
}

// Answers the folder dialog from a script, recording what it was asked.
class ScriptedDialogs : public shell::Dialogs {
 public:
  enum class Then { choose, cancel, fail };
  ScriptedDialogs(Then then, fs::path chosen = {}) : then_(then), chosen_(std::move(chosen)) {}

  std::optional<fs::path> pick_folder(const shell::FolderDialog& dialog) override {
    {
      std::lock_guard lock(mutex_);
      titles_.push_back(dialog.title);
    }
    if (then_ == Then::fail) throw std::runtime_error("dialog failed");
    if (then_ == Then::cancel) return std::nullopt;
    return chosen_;
  }
  std::optional<fs::path> save_file(const shell::SaveDialog&) override { return std::nullopt; }
  std::vector<std::string> titles() {
    std::lock_guard lock(mutex_);
    return titles_;
  }

 private:
  Then then_;
  fs::path chosen_;
  std::mutex mutex_;
  std::vector<std::string> titles_;
};

TEST(FolderPick, AnswersTheChosenPathOrNull) {
  using Then = ScriptedDialogs::Then;
  struct Case {
    Then then;
    fs::path chosen;
    bool ok;
    std::string answer;  // JSON text, or the failure sentence
  };
  const Case cases[] = {
      {Then::choose, "/home/teacher/Scans", true, R"("/home/teacher/Scans")"},
      {Then::choose, "/srv/scan\xFF", true, "\"/srv/scan\xEF\xBF\xBD\""},
      {Then::cancel, {}, true, "null"},
      {Then::fail, {}, false, shell::kWorkerFailed},
  };
  for (const auto& c : cases) {
    ScriptedDialogs dialogs(c.then, c.chosen);
    shell::App app;
    app.dialogs = &dialogs;
    const auto outcome = run_body(folder_pick, make_call("folder_pick", "{}", &app));
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(c.ok ? text(outcome.value) : outcome.error(), c.answer);
    EXPECT_EQ(dialogs.titles(), std::vector<std::string>{"Folder your scanner saves to"});
  }
  const auto without = run_body(folder_pick, make_call("folder_pick", "{}"));
  EXPECT_FALSE(without.ok);
}

}  // namespace
}  // namespace quillora::folder
