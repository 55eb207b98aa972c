/*
 * Tests the print commands through fake calls. A FakePrinting stands in as the PrintBackend and a
 * FakeDialogs as the save dialog, and each command body runs against a fresh fake web view. The
 * tests check what print_pdf asks the dialog, which file it has written, and how it reports
 * cancel, refusal and missing files. Every command must read and check all its arguments before
 * any dialog or print begins. with_pdf_extension is checked on its own against a table.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fakes.hpp"
#include "print/commands.hpp"
#include "support/calls.hpp"

namespace quillora::print {
namespace {

using quillora::testing::make_call;
using quillora::testing::run_body;
using testing::FakeDialogs;
using testing::FakePrinting;

// A .pdf extension in any case is kept, another final extension is replaced, and none gets one
// appended. A dot in a folder name is ignored, and "/home/t/.pdf" has no extension in
// std::filesystem terms, so it becomes ".pdf.pdf".
TEST(PdfExtension, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/t/Results.pdf", "/home/t/Results.pdf"},
      {"/home/t/Results.PDF", "/home/t/Results.PDF"},
      {"/home/t/Results.Pdf", "/home/t/Results.Pdf"},
      {"/home/t/Results", "/home/t/Results.pdf"},
      {"/home/t/Results.txt", "/home/t/Results.pdf"},
      {"/home/t/minutes.old", "/home/t/minutes.pdf"},
      {"/home/t/7B.marks.txt", "/home/t/7B.marks.pdf"},
      {"/home/t/.pdf", "/home/t/.pdf.pdf"},
      {"/home/t.d/Results", "/home/t.d/Results.pdf"},
  };
  for (auto [chosen, expected] : cases) EXPECT_EQ(with_pdf_extension(chosen).string(), expected) << chosen;
}

// A folder of the test's own, for the files that print_pdf writes; removed at the end.
class Home {
 public:
  Home() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillora-pdf-test.XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, hence the mutable buffer. Without a folder the tests
    // have nowhere to write, so the run stops.
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~Home() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

constexpr const char* kJob = R"({"printer":null,"copies":1,"landscape":true,"margins":[12,12,12,12],"grayscale":false,"title":"Results — 7B"})";

struct CommandFixture : ::testing::Test {
  quillora::testing::ThreadMainLoop loop;
  FakePrinting printing;
  FakeDialogs dialogs;
  shell::App app;

  CommandFixture() {
    app.main_loop = &loop;
    app.dialogs = &dialogs;
    // Registers the fake as the app's print backend, so the commands start their prints through
    // it.
    app.provide<PrintBackend>(&printing);
  }

  // Each call gets its own fake web view on the fixture's loop and returns the body's Outcome.
  quillora::testing::Outcome call(quillora::testing::Body body, const std::string& command, const std::string& args) {
    auto view = std::make_shared<quillora::testing::FakeWebView>(&loop);
    return run_body(body, make_call(command, args, &app, view));
  }
};

TEST_F(CommandFixture, PrintPdfAsksWhereAndAnswersTheFinalPath) {
  Home home;
  // The user picks a .txt name; print_pdf swaps its extension, so Results.pdf is both written and
  // answered.
  dialogs.answer = home.path() / "Results.txt";
  auto out = call(print_pdf, "print_pdf", std::string(R"({"job":)") + kJob + R"(,"fileName":"Results.pdf"})");
  ASSERT_TRUE(out.ok) << out.error();
  EXPECT_EQ(out.value, boost::json::value((home.path() / "Results.pdf").string()));
  ASSERT_EQ(dialogs.asked.size(), 1u);
  const auto& asked = dialogs.asked[0];
  EXPECT_EQ(asked.title, "Save as PDF");
  EXPECT_EQ(asked.proposed_name, "Results.pdf");
  ASSERT_EQ(asked.filters.size(), 1u);
  EXPECT_EQ(asked.filters[0].name, "PDF");
  EXPECT_EQ(asked.filters[0].extensions, std::vector<std::string>{"pdf"});
  // Replacing is asked about for the file that will be written.
  ASSERT_TRUE(asked.final_path);
  // The dialog is given the same mapping, so the question about replacing names the .pdf that will
  // be written, not the name typed.
  EXPECT_EQ(asked.final_path("/home/t/Results"), "/home/t/Results.pdf");
  ASSERT_EQ(printing.started.size(), 1u);
  const auto* file = std::get_if<SaveToFile>(&printing.started[0].target);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path, home.path() / "Results.pdf");
  EXPECT_EQ(printing.started[0].job.title, "Results — 7B");
}

// The path is answered only when the file is there; a print that left none is said to have
// failed, with the system's reason when it is known.
TEST_F(CommandFixture, PrintPdfAnswersAPathOnlyForAFileThatIsThere) {
  struct Case {
    const char* what;
    bool success;      // the operation's flag
    bool writes_file;  // whether it leaves a file
    const char* chosen;
    std::optional<std::string> refusal;  // none: the path is answered
  };
  // Only a success flag with a file present answers the path. "Partly" fails despite its file, and
  // "Vanished" adds the system's reason because nothing is there.
  const Case cases[] = {
      {"written", true, true, "Written", std::nullopt},
      {"reported unsuccessful", false, false, "Failed", "The PDF couldn't be saved."},
      {"reported unsuccessful beside a part written", false, true, "Partly", "The PDF couldn't be saved."},
      {"reported successful, but nothing there", true, false, "Vanished",
       "The PDF couldn't be saved: No such file or directory (os error 2)."},
      {"something there that isn't a file", true, false, "AFolder", "The PDF couldn't be saved."},
  };
  Home home;
  // A folder named AFolder.pdf, so choosing "AFolder" leads to a path that exists but is not a
  // regular file.
  std::filesystem::create_directory(home.path() / "AFolder.pdf");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fakes are reset per case; printing.started keeps growing across cases but is not checked
    // here.
    printing.success = c.success;
    printing.writes_file = c.writes_file;
    dialogs.answer = home.path() / c.chosen;
    auto out = call(print_pdf, "print_pdf", std::string(R"({"job":)") + kJob + R"(,"fileName":"R.pdf"})");
    if (!c.refusal) {
      ASSERT_TRUE(out.ok) << out.error();
      EXPECT_EQ(out.value, boost::json::value((home.path() / c.chosen).string() + ".pdf"));
    } else {
      ASSERT_FALSE(out.ok) << out.value;
      EXPECT_EQ(out.error(), *c.refusal);
    }
  }
}

TEST_F(CommandFixture, PrintPdfCancelledAnswersNullAndPrintsNothing) {
  // An empty answer stands for a cancelled dialog.
  dialogs.answer = std::nullopt;
  auto out = call(print_pdf, "print_pdf", std::string(R"({"job":)") + kJob + R"(,"fileName":"Results.pdf"})");
  ASSERT_TRUE(out.ok) << out.error();
  EXPECT_TRUE(out.value.is_null());
  EXPECT_TRUE(printing.started.empty());
}

TEST_F(CommandFixture, PrintPdfFailsWithTheSetUpsSentence) {
  dialogs.answer = "/home/t/Results.pdf";
  // In refuse mode start returns the refusal, which print_pdf passes on as its error word for
  // word.
  printing.mode = FakePrinting::Mode::refuse;
  printing.refusal = "Printing has to start on the main thread.";
  auto out = call(print_pdf, "print_pdf", std::string(R"({"job":)") + kJob + R"(,"fileName":"R"})");
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(out.error(), "Printing has to start on the main thread.");
}

TEST_F(CommandFixture, PrintPageTargetsAndAnswers) {
  for (bool dialog : {false, true}) {
    // The success flag follows dialog, so the answer equals dialog in both rounds.
    printing.success = dialog;
    auto out = call(print_page, "print_page",
                    std::string(R"({"job":)") + kJob + R"(,"dialog":)" + (dialog ? "true" : "false") + "}");
    ASSERT_TRUE(out.ok) << out.error();
    EXPECT_EQ(out.value, boost::json::value(dialog));
  }
  ASSERT_EQ(printing.started.size(), 2u);
  // Without the dialog the job goes straight to the printer; with it the target is WithDialog.
  EXPECT_TRUE(std::holds_alternative<ToPrinter>(printing.started[0].target));
  EXPECT_TRUE(std::holds_alternative<WithDialog>(printing.started[1].target));
}

TEST_F(CommandFixture, ArgumentsAreReadInOrderBeforeAnythingStarts) {
  struct Case {
    quillora::testing::Body body;
    const char* command;
    const char* args;
    const char* key;  // the key the refusal names
  };
  // A job may also be an array in kJob's field order. The first print_page case has a bad job and
  // a bad dialog, and the error names "job", so arguments are read in order and the first bad one
  // is reported.
  const Case cases[] = {
      {print_page, "print_page", R"({"job":{"copies":1},"dialog":"yes"})", "job"},
      {print_page, "print_page", R"({"job":[null,1,false,[0,0,0,0],false,"t"]})", "dialog"},
      {print_pdf, "print_pdf", R"({"job":{}})", "job"},
      {print_pdf, "print_pdf", R"({"job":[null,1,false,[0,0,0,0],false,"t"],"fileName":3})", "fileName"},
      {print_jobs, "print_jobs", R"({"printer":3})", "printer"},
      {print_cancel, "print_cancel", R"({"printer":3,"ids":"x"})", "printer"},
      {print_cancel, "print_cancel", R"({"printer":"Desk","ids":[-1]})", "ids"},
      {print_restart, "print_restart", R"({"ids":[1]})", "printer"},
      {print_restart, "print_restart", R"({"printer":"Desk"})", "ids"},
  };
  for (const auto& c : cases) {
    auto out = call(c.body, c.command, c.args);
    ASSERT_FALSE(out.ok) << c.args;
    EXPECT_NE(out.error().find(c.key), std::string::npos) << c.args << ": " << out.error();
  }
  // No dialog or print was started, so every refusal came before any side effect.
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_TRUE(printing.started.empty());
}

}  // namespace
}  // namespace quillora::print
