// Time from a print_pdf call (its save dialog answered at once) to the PDF file on disk, for a
// one-page and a ten-page document, with a real WebKitGTK web view. Needs a display.
//
//   print_pdf_bench [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "../../tests/print/fakes.hpp"
#include "../../tests/print/webview.hpp"
#include "print/commands.hpp"
#include "print/gtk/operation.hpp"
#include "shell/main_thread.hpp"
#include "support/calls.hpp"
#include "timing.hpp"

using namespace quillora;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  // DISPLAY is checked first so gtk_init_check is not reached without one; a failure of either
  // ends the run with status 1.
  if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "print_pdf_bench: needs a display (DISPLAY)\n");
    return 1;
  }
  shell::mark_main_thread();
  // mkdtemp replaces the six X's in the buffer in place, so afterwards pattern names the created
  // folder; it returns null on failure.
  char pattern[] = "/tmp/quillora-print-bench.XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::filesystem::path folder = pattern;

  print::gtk::WebViewPrinting printing;
  print::testing::FakeDialogs dialogs;
  shell::App app;
  app.dialogs = &dialogs;
  app.provide<print::PrintBackend>(&printing);

  // Each document size gets its own window and web view, which go out of scope after that size's
  // runs.
  for (int pages : {1, 10}) {
    print::testing::TestWindow window;
    if (!window.load(print::testing::pages_html(pages))) return 1;
    auto handle = std::make_shared<print::testing::GtkWebViewHandle>(window.view());
    std::vector<double> samples;
    // There are runs + 1 iterations because the first is dropped below, which leaves runs samples;
    // each run gets its own base name, and the file appears with .pdf appended to it.
    for (int i = 0; i < runs + 1; ++i) {
      const auto path = folder / ("bench-" + std::to_string(i));
      dialogs.answer = path;
      auto call = quillora::testing::make_call(
          "print_pdf",
          R"({"job":{"copies":1,"landscape":false,"margins":[14,14,16,14],"grayscale":false,"title":"Bench"},"fileName":"b.pdf"})",
          &app, handle);
      std::optional<quillora::testing::Outcome> out;
      const auto started = std::chrono::steady_clock::now();
      // print_pdf runs on a separate thread while this thread pumps the GTK loop until out is set
      // or 60 seconds pass; the join comes before out is read.
      std::thread caller([&] { out = quillora::testing::run_body(print::print_pdf, call); });
      print::testing::pump_until([&] { return out.has_value(); }, std::chrono::seconds(60));
      caller.join();
      const auto file = std::filesystem::path(path.string() + ".pdf");
      if (!out || !out->ok || !std::filesystem::exists(file)) {
        std::fprintf(stderr, "print_pdf failed: %s\n", out ? out->error().c_str() : "no answer");
        return 1;
      }
      // The time is taken after the file check, so it covers the join and the check as well.
      const double ms = bench::Millis(std::chrono::steady_clock::now() - started).count();
      if (i > 0) samples.push_back(ms);  // the first run warms WebKit's printing up
      std::filesystem::remove(file);
    }
    bench::report("print_pdf to file on disk, " + std::to_string(pages) + (pages == 1 ? " page" : " pages"), samples);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
