// Seconds per A4 page at 300 dpi (colour JPEG) for the page check on one core: the check of an
// upright and of an upside-down page, the turn; then three page_upright calls at once
// (throughput and the process's peak memory).
//   orient_bench [repeats]
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "orient_pages.hpp"
#include "scanner/orient/turn.hpp"
#include "scanner/orient/upside_down.hpp"
#include "scanner/page_upright.hpp"
#include "shell/base64.hpp"
#include "shell/runtime.hpp"

using namespace quillora;

namespace {

std::string file_bytes(const std::filesystem::path& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

bool call_page_upright(const std::string& base64) {
  shell::Call call;
  call.command = "page_upright";
  call.args["data"] = base64;
  auto answer = shell::block_on(scanner::page_upright(call));
  return answer.ok() && answer->is_string();
}

// Three calls at once, `rounds` times, in a process of its own so that its peak memory is
// its own. Writes pages per second to the pipe.
void three_at_once(const std::vector<std::string>& pages, int rounds, int out) {
  (void)call_page_upright(pages[0]);  // engine start, not measured
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    std::vector<std::future<bool>> calls;
    for (const auto& page : pages) calls.push_back(std::async(std::launch::async, call_page_upright, page));
    for (auto& call : calls) call.get();
  }
  const double per_second = rounds * pages.size() / bench::seconds_since(start);
  (void)!write(out, &per_second, sizeof per_second);
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Wall-clock and CPU seconds per call on this thread (the CPU time is what one core spends
// on it, whatever else the machine runs meanwhile).
struct Timing {
  double wall;
  double cpu;
};

template <class F>
Timing seconds_per_call(int repeats, F f) {
  f();  // warm
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = thread_cpu_seconds();
  for (int i = 0; i < repeats; ++i) f();
  return {bench::seconds_since(start) / repeats, (thread_cpu_seconds() - cpu_start) / repeats};
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  bench::BenchFolder folder;
  const auto fixture = bench::fixture_folder() / "sheet-up.jpg";
  const auto upright = bench::a4_300dpi(fixture, false, folder.path);
  const auto upside_down = bench::a4_300dpi(fixture, true, folder.path);
  const auto essay_down = bench::a4_300dpi(bench::fixture_folder() / "essay-up.jpg", true, folder.path);

  // Three at once first, in a child made before this process starts any thread.
  const std::vector<std::string> mix = {base64::encode(file_bytes(upright)), base64::encode(file_bytes(upside_down)),
                                        base64::encode(file_bytes(essay_down))};
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    three_at_once(mix, repeats, pipe_ends[1]);
    _exit(0);
  }
  close(pipe_ends[1]);
  double three_per_second = 0;
  (void)!read(pipe_ends[0], &three_per_second, sizeof three_per_second);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);

  // One core for the rest.
  cpu_set_t one{};
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);

  bool right = true;
  const Timing check_up = seconds_per_call(repeats, [&] { right &= !scanner::orient::upside_down(upright); });
  const Timing check_down = seconds_per_call(repeats, [&] { right &= scanner::orient::upside_down(upside_down); });
  const Timing check_essay = seconds_per_call(repeats, [&] { right &= scanner::orient::upside_down(essay_down); });
  const auto turned = folder.path / "turned.jpg";
  const Timing turn = seconds_per_call(repeats, [&] {
    std::filesystem::remove(turned);
    right &= scanner::orient::turn(upside_down, turned).ok();
  });
  const double one_by_one = 3 / (check_up.wall + check_down.wall + check_essay.wall + 2 * turn.wall);

  std::printf("A4 300 dpi colour JPEG, %d repeats\n", repeats);
  std::printf("seconds per page (wall, CPU)\n");
  std::printf("check, upright page, one core:          %.3f  %.3f\n", check_up.wall, check_up.cpu);
  std::printf("check, upside-down page, one core:      %.3f  %.3f\n", check_down.wall, check_down.cpu);
  std::printf("check, upside-down handwriting, 1 core: %.3f  %.3f\n", check_essay.wall, check_essay.cpu);
  std::printf("turn to JPEG 92, one core:              %.3f  %.3f\n", turn.wall, turn.cpu);
  std::printf("three page_upright calls at once:       %.2f pages/s (one core, one by one: %.2f; %.1fx)\n",
              three_per_second, one_by_one, three_per_second / one_by_one);
  std::printf("peak memory, three calls at once:       %.0f MB\n", usage.ru_maxrss / 1024.0);
  std::printf("decisions right: %s\n", right ? "yes" : "NO");
  return right && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
