// print_page to the queues of a private print server, from a real web view under a display:
// what reached the server (the spooled document's pages, text, margins and colours; the job's
// copies and title), the user's own default printer, refusals, names, a server that can't be
// asked, and the print dialog.
#include <gtest/gtest.h>
#include <gtk/gtkunixprint.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "pdf_probe.hpp"
#include "print/commands.hpp"
#include "print/gtk/operation.hpp"
#include "link_proxy.hpp"
#include "private_cups.hpp"
#include "server_probe.hpp"
#include "shell/base64.hpp"
#include "shell/main_thread.hpp"
#include "silent_server.hpp"
#include "support/calls.hpp"
#include "user_default.hpp"
#include "webview.hpp"

namespace quillora::print {
namespace {

using namespace std::chrono_literals;
using quillora::testing::Outcome;
using testing::pump_until;

// A page whose frame fills the printable area, so that the ink on paper shows the margins.
constexpr const char* kFramedPage =
    "<!doctype html><html><head><title>Marks</title><style>html,body{margin:0;height:100%}"
    ".frame{height:100%;box-sizing:border-box;border:2px solid #000;padding:6px;font:20px sans-serif}"
    "</style></head><body><div class=frame>Quillora marks page 1</div></body></html>";

// A chart drawn on a 400 × 200 canvas at the page's top left: four quarters of four colours.
constexpr const char* kCanvasPage =
    "<!doctype html><html><head><title>Chart</title><style>html,body{margin:0}canvas{display:block}</style>"
    "</head><body><canvas id=chart width=400 height=200 style='width:400px;height:200px'></canvas><script>"
    "const c=document.getElementById('chart').getContext('2d');"
    "[['#ff0000',0,0],['#00c000',200,0],['#0000ff',0,100],['#ffc000',200,100]].forEach(([f,x,y])=>{"
    "c.fillStyle=f;c.fillRect(x,y,200,100);});</script></body></html>";

struct PrintRequest {
  std::optional<std::string> printer;
  std::uint32_t copies = 1;
  bool landscape = false;
  std::array<double, 4> margins{14, 14, 16, 14};
  std::string title;
};

std::string job_json(const PrintRequest& request) {
  boost::json::object job;
  job["printer"] = request.printer ? boost::json::value(*request.printer) : boost::json::value(nullptr);
  job["copies"] = request.copies;
  job["landscape"] = request.landscape;
  job["margins"] = boost::json::array(request.margins.begin(), request.margins.end());
  job["grayscale"] = false;
  job["title"] = request.title;
  return boost::json::serialize(job);
}

struct PrintToServer : ::testing::Test {
  testing::PrivateCups cups;
  std::filesystem::path scratch;  // the temporary folder of the prints
  std::unique_ptr<gtk::WebViewPrinting> printing = std::make_unique<gtk::WebViewPrinting>();
  shell::App app;
  std::unique_ptr<testing::TestWindow> window;
  bool web_process_gone = false;

  // How many cases this process has run: GTK's print dialog lists the printers of the first
  // print server that the process printed with, so a dialog case needs a process of its own
  // (as ctest gives every case).
  static inline int cases_run = 0;

  void skip_unless_first_case() {
    if (cases_run > 1) GTEST_SKIP() << "the print dialog needs a process of its own: run this case alone";
  }

  void SetUp() override {
    ++cases_run;
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: set DISPLAY (scripts/test starts Xvfb)";
    testing::use_private_home();
    auto why = cups.start();
    if (!why.empty()) GTEST_SKIP() << "no private print server: " << why;
    // libcups keeps the server per thread: GTK's print dialog asks from this one.
    cupsSetServer(nullptr);
    scratch = cups.folder() / "tmp";
    std::filesystem::create_directories(scratch);
    setenv("TMPDIR", scratch.c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    shell::mark_main_thread();
    window = std::make_unique<testing::TestWindow>();
    g_signal_connect(window->view(), "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer gone) {
                       *static_cast<bool*>(gone) = true;
                     }),
                     &web_process_gone);
    ASSERT_TRUE(window->load(kFramedPage));
  }

