// Time from a print_page call to its answer (the job made at a private print server's queue)
// beside print_pdf into a file (its save dialog answered at once), for a one-page document in
// portrait and in landscape, with a real WebKitGTK web view. Both are measured in the same run,
// taking turns, and their ratio is the cost of the hand-over to the print server. Needs a
// display and root (it starts its own print server).
//
//   print_page_bench [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "../../tests/print/fakes.hpp"
#include "../../tests/print/private_cups.hpp"
#include "../../tests/print/webview.hpp"
#include "print/commands.hpp"
#include "print/gtk/operation.hpp"
#include "shell/main_thread.hpp"
#include "support/calls.hpp"
#include "timing.hpp"

using namespace quillora;

namespace {

// Runs the command on a worker while this (the main) thread runs the loop; its answer and the
// milliseconds it took.
std::pair<quillora::testing::Outcome, double> timed(quillora::testing::Body body, shell::Call call) {
  const auto started = std::chrono::steady_clock::now();
  auto answer = std::async(std::launch::async, [&] { return quillora::testing::run_body(body, std::move(call)); });
  print::testing::pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                             std::chrono::seconds(120));
  auto outcome = answer.get();
  return {std::move(outcome), bench::Millis(std::chrono::steady_clock::now() - started).count()};
}

std::string job(bool landscape) {
  return std::string(R"({"printer":"Lab","copies":1,"landscape":)") + (landscape ? "true" : "false") +
         R"(,"margins":[12,12,12,12],"grayscale":false,"title":"Bench"})";
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  print::testing::PrivateCups cups;
  if (auto why = cups.start(); !why.empty()) {
    std::fprintf(stderr, "print_page_bench: %s\n", why.c_str());
    return 1;
  }
  if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "print_page_bench: needs a display (DISPLAY)\n");
    return 1;
  }
  shell::mark_main_thread();
  const auto folder = cups.folder() / "pdf";
  std::filesystem::create_directories(folder);

  print::gtk::WebViewPrinting printing;
  print::testing::FakeDialogs dialogs;
  shell::App app;
  app.dialogs = &dialogs;
  app.provide<print::PrintBackend>(&printing);
  print::testing::TestWindow window;
  if (!window.load(print::testing::pages_html(1))) return 1;
  auto handle = std::make_shared<print::testing::GtkWebViewHandle>(window.view());

  std::printf("load average before: %s\n", bench::load_average().c_str());
  for (bool landscape : {false, true}) {
    std::vector<double> to_file, to_queue;
    for (int i = 0; i < runs + 1; ++i) {
      dialogs.answer = folder / ("bench-" + std::to_string(i));
      const auto pdf_args = R"({"job":)" + job(landscape) + R"(,"fileName":"b.pdf"})";
      const auto page_args = R"({"job":)" + job(landscape) + R"(,"dialog":false})";
      auto [saved, pdf_ms] = timed(print::print_pdf, quillora::testing::make_call("print_pdf", pdf_args, &app, handle));
      auto [printed, page_ms] =
          timed(print::print_page, quillora::testing::make_call("print_page", page_args, &app, handle));
      if (!saved.ok || !printed.ok || printed.value != boost::json::value(true)) {
        std::fprintf(stderr, "a print failed: %s %s\n", saved.error().c_str(), printed.error().c_str());
        return 1;
      }
      std::filesystem::remove(std::filesystem::path(dialogs.answer->string() + ".pdf"));
      if (i == 0) continue;  // the first run warms WebKit's printing up
      to_file.push_back(pdf_ms);
      to_queue.push_back(page_ms);
    }
    const char* orientation = landscape ? "landscape" : "portrait";
    const double file_ms = bench::report(std::string("print_pdf to a file, 1 page, ") + orientation, to_file);
    const double queue_ms = bench::report(std::string("print_page to a queue, 1 page, ") + orientation, to_queue);
    std::printf("  print_page / print_pdf (medians): %.2f\n", queue_ms / file_ms);
  }
  std::printf("load average after:  %s\n", bench::load_average().c_str());
  return 0;
}
