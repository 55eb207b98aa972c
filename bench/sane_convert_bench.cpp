// TIFF-to-JPEG conversion throughput: 10 colour 300 dpi A4 pages of SANE's test scanner,
// converted 4 at a time (as a batch scan converts them), and one page alone.
//
// Usage: sane_convert_bench [REPETITIONS]   (default 7)

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "sane_common.hpp"
#include "scanner/sane/sane.hpp"
#include "shell/process.hpp"
#include "shell/runtime.hpp"

namespace fs = std::filesystem;
using namespace quillora;
using namespace quillora::bench;

namespace {

// Copies the template pages into `work`, ready to be converted (and removed) again.
std::vector<fs::path> fresh_pages(const std::vector<fs::path>& templates, const fs::path& work) {
  std::vector<fs::path> pages;
  for (const auto& page : templates) {
    pages.push_back(work / page.filename());
    // overwrite_existing lets a page be copied again when an earlier copy is still there.
    fs::copy_file(page, pages.back(), fs::copy_options::overwrite_existing);
  }
  return pages;
}

// Converts every page with `width` at once; seconds, or -1 on a failed conversion.
double convert_all(const std::vector<fs::path>& pages, int width) {
  // Each worker takes the next index with next++, so every page is converted once; with 10 pages
  // and width 4, indices 0 to 9 are handed out and each worker stops at its first index of 10 or
  // more.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < width; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < pages.size();) {
        auto jpeg = scanner::sane::to_jpeg(pages[i]);
        // An error or a JPEG under 1000 bytes marks the run failed; failed is atomic because any
        // worker may set it.
        if (!jpeg || jpeg->size() < 1000) failed = true;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  const double took = seconds_since(start);
  // The time stops only after every worker has joined.
  return failed ? -1 : took;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 7;
  SaneConfig config;
  ::setenv("SANE_CONFIG_DIR", config.dir().c_str(), 1);
  TempFolder scanned("quillora-bench-pages-");
  TempFolder work("quillora-bench-work-");

  // The test scanner with feeder source, colour, 300 dpi and a 210 × 297 mm area, writing TIFF
  // pages as page-0001.tif and on into the scanned folder.
  std::vector<std::string> args{"/usr/bin/scanimage",
                                "-d", "test:0", "--source", "Automatic Document Feeder", "--mode", "Color",
                                "--resolution", "300", "-x", "210", "-y", "297", "--format=tiff",
                                "--batch=" + (scanned.path() / "page-%04d.tif").string(), "--batch-print"};
  auto captured = shell::block_on(shell::capture("/usr/bin/scanimage", args, std::chrono::minutes(5)));
  std::vector<fs::path> templates;
  // The zero-padded page numbers make name order the page order.
  for (const auto& entry : fs::directory_iterator(scanned.path())) templates.push_back(entry.path());
  std::sort(templates.begin(), templates.end());
  if (templates.size() != 10) {
    std::fprintf(stderr, "the test scanner gave %zu pages\n", templates.size());
    return 1;
  }
  std::printf("pages: 10 x %.1f MB colour TIFF (2480 x 3507)\n", fs::file_size(templates[0]) / 1048576.0);

  std::vector<double> four, one;
  double peak_above = 0;
  // Each repetition copies fresh pages, resets the peak before the four-wide run, then times one
  // page alone; the single page's peak is not kept.
  for (int i = 0; i < repetitions; ++i) {
    auto pages = fresh_pages(templates, work.path());
    const double before = resident_mb();
    reset_peak();
    four.push_back(convert_all(pages, 4));
    peak_above = std::max(peak_above, peak_mb() - before);
    auto single = fresh_pages({templates[0]}, work.path());
    one.push_back(convert_all(single, 1));
  }
  // A failed run enters its median as -1. 10 / t4 gives pages per second, e.g. 2.5 s gives 4.0.
  const double t4 = median(four), t1 = median(one);
  std::printf("4 at once: 10 pages in %.3f s = %.1f pages/s (peak +%.1f MB)   one page alone: %.1f ms   (median of %d)\n",
              t4, 10 / t4, peak_above, t1 * 1000, repetitions);
  return 0;
}