  void TearDown() override {
    if (window) g_signal_handlers_disconnect_by_data(window->view(), &web_process_gone);
    window.reset();
    unsetenv("TMPDIR");
  }

  std::future<Outcome> start_print_page(const PrintRequest& request, bool dialog = false) {
    app.provide<PrintBackend>(printing.get());
    auto call = quillora::testing::make_call(
        "print_page", R"({"job":)" + job_json(request) + R"(,"dialog":)" + (dialog ? "true" : "false") + "}", &app,
        std::make_shared<testing::GtkWebViewHandle>(window->view()));
    return std::async(std::launch::async,
                      [call = std::move(call)] { return quillora::testing::run_body(print_page, call); });
  }

  // Runs the main loop until every call has answered. A print dialog still open after the
  // time closes unanswered, so that its call ends.
  void wait(std::vector<std::future<Outcome>*> calls) {
    auto answered = [&] {
      for (auto* call : calls) {
        if (call->wait_for(0s) != std::future_status::ready) return false;
      }
      return true;
    };
    if (pump_until(answered, 120s)) return;
    ADD_FAILURE() << "no answer within 120 s";
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
      if (GTK_IS_PRINT_UNIX_DIALOG(l->data)) gtk_widget_destroy(GTK_WIDGET(l->data));
    }
    g_list_free(toplevels);
    pump_until(answered);
  }

  Outcome print(const PrintRequest& request, bool dialog = false) {
    auto call = start_print_page(request, dialog);
    wait({&call});
    return call.get();
  }

  // No print leaves its private PDF behind.
  void expect_no_scratch_left() {
    EXPECT_TRUE(std::filesystem::is_empty(scratch)) << "left in " << scratch;
  }

  // To a named printer and to the default one, print_page says that the server didn't answer.
  void expect_server_unreachable() {
    for (const PrintRequest& request : {PrintRequest{"Lab", 1, false, {0, 0, 0, 0}, "To Lab"},
                                PrintRequest{std::nullopt, 1, false, {0, 0, 0, 0}, "To the default"}}) {
      auto outcome = print(request);
      ASSERT_FALSE(outcome.ok) << request.title;
      EXPECT_EQ(outcome.error(), "The print server didn't answer.") << request.title;
      expect_no_scratch_left();
    }
  }

  // The one job of that title at the server, on that printer, with that document.
  void expect_job(const PrintRequest& request, const std::string& printer, int copies) {
    SCOPED_TRACE(request.title);
    const auto jobs = testing::server_jobs_named(request.title);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].printer, printer);
    EXPECT_EQ(jobs[0].copies, copies);
    EXPECT_EQ(jobs[0].media, "iso_a4_210x297mm");
    const auto document = cups.spooled(jobs[0].id);
    ASSERT_TRUE(std::filesystem::exists(document)) << document;
    EXPECT_EQ(testing::page_count(document), 1);
    EXPECT_EQ(testing::page_size(document), request.landscape ? std::make_pair(842L, 595L) : std::make_pair(595L, 842L));
    EXPECT_NE(testing::text_of(document).find("Quillora marks page 1"), std::string::npos);
    // The frame's ink lies on the margins (to within 1 mm).
    const auto ink = testing::ink_of(document);
    EXPECT_NEAR(ink.top, request.margins[0], 1.0);
    EXPECT_NEAR(ink.right, request.margins[1], 1.0);
    EXPECT_NEAR(ink.bottom, request.margins[2], 1.0);
    EXPECT_NEAR(ink.left, request.margins[3], 1.0);
  }
};

