// Benchmarks of the scan-folder import:
// - a take of 40 settled 2 MB JPEG files, alone and through the command body (time, and the
//   most heap memory held at once during one take);
// - a take of a folder of 10,000 entries that are too young or no image, which finds nothing
//   (the web interface repeats it every 3 seconds while the folder watch is on).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>

#include "folder/commands.hpp"
#include "folder/take.hpp"
#include "shell/runtime.hpp"

// Heap accounting: every operator new of the process is counted, so the peak of one take
// is the highest sum of live allocations between two marks.
namespace {
std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};

void* counted_allocation(std::size_t size) {
  void* block = std::malloc(size + 16);
  if (!block) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  const long long now = live_bytes.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
  long long peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(block) + 16;
}

void counted_release(void* pointer) {
  if (!pointer) return;
  void* block = static_cast<char*>(pointer) - 16;
  live_bytes.fetch_sub(static_cast<long long>(*static_cast<std::size_t*>(block)));
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* pointer) noexcept { counted_release(pointer); }
void operator delete[](void* pointer) noexcept { counted_release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { counted_release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { counted_release(pointer); }

namespace {

namespace fs = std::filesystem;
using namespace quillora;

// A folder in the temporary folder, removed at the end.
struct BenchFolder {
  BenchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillora-folder-bench.XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

void set_modified(const fs::path& file, timespec when) {
  const timespec times[2] = {when, when};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

timespec seconds_from_now(long seconds) {
  timespec now = folder::wall_clock_now();
  now.tv_sec += seconds;
  return now;
}

constexpr int kFiles = 40;
constexpr std::size_t kFileSize = 2 * 1024 * 1024;

std::string file_name(int i) { return "scan-" + std::to_string(i) + ".jpg"; }

// 40 JPEG-sized files of random bytes behind a JPEG signature.
void fill_with_scans(const fs::path& folder) {
  std::mt19937_64 random(42);
  std::string bytes(kFileSize, '\0');
  for (int i = 0; i < kFiles; ++i) {
    for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
      const auto word = random();
      std::memcpy(bytes.data() + at, &word, 8);
    }
    bytes[0] = '\xFF';
    bytes[1] = '\xD8';
    std::ofstream(folder / file_name(i), std::ios::binary) << bytes;
  }
}

// Puts the taken files back and makes them settled again.
void put_back(const fs::path& folder) {
  for (int i = 0; i < kFiles; ++i) {
    const auto imported = folder / "Imported" / file_name(i);
    if (fs::exists(imported)) fs::rename(imported, folder / file_name(i));
    set_modified(folder / file_name(i), seconds_from_now(-60 - i));
  }
}

void report_peak(benchmark::State& state, long long most) {
  state.counters["peak_heap_MB"] = static_cast<double>(most) / (1024.0 * 1024.0);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["max_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_TakeFortySettledJpegs(benchmark::State& state) {
  BenchFolder folder;
  fill_with_scans(folder.path);
  long long most = 0;
  for (auto _ : state) {
    state.PauseTiming();
    put_back(folder.path);
    const long long before = live_bytes.load();
    peak_bytes.store(before);
    state.ResumeTiming();

    auto taken = folder::take(folder.path);

    state.PauseTiming();
    if (!taken || taken->size() != kFiles) state.SkipWithError("the take did not answer all 40 files");
    most = std::max(most, peak_bytes.load() - before);
    benchmark::DoNotOptimize(taken);
    taken = std::vector<folder::FolderFile>{};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * kFileSize);
  report_peak(state, most);
}
BENCHMARK(BM_TakeFortySettledJpegs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// The same through the command body: the take on the blocking pool and the JSON answer.
void BM_FolderTakeCommandFortySettledJpegs(benchmark::State& state) {
  BenchFolder folder;
  fill_with_scans(folder.path);
  long long most = 0;
  for (auto _ : state) {
    state.PauseTiming();
    put_back(folder.path);
    shell::Call call;
    call.command = "folder_take";
    call.args = boost::json::object{{"folder", folder.path.string()}};
    const long long before = live_bytes.load();
    peak_bytes.store(before);
    state.ResumeTiming();

    auto answer = shell::block_on(folder::folder_take(call));

    state.PauseTiming();
    if (!answer || answer->as_array().size() != kFiles) state.SkipWithError("the command did not answer all 40 files");
    most = std::max(most, peak_bytes.load() - before);
    benchmark::DoNotOptimize(answer);
    answer = boost::json::value();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * kFileSize);
  report_peak(state, most);
}
BENCHMARK(BM_FolderTakeCommandFortySettledJpegs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// 10,000 entries, none of which qualifies: young images, settled files of other kinds,
// and subfolders.
void BM_TakeFindsNothingAmongTenThousand(benchmark::State& state) {
  BenchFolder folder;
  const timespec young = seconds_from_now(3600);  // young for the whole run
  const timespec settled = seconds_from_now(-3600);
  const char* const other_kinds[] = {".txt", ".tif", ".heic", ".log"};
  for (int i = 0; i < 10'000; ++i) {
    const std::string stem = "entry-" + std::to_string(i);
    if (i % 100 == 0) {
      fs::create_directory(folder.path / (stem + ".jpg"));
      continue;
    }
    const bool image = i % 2 == 0;
    const fs::path file = folder.path / (stem + (image ? ".jpg" : other_kinds[i % 4]));
    std::ofstream(file, std::ios::binary) << "some bytes";
    set_modified(file, image ? young : settled);
  }
  long long most = 0;
  for (auto _ : state) {
    const long long before = live_bytes.load();
    peak_bytes.store(before);
    auto taken = folder::take(folder.path);
    if (!taken || !taken->empty()) state.SkipWithError("the take found something");
    most = std::max(most, peak_bytes.load() - before);
  }
  if (fs::exists(folder.path / "Imported")) state.SkipWithError("the take left a trace");
  report_peak(state, most);
}
BENCHMARK(BM_TakeFindsNothingAmongTenThousand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
