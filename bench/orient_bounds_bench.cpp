// What crafted and very large image files cost page_upright: for each, from the call to the
// answer in hand, the wall and CPU seconds and the memory beyond what the process held before
// the call, beside the floor in the same run: an ordinary page (A4 at 300 dpi in colour, upside
// down, checked and turned). Each case runs in a process of its own, so that its peak memory is
// its own. The bounds, for the crafted pages: an answer within 2 s, with less than 300 MB more
// memory. The largest ordinary page (A4 at 600 dpi in colour, upside down) is shown beside them.
//   orient_bounds_bench
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
// (jpeglib.h needs size_t and FILE declared first)
#include <jpeglib.h>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "orient_pages.hpp"
#include "scanner/orient/crafted_images.hpp"
#include "scanner/orient/turn.hpp"
#include "shell/base64.hpp"

using namespace quillora;

namespace {

constexpr double kMostSeconds = 2.0;
constexpr double kMostExtraMegabytes = 300.0;

using bench::file_bytes;

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A fixture page enlarged to width x height (nearest pixel), turned by 180 degrees when asked,
// written as a JPEG of quality 90 row by row, so that a page of hundreds of megapixels needs
// no more memory than one row.
void write_enlarged_jpeg(const std::filesystem::path& fixture, int width, int height, int components, bool turned,
                         const std::filesystem::path& out) {
  Pix* read = pixRead(fixture.c_str());
  Pix* grey = pixConvertTo8(read, 0);
  pixDestroy(&read);
  const int source_width = pixGetWidth(grey), source_height = pixGetHeight(grey);
  FILE* file = std::fopen(out.c_str(), "wb");
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * components);
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    int sy = static_cast<int>(static_cast<long long>(y) * source_height / height);
    if (turned) sy = source_height - 1 - sy;
    for (int x = 0; x < width; ++x) {
      int sx = static_cast<int>(static_cast<long long>(x) * source_width / width);
      if (turned) sx = source_width - 1 - sx;
      l_uint32 value = 0;
      pixGetPixel(grey, sx, sy, &value);
      for (int c = 0; c < components; ++c) row[static_cast<std::size_t>(x) * components + c] = static_cast<JSAMPLE>(value);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
  pixDestroy(&grey);
}

long status_kilobytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return 0;
}

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string file_size_text(std::uintmax_t bytes) {
  return bytes < 10 * 1024 ? std::to_string(bytes) + " B" : std::to_string(bytes / 1024) + " KB";
}

struct Measure {
  double wall = 0;
  double cpu = 0;
  double extra_megabytes = 0;
  char answer[96] = {};
};

std::string page_upright_answer(const std::string& base64) {
  auto answer = bench::call_page_upright(base64);
  if (!answer.ok()) return answer.error();
  if (answer->is_null()) return "null";
  return "turned page, " + std::to_string(answer->as_string().size() * 3 / 4 / 1024) + " KB";
}

// Runs `prepare` and then `measured` in a child process; the memory counts from the end of
// `prepare` to the end of `measured`.
Measure in_child(const std::function<void()>& prepare, const std::function<std::string()>& measured) {
  auto measure = bench::in_child([&] {
    prepare();
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long before = status_kilobytes("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    const std::string answer = measured();
    Measure m;
    m.wall = bench::seconds_since(start);
    m.cpu = process_cpu_seconds() - cpu_start;
    m.extra_megabytes = static_cast<double>(status_kilobytes("VmHWM:") - before) / 1024.0;
    std::snprintf(m.answer, sizeof m.answer, "%s", answer.c_str());
    return m;
  });
  if (measure) return *measure;
  Measure none;
  std::snprintf(none.answer, sizeof none.answer, "the child ended without an answer");
  return none;
}

struct Case {
  std::string name;
  std::filesystem::path page;
  bool turn_alone;  // the turn by itself instead of the whole call
  bool crafted = true;
};

}  // namespace

