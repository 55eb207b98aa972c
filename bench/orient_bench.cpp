// The page check on A4 pages at 300 dpi in colour (JPEG), one core, beside its floors in the
// same run: CPU seconds of the check of an upright page and of two upside-down pages, each round
// taking the check and its floors in turn, so that a change in the machine's load touches them
// alike; then the turn, and three page_upright calls at once (throughput, peak memory).
//
// Beside the check, in a process of its own after each round: the previous set-up (the second
// reading went over all of the page that did not read upside down, and each check gave its
// freed memory back to the system).
//
// Floors:
//   tesseract --psm 0   what `tesseract page.jpg - --psm 0` does once its engine has started:
//                       the page read whole, then orientation and script detection.
//   bare Tesseract      the least Tesseract work of the check's own kind on its 150 dpi grey
//                       page: the layout with orientation detection, and for a page that reads
//                       upside down one recognition.
//
//   orient_bench [rounds, 8 when not given]
#include <omp.h>
#include <sched.h>
#include <sys/resource.h>
#include <tesseract/baseapi.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "orient_pages.hpp"
#include "scanner/orient/decision.hpp"
#include "scanner/orient/grey_page.hpp"
#include "scanner/orient/recognise.hpp"
#include "scanner/orient/turn.hpp"
#include "shell/base64.hpp"

using namespace quillora;

