// Printing a real web view's document with WebKitGTK: into PDF files and to a queue of a
// private print server. Needs a display (scripts/test starts Xvfb).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cups/cups.h>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <thread>

#include "fakes.hpp"
#include "pdf_probe.hpp"
#include "platform/objc.hpp"
#include "print/commands.hpp"
#include "print/gtk/operation.hpp"
#include "print/run.hpp"
#include "private_cups.hpp"
#include "shell/main_thread.hpp"
#include "support/calls.hpp"
#include "version.hpp"
#include "webview.hpp"

namespace quillora::print {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;

using testing::capture;
using testing::page_size;

// Each test gets a scratch folder from SetUp, a window that open() makes, and one WebViewPrinting
// back end that all of the test's prints go through.
struct WebViewPrint : ::testing::Test {
  std::filesystem::path folder;
  std::unique_ptr<testing::TestWindow> window;
  gtk::WebViewPrinting printing;

  void SetUp() override {
    // GTEST_SKIP here skips the body, but TearDown still runs; folder is then empty, so nothing is
    // removed.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: set DISPLAY (scripts/test starts Xvfb)";
    char pattern[] = "/tmp/quillora-print-test.XXXXXX";
    // mkdtemp fills in the XXXXXX of pattern in place and returns null on failure, so folder takes
    // the filled-in name only after the assert passes.
    ASSERT_TRUE(mkdtemp(pattern));
    folder = pattern;
  }

  // GTK starts after the test has chosen its print server.
  void open(const std::string& html = testing::pages_html(1)) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // Records this thread as the main one; start() refuses calls from any other thread, as
    // RefusalsBeforeAnythingStarts checks.
    shell::mark_main_thread();
    window = std::make_unique<testing::TestWindow>();
    ASSERT_TRUE(window->load(html));
  }

  void TearDown() override {
    // The window goes before the folder, so the view is gone before the files it may have printed
    // into are removed.
    window.reset();
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }

  // Starts a print on this (the main) thread and runs the main loop until it answers.
  Outcome print(const PrintJob& job, const PrintTarget& target, const PrinterLookup& printer = true) {
    // The back end gets one end of the pair and answers on it; this function keeps only the
    // receiver and polls it.
    auto [reply, receiver] = Reply::create();
    auto refused = printing.start(window->view(), job, target, printer, reply);
    // Drops this function's own copy of the sender, so the only one left is the copy passed to
    // start().
    reply.reset();
    // A refusal comes back at once, before any main loop runs, and becomes a failed outcome
    // carrying the same sentence.
    if (refused) return fail(*refused);
    std::optional<Outcome> outcome;
    bool closed = false;
    // Each pass of the loop polls once for an answer and stops on an answer or a closed receiver;
    // after pump_until's 30 s limit the outcome is "no answer".
    pump_until([&] {
      if (!outcome) outcome = receiver.try_receive(closed);
      return outcome || closed;
    });
    if (!outcome) return fail(closed ? "closed" : "no answer");
    return *outcome;
  }
};

PrintJob job_of(bool landscape, std::optional<std::string> printer = std::nullopt) {
  // One copy, margins given in the order the PrintJob takes them, colour, and a title with a dash
  // that the queue test reads back from the print server.
  return PrintJob{std::move(printer), 1, landscape, {14, 14, 16, 14}, false, "Marks — 7B"};
}

TEST_F(WebViewPrint, IntoPdfPortraitAndLandscape) {
  open();
  for (bool landscape : {false, true}) {
    const auto path = folder / (landscape ? "landscape.pdf" : "portrait.pdf");
    auto outcome = print(job_of(landscape), SaveToFile{path});
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_TRUE(outcome.value());
    ASSERT_TRUE(std::filesystem::exists(path));
    // A4 in PDF points is 595 × 842; landscape swaps the two to 842 × 595.
    EXPECT_EQ(page_size(path), landscape ? std::make_pair(842L, 595L) : std::make_pair(595L, 842L));
    EXPECT_EQ(testing::page_count(path), 1);
    EXPECT_NE(testing::text_of(path).find("Quillora marks page 1"), std::string::npos);
  }
}

