// Bounds on what comes from outside a scan: TIFF pages that declare far more than they hold, and
// a scanimage that floods its output. Each case is timed and its peak memory above the process's
// resident memory before it is measured, beside its floor in the same run (an ordinary A4 colour
// page; an ordinary three-page scan).
//
// Usage: sane_bounds_bench [FLOOD_MIB]   (default 512)

#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "sane_common.hpp"
#include "scanner/sane/sane.hpp"
#include "scanner/sane/squeezed_page.hpp"
#include "shell/call.hpp"
#include "shell/runtime.hpp"

namespace fs = std::filesystem;
using namespace quillora;
using namespace quillora::bench;

namespace {

// One case's wall seconds, its peak resident MB above the resident figure before it, and what it
// answered.
struct Measured {
  double seconds, peak_mb;
  std::string outcome;
};

// The peak is reset after the resident figure is read, so peak_mb() afterwards covers only the
// work, and only the work is inside the timing.
Measured measure(const std::function<std::string()>& work) {
  const double before = resident_mb();
  reset_peak();
  const auto start = std::chrono::steady_clock::now();
  std::string outcome = work();
  return Measured{seconds_since(start), peak_mb() - before, std::move(outcome)};
}

// Prints the case with its ratio to the floor's seconds; e.g. 0.9 s against a 0.3 s floor prints
// x3.0, and the floor against itself prints x1.0.
void report(const char* what, const Measured& m, const Measured& floor) {
  std::printf("  %-44s %7.3f s  x%-7.1f peak +%7.1f MB  %s\n", what, m.seconds, m.seconds / floor.seconds,
              m.peak_mb, m.outcome.c_str());
}

// The page count on success, otherwise the error text.
std::string answer_of(const Result<std::uint32_t>& pages) {
  return pages ? std::to_string(*pages) + " pages" : pages.error();
}

// A page's channel that takes the events and drops them.
class Dropping final : public shell::EventSender {
 public:
  bool send(boost::json::value) override { return true; }
};

// A scanimage acting out one scenario of the test stand-in.
fs::path stand_in(const fs::path& dir, const std::string& scenario) {
  const auto program = dir / ("scanimage-" + scenario);
  std::ofstream(program) << "#!/bin/sh\nexec bash '" QUILLORA_SOURCE_DIR "/tests/scanner/sane/stand_in.sh' '"
                         << scenario << "' '" << (dir / "calls").string() << "' \"$@\"\n";
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

}  // namespace

int main(int argc, char** argv) {
  const long flood_mib = argc > 1 ? std::atol(argv[1]) : 512;
  TempFolder work("quillora-bench-bounds-");
  // Null handlers keep libtiff from printing errors and warnings while the oversized pages are
  // read.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);

  std::printf("TIFF pages to JPEG\n");
  // A TIFF's declared geometry: bits per sample, samples per pixel and its compression.
  struct Page {
    const char* what;
    std::uint32_t width, height;
    std::uint16_t bits, samples, compression;
  };
  const Page floor_page{"floor: A4 300 dpi colour, plain", 2480, 3507, 8, 3, COMPRESSION_NONE};
  const Page pages[] = {
      {"65294 x 2312 lineart in fax coding", 65294, 2312, 1, 1, COMPRESSION_CCITTFAX4},
      {"65294 x 2312 16-bit colour in LERC", 65294, 2312, 16, 3, COMPRESSION_LERC},
      {"65294 x 2312 16-bit colour in zstd", 65294, 2312, 16, 3, COMPRESSION_ZSTD},
      {"9000 x 11000 16-bit colour in zstd (largest)", 9000, 11000, 16, 3, COMPRESSION_ZSTD},
  };
  // Every case rewrites the same page-0001.tif. Writing it lies outside measure, so only to_jpeg
  // is timed and counted toward the peak, and the TIFF's size on disk is put before the outcome.
  auto convert = [&](const Page& page) {
    const auto path = work.path() / "page-0001.tif";
    testing::write_squeezed_page(path, page.width, page.height, page.bits, page.samples, page.compression);
    const auto size = fs::file_size(path);
    auto m = measure([&] {
      auto jpeg = scanner::sane::to_jpeg(path);
      return jpeg ? "JPEG of " + std::to_string(jpeg->size()) + " bytes" : jpeg.error();
    });
    m.outcome = "(" + std::to_string(size) + "-byte TIFF) " + m.outcome;
    return m;
  };
  // The floor is converted first so that every later case has its seconds to compare with.
  const Measured floor = convert(floor_page);
  report(floor_page.what, floor, floor);
  for (const auto& page : pages) report(page.what, convert(page), floor);

  std::printf("A scanimage that floods its output with %ld MiB without a line end\n", flood_mib);
  ::setenv("FLOOD_BYTES", std::to_string(flood_mib << 20).c_str(), 1);
  ::setenv("TMPDIR", work.path().c_str(), 1);
  using namespace quillora::scanner;
  const ScanSettings settings{75, ColorMode::gray, PaperSize::A4, false, ScanEngine::auto_};
  auto scan = [&](const std::string& scenario) {
    scanner::sane::ScanParams params;
    params.scanimage = stand_in(work.path(), scenario);
    params.options_limit = params.output_limit = std::chrono::minutes(5);
    auto channel = std::make_shared<Dropping>();
    return measure([&] {
      return answer_of(shell::block_on(scanner::sane::scan({"sane:stand-in:0", "x"}, settings, channel, params)));
    });
  };
  // The feeder scenario is the floor that the flooding scenarios are compared with.
  const Measured scan_floor = scan("feeder");
  report("floor: a three-page scan", scan_floor, scan_floor);
  report("the option listing floods its errors", scan("flood-options"), scan_floor);
  report("the batch floods its output", scan("flood-output"), scan_floor);
  report("the batch floods its errors after 2 pages", scan("flood-errors"), scan_floor);

  // The first line of /proc/loadavg shows how busy the machine was during the run.
  std::ifstream loadavg("/proc/loadavg");
  std::string load;
  std::getline(loadavg, load);
  std::printf("load: %s\n", load.c_str());
  return 0;
}
