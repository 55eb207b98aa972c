#pragma once
// Pages for the page-check benchmarks: the committed test fixtures, and A4 pages at 300 dpi in
// colour made from them the way a scanner would deliver them.

#include <leptonica/allheaders.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "scanner/page_upright.hpp"
#include "shell/runtime.hpp"

namespace quillora::bench {

inline std::filesystem::path fixture_folder() {
  return std::filesystem::path(QUILLORA_SOURCE_DIR) / "tests/scanner/orient/fixtures";
}

struct Page {
  std::filesystem::path path;
  bool upside_down;  // the right decision
};

// The fixtures; a name with "-down" reads upside down.
inline std::vector<Page> fixture_pages() {
  std::vector<Page> pages;
  for (const auto& entry : std::filesystem::directory_iterator(fixture_folder())) {
    const auto ext = entry.path().extension();
    if (ext != ".jpg" && ext != ".png") continue;
    pages.push_back({entry.path(), entry.path().stem().string().find("-down") != std::string::npos});
  }
  std::sort(pages.begin(), pages.end(), [](const Page& a, const Page& b) { return a.path < b.path; });
  return pages;
}

// The fixture enlarged to A4 at 300 dpi (2480 x 3508), in colour, turned by 180 degrees when
// asked, written as a JPEG of quality 90 into `folder`.
inline std::filesystem::path a4_300dpi(const std::filesystem::path& fixture, bool turned,
                                       const std::filesystem::path& folder) {
  Pix* page = pixRead(fixture.c_str());
  if (!page) throw std::runtime_error("can't read " + fixture.string());
  Pix* grey = pixConvertTo8(page, 0);
  const float factor = 3508.0f / static_cast<float>(pixGetHeight(grey));
  Pix* large = pixScaleGrayLI(grey, factor, factor);
  Pix* colour = pixConvertGrayToColormap(large);
  Pix* rgb = pixConvertTo32(colour);
  if (turned) {
    Pix* rotated = pixRotate180(nullptr, rgb);
    pixDestroy(&rgb);
    rgb = rotated;
  }
  pixSetResolution(rgb, 300, 300);
  const auto out = folder / (fixture.stem().string() + (turned ? "-turned" : "") + "-300dpi.jpg");
  pixWriteJpeg(out.c_str(), rgb, 90, 0);
  for (Pix** p : {&page, &grey, &large, &colour, &rgb}) pixDestroy(p);
  return out;
}

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The machine's load average over 1, 5 and 15 minutes.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// page_upright called as the page calls it, with the page's bytes in Base64.
inline Result<boost::json::value> call_page_upright(const std::string& base64) {
  shell::Call call;
  call.command = "page_upright";
  call.args["data"] = base64;
  return shell::block_on(scanner::page_upright(call));
}

// Runs `work` in a child process, so that what it measures (peak memory, what it leaves in
// the allocator) is its own, and answers what it answered; nothing when the child ended
// without an answer. Call it before this process starts any thread.
template <class Work>
auto in_child(Work work) -> std::optional<decltype(work())> {
  using Value = decltype(work());
  static_assert(std::is_trivially_copyable_v<Value>);
  int ends[2];
  if (pipe(ends) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    const Value value = work();
    (void)!write(ends[1], &value, sizeof value);
    _exit(0);
  }
  close(ends[1]);
  Value value{};
  const bool answered = read(ends[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value);
  close(ends[0]);
  waitpid(child, nullptr, 0);
  if (!answered) return std::nullopt;
  return value;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A private folder for the benchmark's pages, removed at the end.
struct BenchFolder {
  std::filesystem::path path;
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillora-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace quillora::bench