TEST_F(WebViewPrint, ToAQueueOfThePrintServer) {
  testing::PrivateCups cups;
  auto why = cups.start();
  if (!why.empty()) GTEST_SKIP() << "no private print server: " << why;
  open();
  // The private server has a queue "Lab", so this false shows that printer names are compared with
  // case.
  EXPECT_FALSE(printing.has_printer("lab").value());  // names match exactly
  auto job = job_of(false, "Lab");
  job.copies = 2;
  // The lookup result goes into start() as the printer check, so a queue that has gone is refused
  // before anything prints.
  auto outcome = print(job, ToPrinter{}, printing.has_printer("Lab"));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(outcome.value());
  // The server converts and writes the job after print() has answered, so the test waits up to a
  // minute; if it fails, it shows the queue state and the end of the server's error log.
  ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(cups.output("Lab")); }, 60s))
      << capture("lpstat -W all -l -o Lab 2>&1; tail -n 40 '" + (cups.folder() / "cups/log/error_log").string() + "'");
  std::ifstream in(cups.output("Lab"), std::ios::binary);
  std::string head(4, '\0');
  in.read(head.data(), 4);
  // The file the queue writes begins with either a PDF or a PostScript header, depending on how
  // the server filtered the job.
  EXPECT_TRUE(head == "%PDF" || head == "%!PS") << head;

  cups_job_t* jobs = nullptr;
  // Two copies still make exactly one job on the queue.
  const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "Lab", 0, CUPS_WHICHJOBS_ALL);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(jobs[0].title, "Marks — 7B");
  cupsFreeJobs(n, jobs);
}

TEST_F(WebViewPrint, UnknownPrinterPrintsNothing) {
  testing::PrivateCups cups;
  auto why = cups.start();
  if (!why.empty()) GTEST_SKIP() << "no private print server: " << why;
  open();
  const auto before = gtk::running_count();
  // Both a queue target and a file target are refused with the same sentence when the printer
  // lookup failed.
  for (PrintTarget target : {PrintTarget(ToPrinter{}), PrintTarget(SaveToFile{folder / "never.pdf"})}) {
    auto outcome = print(job_of(false, "Office"), target, printing.has_printer("Office"));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "Office isn't available any more.");
  }
  // An unchanged running_count shows that neither refused print registered an operation.
  EXPECT_EQ(gtk::running_count(), before);
  EXPECT_FALSE(std::filesystem::exists(folder / "never.pdf"));
  cups_job_t* jobs = nullptr;
  // A null printer name lists the jobs of every queue, so zero means nothing reached any queue.
  const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
  EXPECT_EQ(n, 0);
  cupsFreeJobs(n, jobs);
}

TEST_F(WebViewPrint, RunningKeepsOnlyTheLatestAnsweredPair) {
  open();
  ASSERT_TRUE(print(job_of(false), SaveToFile{folder / "1.pdf"}).ok());
  // After one finished print exactly one entry is kept.
  EXPECT_EQ(gtk::running_count(), 1u);
  // The first print registered the delegate class.
  EXPECT_EQ(gtk::delegate_class_name(), "quillora_lib::print::macos::Delegate" + std::string(kVersion));
  auto* cls = platform::objc::get_class(gtk::delegate_class_name());
  ASSERT_TRUE(cls);
  // The class has exactly these methods and one protocol, in the order the helpers list them.
  EXPECT_EQ(platform::objc::method_names(cls),
            (std::vector<std::string>{"dealloc", "printOperationDidRun:success:contextInfo:"}));
  EXPECT_EQ(platform::objc::protocol_names(cls), std::vector<std::string>{"NSObject"});
  ASSERT_TRUE(print(job_of(true), SaveToFile{folder / "2.pdf"}).ok());
  // A second finished print replaces the first entry instead of adding one, so the count stays at
  // 1.
  EXPECT_EQ(gtk::running_count(), 1u);
}

TEST_F(WebViewPrint, RefusalsBeforeAnythingStarts) {
  open();
  auto [reply, receiver] = Reply::create();
  // A null view is refused with the closed-window sentence.
  EXPECT_EQ(printing.start(nullptr, job_of(false), ToPrinter{}, true, reply), "The window to print from is closed.");

  GtkWidget* orphan = webkit_web_view_new();
  // The view was never put in a window; ref_sink takes its floating reference, so the unref below
  // frees it.
  g_object_ref_sink(orphan);
  EXPECT_EQ(printing.start(orphan, job_of(false), ToPrinter{}, true, reply), "The window to print from is closed.");
  g_object_unref(orphan);

  std::optional<std::string> off_main;
  // The same start() from another thread is refused; the reply stays pending because nothing
  // answered it.
  std::thread([&] { off_main = printing.start(window->view(), job_of(false), ToPrinter{}, true, reply); }).join();
  EXPECT_EQ(off_main, "Printing has to start on the main thread.");
  EXPECT_TRUE(reply->pending());
}

