// Benchmarks of the scan-folder import:
// - a take of 40 settled 2 MB JPEG files, alone and through the command body (time, and the
//   most heap memory held at once during one take);
// - a take of a folder of 10,000 entries that are too young or no image, which finds nothing
//   (the web interface repeats it every 3 seconds while the folder watch is on).
// Until the files are in the page's hand, from the page's call: bench/shell/page_bench.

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
#include <string>

#include "folder/commands.hpp"
#include "folder/take.hpp"
#include "folder/scratch.hpp"
#include "random_scans.hpp"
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

using testing::set_modified;
using testing::shifted;
using testing::TempFolder;

timespec seconds_from_now(long seconds) { return shifted(folder::wall_clock_now(), seconds * 1'000'000'000LL); }

constexpr int kFiles = 40;
constexpr std::size_t kFileSize = 2 * 1024 * 1024;

std::string file_name(int i) { return "scan-" + std::to_string(i) + ".jpg"; }

// 40 JPEG-sized files of random bytes behind a JPEG signature.
void fill_with_scans(const fs::path& folder) { bench::write_random_scans(folder, kFiles, kFileSize, file_name); }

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

// Times `take_all` (which answers how many files it took) on 40 settled files each round, and
// reports the most heap memory held at once above what was held before.
template <class TakeAll>
void measure_forty(benchmark::State& state, TakeAll take_all) {
  TempFolder folder;
  fill_with_scans(folder.path());
  long long most = 0;
  for (auto _ : state) {
    state.PauseTiming();
    put_back(folder.path());
    const long long before = live_bytes.load();
    peak_bytes.store(before);
    state.ResumeTiming();
    const std::size_t answered = take_all(folder.path());
    state.PauseTiming();
    if (answered != kFiles) state.SkipWithError("the take did not answer all 40 files");
    most = std::max(most, peak_bytes.load() - before);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * kFileSize);
  state.counters["live_MB"] = static_cast<double>(live_bytes.load()) / (1024.0 * 1024.0);
  report_peak(state, most);
}

void BM_TakeFortySettledJpegs(benchmark::State& state) {
  measure_forty(state, [](const fs::path& folder) -> std::size_t {
    auto taken = folder::take(folder);
    return taken ? taken->size() : 0;
  });
}
BENCHMARK(BM_TakeFortySettledJpegs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// The same through the command body: the take on the blocking pool and the JSON answer.
void BM_FolderTakeCommandFortySettledJpegs(benchmark::State& state) {
  measure_forty(state, [](const fs::path& folder) -> std::size_t {
    shell::Call call;
    call.command = "folder_take";
    call.args = boost::json::object{{"folder", folder.string()}};
    auto answer = shell::block_on(folder::folder_take(call));
    return answer ? answer->as_array().size() : 0;
  });
}
BENCHMARK(BM_FolderTakeCommandFortySettledJpegs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// 10,000 entries, none of which qualifies: young images, settled files of other kinds,
// and subfolders.
void BM_TakeFindsNothingAmongTenThousand(benchmark::State& state) {
  TempFolder folder;
  const fs::path& path = folder.path();
  const timespec young = seconds_from_now(3600);  // young for the whole run
  const timespec settled = seconds_from_now(-3600);
  const char* const other_kinds[] = {".txt", ".tif", ".heic", ".log"};
  for (int i = 0; i < 10'000; ++i) {
    const std::string stem = "entry-" + std::to_string(i);
    if (i % 100 == 0) {
      fs::create_directory(path / (stem + ".jpg"));
      continue;
    }
    const bool image = i % 2 == 0;
    const fs::path file = path / (stem + (image ? ".jpg" : other_kinds[i % 4]));
    std::ofstream(file, std::ios::binary) << "some bytes";
    set_modified(file, image ? young : settled);
  }
  long long most = 0;
  for (auto _ : state) {
    const long long before = live_bytes.load();
    peak_bytes.store(before);
    auto taken = folder::take(path);
    if (!taken || !taken->empty()) state.SkipWithError("the take found something");
    most = std::max(most, peak_bytes.load() - before);
  }
  if (fs::exists(path / "Imported")) state.SkipWithError("the take left a trace");
  report_peak(state, most);
}
BENCHMARK(BM_TakeFindsNothingAmongTenThousand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