TEST_F(PrintToServer, NamedAndDefaultQueuesInBothOrientations) {
  struct Case {
    PrintRequest request;
    std::string queue;  // where the job must go
    int copies;         // as the server has it
  };
  const Case cases[] = {
      {{"Lab", 2, false, {14, 14, 16, 14}, "Report — 7B portrait to Lab"}, "Lab", 2},
      {{"Lab", 3, true, {12, 18, 10, 6}, "Results — 7B landscape to Lab"}, "Lab", 3},
      {{std::nullopt, 1, false, {0, 0, 0, 0}, "Sheets — 7B portrait to the default"}, "Desk", 1},
      {{std::nullopt, 0, true, {12, 12, 12, 12}, "Results — 7B landscape to the default"}, "Desk", 1},
  };
  for (const auto& c : cases) {
    auto outcome = print(c.request);
    ASSERT_TRUE(outcome.ok) << c.request.title << ": " << outcome.error();
    EXPECT_EQ(outcome.value, boost::json::value(true)) << c.request.title;
    expect_job(c.request, c.queue, c.copies);
    expect_no_scratch_left();
  }
}

TEST_F(PrintToServer, WithoutAPrinterTheUsersOwnDefaultPrints) {
  using testing::DefaultBy;
  ASSERT_EQ(cups.run("lpadmin -p Mine -E -v file:///dev/null"), 0);
  for (const auto by : {DefaultBy::lpdest, DefaultBy::printer, DefaultBy::lpoptions}) {
    testing::UserDefault chosen(by, "Mine");
    const PrintRequest request{std::nullopt, 1, false, {0, 0, 0, 0}, std::string("Default by ") + testing::name_of(by)};
    auto outcome = print(request);
    ASSERT_TRUE(outcome.ok) << request.title << ": " << outcome.error();
    EXPECT_EQ(outcome.value, boost::json::value(true)) << request.title;
    expect_job(request, "Mine", 1);
    expect_no_scratch_left();
  }
  // A default that names no printer of the server prints nowhere, as with lp.
  testing::UserDefault gone(DefaultBy::lpoptions, "Gone");
  const PrintRequest request{std::nullopt, 1, false, {0, 0, 0, 0}, "Default gone"};
  auto outcome = print(request);
  ASSERT_TRUE(outcome.ok) << outcome.error();
  EXPECT_EQ(outcome.value, boost::json::value(false));
  EXPECT_TRUE(testing::server_jobs_named(request.title).empty());
  expect_no_scratch_left();
}

TEST_F(PrintToServer, ACanvasPrintsWhatWasDrawnOnIt) {
  ASSERT_TRUE(window->load(kCanvasPage));
  const PrintRequest request{"Lab", 1, false, {0, 0, 0, 0}, "Chart on a canvas"};
  auto outcome = print(request);
  ASSERT_TRUE(outcome.ok) << outcome.error();
  EXPECT_EQ(outcome.value, boost::json::value(true));
  const auto jobs = testing::server_jobs_named(request.title);
  ASSERT_EQ(jobs.size(), 1u);
  const testing::Raster page(cups.spooled(jobs[0].id));
  // A CSS pixel is 0.75 points on paper: the middle of each quarter, and what was drawn there.
  struct Quarter {
    double x, y;
    std::array<int, 3> drawn;
  };
  const Quarter quarters[] = {{75, 37.5, {255, 0, 0}},
                              {225, 37.5, {0, 192, 0}},
                              {75, 112.5, {0, 0, 255}},
                              {225, 112.5, {255, 192, 0}}};
  for (const auto& quarter : quarters) {
    const auto printed = page.at(quarter.x, quarter.y);
    for (int channel = 0; channel < 3; ++channel) {
      EXPECT_NEAR(printed[channel], quarter.drawn[channel], 16)
          << "at " << quarter.x << ", " << quarter.y << " pt: printed " << printed[0] << " " << printed[1] << " "
          << printed[2];
    }
  }
}