TEST_F(WebViewPrint, CancelledDialogAnswersFalse) {
  open();
  // Answers the print dialog with Cancel once it shows.
  g_timeout_add(50, [](gpointer) -> gboolean {
    GList* toplevels = gtk_window_list_toplevels();
    bool answered = false;
    for (GList* l = toplevels; l; l = l->next) {
      if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
        gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CANCEL);
        answered = true;
      }
    }
    g_list_free(toplevels);
    return answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }, nullptr);
  auto outcome = print(job_of(false), WithDialog{});
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  // A cancelled dialog is a successful outcome with the value false, not an error.
  EXPECT_FALSE(outcome.value());
}

// The whole command print_pdf: the save dialog answers `chosen` at once, and the hand-over
// comes to this thread's main loop.
quillora::testing::Outcome print_pdf_into(testing::TestWindow& window, PrintBackend& printing,
                                          const std::filesystem::path& chosen) {
  testing::FakeDialogs dialogs;
  dialogs.answer = chosen;
  shell::App app;
  app.dialogs = &dialogs;
  app.provide<PrintBackend>(&printing);
  // The arguments ask for a landscape job and a file name; the web view handle sends the command's
  // native steps to this thread's GTK main context.
  auto call = quillora::testing::make_call(
      "print_pdf",
      R"({"job":{"copies":1,"landscape":true,"margins":[12,12,12,12],"grayscale":false,"title":"Results"},"fileName":"Results.pdf"})",
      &app, std::make_shared<testing::GtkWebViewHandle>(window.view()));
  std::optional<quillora::testing::Outcome> out;
  // The command runs on its own thread, because its steps are posted to the main context and only
  // this thread runs that context; pumping here while that thread waits lets those steps run.
  std::thread caller([&] { out = quillora::testing::run_body(print_pdf, call); });
  pump_until([&] { return out.has_value(); });
  caller.join();
  return *out;
}

TEST_F(WebViewPrint, PrintPdfCommandWritesTheFile) {
  open(testing::pages_html(3));
  // The chosen name has no extension; the answer and the written file both end in ".pdf".
  auto out = print_pdf_into(*window, printing, folder / "Results");
  ASSERT_TRUE(out.ok) << out.error();
  const auto path = folder / "Results.pdf";
  // The command answers with the full path of the file it wrote.
  EXPECT_EQ(out.value, boost::json::value(path.string()));
  EXPECT_EQ(page_size(path), std::make_pair(842L, 595L));
  EXPECT_EQ(testing::page_count(path), 3);
}

// A file system of its own under a folder, for as long as it lives (root only).
class Mounted {
 public:
  // Mounting needs privilege; without it mounted_ stays false and the test skips the cases that
  // need this folder.
  Mounted(const std::filesystem::path& at, const char* options) : at_(at) {
    std::filesystem::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options) == 0;
  }
  ~Mounted() {
    // A lazy detach, so the unmount works even if something still has a file open there.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

// A PDF that can't be written, or not to its end, is never answered as saved: the command
// fails with a sentence that gives the system's reason, and no path.
TEST_F(WebViewPrint, PrintPdfWhereNothingCanBeWrittenFails) {
  open(testing::pages_html(3));
  Mounted read_only(folder / "read-only", "ro,size=64k");
  // An 8 KiB tmpfs cannot hold the three-page PDF, so writing stops partway.
  Mounted full(folder / "full", "size=8k");  // smaller than the document
  struct Case {
    const char* what;
    std::filesystem::path chosen;
    const char* reason;     // the system's words in the sentence
    bool leaves_file;       // a part written stays where the user chose
    bool possible = true;   // the place could be made here
  };
  // /proc takes no new files, and the reason the system gives there is "No such file or
  // directory".
  const Case cases[] = {
      {"a folder where nothing can be made", "/proc/Report", "No such file or directory", false},
      {"a folder that isn't there", folder / "gone" / "Report", "No such file or directory", false},
      {"a read-only file system", folder / "read-only" / "Report", "Read-only file system", false,
       read_only.mounted()},
      {"a full disk", folder / "full" / "Report", "No space left on device", true, full.mounted()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A printed line, not GTEST_SKIP, so the other cases still run.
    if (!c.possible) {
      std::printf("skipped (no file system of its own can be made here): %s\n", c.what);
      continue;
    }
    auto out = print_pdf_into(*window, printing, c.chosen);
    ASSERT_FALSE(out.ok) << out.value;
    EXPECT_TRUE(out.error().starts_with("The PDF couldn't be saved: ")) << out.error();
    EXPECT_NE(out.error().find(c.reason), std::string::npos) << out.error();
    std::error_code ignored;
    // Only the full disk leaves a partly written file; the error_code overload of exists does not
    // throw on paths it cannot reach.
    EXPECT_EQ(std::filesystem::exists(c.chosen.string() + ".pdf", ignored), c.leaves_file);
  }
}

}  // namespace
}  // namespace quillora::print