namespace {

using bench::file_bytes;

struct ThreeAtOnce {
  double pages_per_second;
  double peak_megabytes;
};

// Three calls at once, `rounds` times (in a process of its own, so that its peak memory is its
// own).
ThreeAtOnce three_at_once(const std::vector<std::string>& pages, int rounds) {
  (void)bench::call_page_upright(pages[0]);  // engine start, not measured
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    std::vector<std::future<Result<boost::json::value>>> calls;
    for (const auto& page : pages) calls.push_back(std::async(std::launch::async, bench::call_page_upright, page));
    for (auto& call : calls) (void)call.get();
  }
  const double per_second = rounds * pages.size() / bench::seconds_since(start);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {per_second, usage.ru_maxrss / 1024.0};
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

template <class F>
double cpu_seconds(F f) {
  const double start = thread_cpu_seconds();
  f();
  return thread_cpu_seconds() - start;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double least(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// `tesseract page.jpg - --psm 0` after its start: the command line reads the page, finds its
// lines with orientation detection, then asks for the orientation once more to print it.
class CommandLineOrientation {
 public:
  CommandLineOrientation() {
    if (api_.Init(scanner::orient::kTessdata, "osd") != 0) throw std::runtime_error("no osd data");
    api_.SetPageSegMode(tesseract::PSM_OSD_ONLY);
  }
  void run(const std::filesystem::path& page) {
    scanner::orient::PixHandle pix(pixRead(page.c_str()));
    api_.SetImage(pix.get());
    std::unique_ptr<tesseract::PageIterator> layout(api_.AnalyseLayout());
    std::unique_ptr<char[]> text(api_.GetOsdText(0));
    api_.Clear();
  }

 private:
  tesseract::TessBaseAPI api_;
};

// The layout with orientation detection and, when a block reads upside down, one recognition,
// set up as the check sets up its engine.
class BareTesseract {
 public:
  BareTesseract() {
    std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg"};
    std::vector<std::string> values = {"0", "0"};
    if (api_.Init(scanner::orient::kTessdata, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
      throw std::runtime_error("no eng data");
    }
    api_.SetVariable("min_orientation_margin", "0");
    api_.SetVariable("tessedit_do_invert", "0");
  }
  void run(Pix* grey) {
    api_.SetPageSegMode(tesseract::PSM_AUTO_OSD);
    api_.SetImage(grey);
    api_.SetSourceResolution(150);
    std::unique_ptr<tesseract::PageIterator> blocks(api_.AnalyseLayout());
    bool down = false;
    if (blocks && !blocks->Empty(tesseract::RIL_BLOCK)) {
      do {
        tesseract::Orientation orientation{};
        tesseract::WritingDirection direction{};
        tesseract::TextlineOrder order{};
        float deskew = 0;
        blocks->Orientation(&orientation, &direction, &order, &deskew);
        down = down || orientation == tesseract::ORIENTATION_PAGE_DOWN;
      } while (blocks->Next(tesseract::RIL_BLOCK));
    }
    if (down) api_.Recognize(nullptr);
    api_.Clear();
  }

 private:
  tesseract::TessBaseAPI api_;
};

constexpr int kPages = 3;

// What one round measures, in a process of its own (so that what one set-up leaves in the
// allocator does not touch the other), on one core: each page once to warm up, then once
// measured, with the floors between.
struct Round {
  double check[kPages];
  double command_line[kPages];
  double bare[kPages];
  bool right;
};

Round measure_round(const std::filesystem::path (&pages)[kPages], const bool (&down)[kPages], bool previous) {
  cpu_set_t one{};
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);
  omp_set_max_active_levels(0);  // as the check's engines do
  scanner::orient::Setup setup;
  if (previous) {
    setup.second_pass = scanner::orient::Setup::SecondPass::rest;
    setup.keep_memory = false;
  }
  const auto check = [&](const std::filesystem::path& page) {
    const auto pieces = scanner::orient::recognise(page, setup);
    return pieces && scanner::orient::reads_upside_down(*pieces);
  };
  Round round{};
  round.right = true;
  for (int i = 0; i < kPages; ++i) round.right &= check(pages[i]) == down[i];
  if (previous) {
    for (int i = 0; i < kPages; ++i) round.check[i] = cpu_seconds([&] { round.right &= check(pages[i]) == down[i]; });
    return round;
  }
  CommandLineOrientation command_line;
  BareTesseract bare;
  std::vector<scanner::orient::PixHandle> greys;
  for (const auto& page : pages) {
    greys.push_back(scanner::orient::grey_page(file_bytes(page), setup.long_side, setup.enlarge));
    command_line.run(page);
    bare.run(greys.back().get());
  }
  for (int i = 0; i < kPages; ++i) {
    round.check[i] = cpu_seconds([&] { round.right &= check(pages[i]) == down[i]; });
    round.command_line[i] = cpu_seconds([&] { command_line.run(pages[i]); });
    round.bare[i] = cpu_seconds([&] { bare.run(greys[static_cast<std::size_t>(i)].get()); });
  }
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
  bench::BenchFolder folder;
  const auto sheet = bench::fixture_folder() / "sheet-up.jpg";
  const auto upright = bench::a4_300dpi(sheet, false, folder.path);
  const auto upside_down = bench::a4_300dpi(sheet, true, folder.path);
  const auto essay_down = bench::a4_300dpi(bench::fixture_folder() / "essay-up.jpg", true, folder.path);
  const std::string load_before = bench::load_average();

  const std::vector<std::string> mix = {base64::encode(file_bytes(upright)), base64::encode(file_bytes(upside_down)),
                                        base64::encode(file_bytes(essay_down))};
  const auto three = bench::in_child([&] { return three_at_once(mix, rounds); });

  // The check and the previous set-up in turn, each round in processes of their own.
  const std::filesystem::path pages[kPages] = {upright, upside_down, essay_down};
  const bool down[kPages] = {false, true, true};
  const char* names[kPages] = {"upright page", "upside-down page", "upside-down handwriting"};
  std::vector<double> check[kPages], previous[kPages], command_line[kPages], bare[kPages];
  bool right = true;
  for (int r = 0; r < rounds; ++r) {
    // Every other round the previous set-up goes first, so that a load that rises or falls
    // through the run touches both alike.
    const auto measure = [&](bool previous) {
      return bench::in_child([&] { return measure_round(pages, down, previous); }).value_or(Round{});
    };
    Round now{}, before{};
    if (r % 2 == 0) {
      now = measure(false);
      before = measure(true);
    } else {
      before = measure(true);
      now = measure(false);
    }
    right &= now.right && before.right;
    for (int i = 0; i < kPages; ++i) {
      check[i].push_back(now.check[i]);
      command_line[i].push_back(now.command_line[i]);
      bare[i].push_back(now.bare[i]);
      previous[i].push_back(before.check[i]);
    }
  }

  // The turn, on one core.
  cpu_set_t one{};
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);
  const auto turned = folder.path / "turned.jpg";
  std::vector<double> turn;
  for (int r = 0; r < rounds; ++r) {
    std::filesystem::remove(turned);
    turn.push_back(cpu_seconds([&] { right &= scanner::orient::turn(upside_down, turned).ok(); }));
  }

  std::printf("A4 300 dpi colour JPEG, one core, CPU seconds: median of %d rounds (least in brackets)\n", rounds);
  std::printf("load average before: %s   after: %s\n", load_before.c_str(), bench::load_average().c_str());
  std::printf("%-24s %15s %15s %12s %16s %6s %14s %6s\n", "check of", "check", "previous", "ratio",
              "tesseract --psm0", "ratio", "bare Tesseract", "ratio");
  for (int i = 0; i < kPages; ++i) {
    const double now = median(check[i]), before = median(previous[i]);
    const double floor_a = median(command_line[i]), floor_b = median(bare[i]);
    std::printf("%-24s %6.3f (%6.3f) %6.3f (%6.3f) %4.2f (%4.2f) %16.3f %6.2f %14.3f %6.2f\n", names[i], now,
                least(check[i]), before, least(previous[i]), now / before, least(check[i]) / least(previous[i]),
                floor_a, now / floor_a, floor_b, now / floor_b);
  }
  std::printf("turn to JPEG 92:           %7.3f\n", median(turn));
  if (three) {
    std::printf("three page_upright calls at once: %.2f pages/s, peak memory %.0f MB\n", three->pages_per_second,
                three->peak_megabytes);
  }
  std::printf("decisions right: %s\n", right ? "yes" : "NO");
  return right && three ? 0 : 1;
}