TEST_F(PrintToServer, PrintsStartedTogetherAllArriveAndThePageLives) {
  const PrintRequest first{"Lab", 1, false, {14, 14, 16, 14}, "First of two"};
  const PrintRequest second{"Lab", 2, true, {12, 12, 12, 12}, "Second of two"};
  const PrintRequest third{std::nullopt, 1, true, {12, 12, 12, 12}, "Third, to the default"};
  auto a = start_print_page(first);
  auto b = start_print_page(second);
  auto c = start_print_page(third);
  wait({&a, &b, &c});
  for (auto* call : {&a, &b, &c}) {
    auto outcome = call->get();
    ASSERT_TRUE(outcome.ok) << outcome.error();
    EXPECT_EQ(outcome.value, boost::json::value(true));
  }
  expect_job(first, "Lab", 1);
  expect_job(second, "Lab", 2);
  expect_job(third, "Desk", 1);
  expect_no_scratch_left();
  EXPECT_FALSE(web_process_gone);
  EXPECT_EQ(window->evaluate("document.querySelector('.frame').textContent"), "Quillora marks page 1");
}

TEST_F(PrintToServer, AJobTheServerRefusesIsNotPrinted) {
  struct Case {
    const char* why;
    const char* before;  // a command that makes the server refuse, or none
    PrintRequest request;
  };
  const Case cases[] = {
      {"printer not accepting jobs", "cupsreject Lab", {"Lab", 1, false, {0, 0, 0, 0}, "Refused: not accepting"}},
      {"copies over the server's limit", "cupsaccept Lab", {"Lab", 100000, false, {0, 0, 0, 0}, "Refused: copies"}},
      {"copies beyond any count", nullptr, {"Lab", 4294967295u, false, {0, 0, 0, 0}, "Refused: copies beyond"}},
      {"default printer not accepting jobs", "cupsreject Desk",
       {std::nullopt, 1, true, {0, 0, 0, 0}, "Refused: default"}},
  };
  for (const auto& c : cases) {
    if (c.before) {
      ASSERT_EQ(cups.run(c.before), 0) << c.before;
    }
    auto outcome = print(c.request);
    ASSERT_TRUE(outcome.ok) << c.why << ": " << outcome.error();
    EXPECT_EQ(outcome.value, boost::json::value(false)) << c.why;
    EXPECT_TRUE(testing::server_jobs_named(c.request.title).empty()) << c.why;
    expect_no_scratch_left();
  }
  // A stopped printer still takes jobs: they wait in its queue.
  ASSERT_EQ(cups.run("cupsdisable Spare"), 0);
  const PrintRequest held{"Spare", 1, false, {0, 0, 0, 0}, "Waits on a stopped printer"};
  auto outcome = print(held);
  ASSERT_TRUE(outcome.ok) << outcome.error();
  EXPECT_EQ(outcome.value, boost::json::value(true));
  EXPECT_EQ(testing::server_jobs_named(held.title).size(), 1u);
}

TEST_F(PrintToServer, PrintersByTheirExactListedName) {
  ASSERT_EQ(cups.run("lpadmin -p 'Lab%2' -E -v file:///dev/null"), 0);
  const PrintRequest percent{"Lab%2", 1, false, {14, 14, 16, 14}, "To a name with a percent sign"};
  auto outcome = print(percent);
  ASSERT_TRUE(outcome.ok) << outcome.error();
  EXPECT_EQ(outcome.value, boost::json::value(true));
  expect_job(percent, "Lab%2", 1);

  for (const char* other_case : {"lab", "LAB%2"}) {
    auto refused = print(PrintRequest{other_case, 1, false, {0, 0, 0, 0}, "Never printed"});
    ASSERT_FALSE(refused.ok) << other_case;
    EXPECT_EQ(refused.error(), std::string(other_case) + " isn't available any more.");
  }
  EXPECT_TRUE(testing::server_jobs_named("Never printed").empty());
}

TEST_F(PrintToServer, AStoppedServerIsSaidToBeUnreachable) {
  cups.stop();
  expect_server_unreachable();
}

TEST_F(PrintToServer, ASilentServerIsSaidToBeUnreachable) {
  testing::SilentServer server;
  printing = std::make_unique<gtk::WebViewPrinting>(1.5);
  expect_server_unreachable();
}

