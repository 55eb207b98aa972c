#include "folder/commands.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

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