int main() {
  bench::BenchFolder folder;
  const auto fixture = bench::fixture_folder() / "sheet-up.jpg";
  const auto at = [&](const char* name) { return folder.path / name; };

  // The pages, made before any process starts a thread.
  write_file(at("blank-40000.png"), testing::blank_png(40000, 40000, 40000));
  write_file(at("declaring-65500.jpg"), testing::declaring(testing::make_jpeg({}), 65500, 65500));
  write_enlarged_jpeg(fixture, 20000, 28300, 1, true, at("text-20000x28300.jpg"));
  write_file(at("declaring-65294.tif"), testing::tiff_declaring(65294, 2312));
  testing::JpegMaking scans;
  scans.components = 3;
  scans.scan_per_coefficient = true;
  write_file(at("scans-190.jpg"), testing::make_jpeg(scans));
  write_file(at("declaring-6000.jpg"), testing::declaring(testing::make_jpeg({}), 6000, 6000));
  write_file(at("blank-6000.png"), testing::blank_png(6000, 6000, 6000));
  write_enlarged_jpeg(fixture, 4961, 7016, 3, true, at("a4-600dpi-down.jpg"));
  const auto ordinary = bench::a4_300dpi(fixture, true, folder.path);

  const std::vector<Case> cases = {
      {"PNG 40000 x 40000, blank", at("blank-40000.png"), false},
      {"JPEG declaring 65500 x 65500", at("declaring-65500.jpg"), false},
      {"  the same, turn alone", at("declaring-65500.jpg"), true},
      {"JPEG 20000 x 28300, upside down", at("text-20000x28300.jpg"), false},
      {"TIFF declaring 65294 x 2312", at("declaring-65294.tif"), false},
      {"progressive JPEG of 190 scans", at("scans-190.jpg"), false},
      {"JPEG declaring 6000 x 6000 (limit)", at("declaring-6000.jpg"), false},
      {"  the same, turn alone", at("declaring-6000.jpg"), true},
      {"PNG 6000 x 6000, blank (limit)", at("blank-6000.png"), false},
      {"A4 600 dpi colour, upside down", at("a4-600dpi-down.jpg"), false, false},
  };
  const std::string load_before = bench::load_average();

  // Every call after the engine's start on a small page, as in a running program.
  const auto call = [](const std::filesystem::path& page) {
    auto base64 = std::make_shared<std::string>();
    return std::make_pair(
        std::function<void()>([page, base64] {
          (void)page_upright_answer(base64::encode(file_bytes(bench::fixture_folder() / "sheet-up.jpg")));
          *base64 = base64::encode(file_bytes(page));
        }),
        std::function<std::string()>([base64] { return page_upright_answer(*base64); }));
  };
  const auto turn_alone = [&](const std::filesystem::path& page) {
    const auto turned = folder.path / "turned.jpg";
    return std::make_pair(std::function<void()>([turned] { std::filesystem::remove(turned); }),
                          std::function<std::string()>([page, turned] {
                            auto result = scanner::orient::turn(page, turned);
                            return result.ok() ? "turned page, " + std::to_string(result->size() / 1024) + " KB"
                                               : result.error();
                          }));
  };

  const auto [floor_prepare, floor_measured] = call(ordinary);
  const Measure floor = in_child(floor_prepare, floor_measured);
  std::printf("page_upright on crafted and very large pages; floor: an ordinary page (A4 300 dpi colour, upside down)\n");
  std::printf("%-36s %9s %7s %6s %9s %6s  %s\n", "page", "file", "wall s", "CPU s", "extra MB", "×floor", "answer");
  std::printf("%-36s %9s %7.2f %6.2f %9.0f %6s  %s\n", "floor: ordinary page",
              file_size_text(std::filesystem::file_size(ordinary)).c_str(), floor.wall, floor.cpu,
              floor.extra_megabytes, "1.00", floor.answer);
  bool within = true;
  for (const auto& c : cases) {
    const auto [prepare, measured] = c.turn_alone ? turn_alone(c.page) : call(c.page);
    const Measure m = in_child(prepare, measured);
    const bool bounded = m.wall <= kMostSeconds && m.extra_megabytes <= kMostExtraMegabytes;
    if (c.crafted) within &= bounded;
    std::printf("%-36s %9s %7.2f %6.2f %9.0f %6.2f  %s%s\n", c.name.c_str(),
                file_size_text(std::filesystem::file_size(c.page)).c_str(), m.wall, m.cpu, m.extra_megabytes,
                m.wall / floor.wall, m.answer, !c.crafted ? "   (an ordinary page)" : bounded ? "" : "   PAST THE BOUNDS");
  }
  std::printf("load average before: %s   after: %s\n", load_before.c_str(), bench::load_average().c_str());
  std::printf("every crafted page within %.0f s and %.0f MB: %s\n", kMostSeconds, kMostExtraMegabytes,
              within ? "yes" : "NO");
  return within ? 0 : 1;
}