// A page with a line of text and a picture of noise, which no compression shrinks: `side`
// pixels square, a multiple of 4 (so that its rows need no padding).
std::string noisy_page(int side) {
  std::string bmp(54, '\0');  // the headers of an uncompressed 24-bit picture
  auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) bmp[at + i] = static_cast<char>(value >> (8 * i));
  };
  const auto bytes = static_cast<std::uint32_t>(side * side * 3);
  bmp[0] = 'B', bmp[1] = 'M';
  put(2, 54 + bytes, 4), put(10, 54, 4), put(14, 40, 4), put(18, side, 4), put(22, side, 4), put(26, 1, 2),
      put(28, 24, 2), put(34, bytes, 4);
  std::uint32_t state = 2463534242u;
  for (std::uint32_t i = 0; i < bytes; ++i) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    bmp.push_back(static_cast<char>(state));
  }
  return "<!doctype html><html><body style='margin:0;font:20px sans-serif'><p>Quillora marks page 1</p>"
         "<img src='data:image/bmp;base64," +
         base64::encode(bmp) + "'></body></html>";
}

// Over a link that takes a minute to carry the document, never pausing for long, the print
// goes through as one job: a wait that ends only when nothing moves lets it.
TEST_F(PrintToServer, AJobOverASlowLinkArrivesOnce) {
  ASSERT_TRUE(window->load(noisy_page(208)));  // a document of about 500 KB
  const PrintRequest request{"Lab", 1, false, {14, 14, 16, 14}, "Results — 7B over a slow link"};
  Outcome outcome;
  std::size_t carried = 0;
  const auto start = std::chrono::steady_clock::now();
  {
    testing::LinkProxy link(cups.socket(), {8500, testing::LinkProxy::LargeRequestAnswers::relayed});
    // The time a submission may wait while nothing moves, as it was when this link failed.
    printing = std::make_unique<gtk::WebViewPrinting>(10);
    outcome = print(request);
    carried = link.carried();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("the print over the slow link took %.1f s for %zu bytes\n", seconds, carried);
  EXPECT_GT(seconds, 40) << "the link carried the job faster than a slow link would";
  ASSERT_TRUE(outcome.ok) << outcome.error();
  EXPECT_EQ(outcome.value, boost::json::value(true));
  const auto jobs = testing::server_jobs_named(request.title);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_NE(jobs[0].state, IPP_JSTATE_CANCELED);
  const auto document = cups.spooled(jobs[0].id);
  EXPECT_GT(std::filesystem::file_size(document), 400u * 1000);
  EXPECT_EQ(testing::page_count(document), 1);
  EXPECT_NE(testing::text_of(document).find("Quillora marks page 1"), std::string::npos);
  expect_no_scratch_left();
}

// A server that takes the whole job and then never answers, or answers so slowly that the
// print's time runs out: the print isn't answered as done, and nothing of it prints.
TEST_F(PrintToServer, AJobWhoseAnswerNeverComesPrintsNothing) {
  struct Case {
    const char* what;
    testing::LinkProxy::LargeRequestAnswers answers;
    const char* sentence;
  };
  const Case cases[] = {
      {"the answer is swallowed", testing::LinkProxy::LargeRequestAnswers::swallowed,
       "The print server didn't answer."},
      {"the answer comes a byte at a time", testing::LinkProxy::LargeRequestAnswers::trickled,
       "The printer didn't take the job in time. Try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PrintRequest request{"Lab", 1, false, {14, 14, 16, 14}, std::string("Never printed: ") + c.what};
    Outcome outcome;
    {
      testing::LinkProxy link(cups.socket(), {0, c.answers});
      // Two seconds without anything moving, eight for the whole print.
      printing = std::make_unique<gtk::WebViewPrinting>(2, std::chrono::seconds(8));
      outcome = print(request);
      EXPECT_GT(link.carried(), testing::LinkProxy::kLargeRequest) << "the document reached the server";
    }
    ASSERT_FALSE(outcome.ok) << outcome.value;
    EXPECT_EQ(outcome.error(), c.sentence);
    // The server made the job and got its document; it is cancelled, and nothing printed.
    const auto jobs = testing::server_jobs_named(request.title);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, IPP_JSTATE_CANCELED);
    EXPECT_FALSE(std::filesystem::exists(cups.output("Lab")));
    expect_no_scratch_left();
  }
}

// Answers the print dialog as a user would: once the dialog has selected `first`, `choose`
// changes what the user changes; once it has selected `last`, the dialog is answered with Print.
struct DialogAnswer {
  std::string first;
  std::function<void(GtkPrintUnixDialog*)> choose;
  std::string last;
  bool chosen = false;
  bool answered = false;
};

gboolean answer_print_dialog(gpointer data) {
  auto* answer = static_cast<DialogAnswer*>(data);
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    if (!GTK_IS_PRINT_UNIX_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
    auto* dialog = GTK_PRINT_UNIX_DIALOG(l->data);
    GtkPrinter* selected = gtk_print_unix_dialog_get_selected_printer(dialog);
    const std::string name = selected ? gtk_printer_get_name(selected) : "";
    if (!answer->chosen && name == answer->first) {
      answer->choose(dialog);
      answer->chosen = true;
    } else if (answer->chosen && name == answer->last) {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
      answer->answered = true;
    }
  }
  g_list_free(toplevels);
  return answer->answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

TEST_F(PrintToServer, TheDialogCarriesTheUsersChoicesAndTheTitle) {
  skip_unless_first_case();
  // The page asks for one portrait copy on Lab; the user makes it two landscape copies.
  DialogAnswer answer{"Lab", [](GtkPrintUnixDialog* dialog) {
                        GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(dialog);
                        gtk_print_settings_set_n_copies(settings, 2);
                        gtk_print_unix_dialog_set_settings(dialog, settings);
                        g_object_unref(settings);
                        GtkPageSetup* page_setup = gtk_page_setup_copy(gtk_print_unix_dialog_get_page_setup(dialog));
                        gtk_page_setup_set_orientation(page_setup, GTK_PAGE_ORIENTATION_LANDSCAPE);
                        gtk_print_unix_dialog_set_page_setup(dialog, page_setup);
                        g_object_unref(page_setup);
                      },
                      "Lab"};
  const guint timer = g_timeout_add(50, answer_print_dialog, &answer);
  PrintRequest request{"Lab", 1, false, {12, 12, 12, 12}, "Results — 7B through the dialog"};
  auto outcome = print(request, true);
  if (!answer.answered) g_source_remove(timer);
  ASSERT_TRUE(answer.answered);
  ASSERT_TRUE(outcome.ok) << outcome.error();
  EXPECT_EQ(outcome.value, boost::json::value(true));
  request.landscape = true;
  expect_job(request, "Lab", 2);
  expect_no_scratch_left();
}

TEST_F(PrintToServer, TheDialogsFilePrinterWritesTheFile) {
  skip_unless_first_case();
  // The page asks for the default printer; the user picks GTK's file printer instead.
  const auto file = cups.folder() / "chosen.pdf";
  const std::string file_printer = g_dgettext("gtk30", "Print to File");
  DialogAnswer answer{"Desk", [&](GtkPrintUnixDialog* dialog) {
                        GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(dialog);
                        gtk_print_settings_set_printer(settings, file_printer.c_str());
                        gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
                        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
                        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
                        g_free(uri);
                        gtk_print_unix_dialog_set_settings(dialog, settings);
                        g_object_unref(settings);
                      },
                      file_printer};
  const guint timer = g_timeout_add(50, answer_print_dialog, &answer);
  auto outcome = print(PrintRequest{std::nullopt, 1, true, {12, 12, 12, 12}, "Into a file"}, true);
  if (!answer.answered) g_source_remove(timer);
  ASSERT_TRUE(answer.answered);
  ASSERT_TRUE(outcome.ok) << outcome.error();
  EXPECT_EQ(outcome.value, boost::json::value(true));
  EXPECT_EQ(testing::page_size(file), std::make_pair(842L, 595L));
  EXPECT_NE(testing::text_of(file).find("Quillora marks page 1"), std::string::npos);
  EXPECT_TRUE(testing::server_jobs().empty());
}

}  // namespace
}  // namespace quillora::print
