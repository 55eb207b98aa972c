// A 10-page feeder scan of SANE's test scanner (colour, 300 dpi, A4) through `scanner_scan`,
// against bare `scanimage` writing the same pages, once at the test scanner's full speed and
// once at a real feeder's pace (the test scanner's read delay, about 2.4 s a page); and the
// host's peak memory during the scan above its idle figure. The pages go to a counting channel
// here; bench/shell/page_bench measures the same scan with its pages delivered to a real page.
//
// Usage: sane_scan_bench [REPETITIONS_FULL_SPEED [REPETITIONS_FEEDER_PACE]]   (default 7 and 3)

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sane_common.hpp"
#include "scanner/commands.hpp"
#include "shell/process.hpp"
#include "shell/runtime.hpp"

namespace quillora::bench {
namespace {

// The page's channel: counts page events, keeps nothing.
class CountingChannel : public shell::EventSender {
 public:
  bool send(boost::json::value message) override {
    if (message.as_object().at("kind") == "page") ++pages;
    return true;
  }
  std::atomic<int> pages{0};
};

class BenchWebView : public shell::WebView {
 public:
  bool with_native_view(std::function<void(void*)>) override { return false; }
  std::shared_ptr<shell::EventSender> channel(const std::string&) override { return events; }
  std::shared_ptr<CountingChannel> events = std::make_shared<CountingChannel>();
};

// Seconds for the bare scanimage run; -1 when it failed.
double bare_scan() {
  TempFolder folder("quillora-bench-bare-");
  std::vector<std::string> args{"/usr/bin/scanimage",
                                "-d", "test:0", "--source", "Automatic Document Feeder", "--mode", "Color",
                                "--resolution", "300", "-x", "210", "-y", "297", "--format=tiff",
                                "--batch=" + (folder.path() / "page-%04d.tif").string(), "--batch-print"};
  const auto start = std::chrono::steady_clock::now();
  auto captured = shell::block_on(shell::capture("/usr/bin/scanimage", args, std::chrono::minutes(5)));
  const double took = seconds_since(start);
  if (!captured || !captured->has_value()) return -1;
  int pages = 0;
  for (char c : (*captured)->out) pages += c == '\n';
  return pages == 10 ? took : -1;
}

// Seconds for the scan through the command; -1 when it did not answer 10 pages.
double host_scan() {
  auto webview = std::make_shared<BenchWebView>();
  shell::Call call;
  call.command = "scanner_scan";
  call.args = boost::json::parse(
                  R"({"device":{"id":"sane:test:0","name":"Noname frontend-tester"},)"
                  R"("settings":{"dpi":300,"color":"color","paper":"A4","duplex":false,"engine":"auto"},)"
                  R"("onEvent":"bench"})")
                  .as_object();
  call.webview = webview;
  const auto start = std::chrono::steady_clock::now();
  auto answer = shell::block_on(scanner::scanner_scan(call));
  const double took = seconds_since(start);
  if (!answer || *answer != 10 || webview->events->pages != 10) {
    std::fprintf(stderr, "host scan failed: %s\n", answer ? "wrong count" : answer.error().c_str());
    return -1;
  }
  return took;
}

void compare(const char* pace, int repetitions) {
  std::vector<double> bare, host;
  for (int i = 0; i < repetitions; ++i) {
    // Alternate the order so that neither side always runs on a warmer cache.
    if (i % 2 == 0) {
      bare.push_back(bare_scan());
      host.push_back(host_scan());
    } else {
      host.push_back(host_scan());
      bare.push_back(bare_scan());
    }
  }
  const double b = median(bare), h = median(host);
  std::printf("%-12s bare scanimage %7.3f s   scanner_scan %7.3f s   host adds %+6.1f %%   (median of %d)\n", pace, b, h,
              (h / b - 1) * 100, repetitions);
}

}  // namespace
}  // namespace quillora::bench

int main(int argc, char** argv) {
  using namespace quillora::bench;
  const int full_reps = argc > 1 ? std::atoi(argv[1]) : 7;
  const int pace_reps = argc > 2 ? std::atoi(argv[2]) : 3;

  // The environment is changed only here, while no scan runs.
  TempFolder tmp("quillora-bench-tmp-");
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  ::setenv("QUILLORA_SCANIMAGE", "/usr/bin/scanimage", 1);
  SaneConfig full;
  SaneConfig feeder_pace("read-delay true\nread-delay-duration 20000\n");

  ::setenv("SANE_CONFIG_DIR", full.dir().c_str(), 1);
  quillora::shell::block_on(quillora::shell::sleep(std::chrono::milliseconds(10)));  // start the run time
  const double idle = resident_mb();
  reset_peak();
  const double one = host_scan();
  const double peak = peak_mb();
  std::printf("memory       idle %.1f MB   peak during a 10-page colour scan %.1f MB   (+%.1f MB; scan %.2f s)\n",
              idle, peak, peak - idle, one);

  compare("full speed", full_reps);
  if (pace_reps > 0) {
    ::setenv("SANE_CONFIG_DIR", feeder_pace.dir().c_str(), 1);
    compare("feeder pace", pace_reps);
  }
  return 0;
}
