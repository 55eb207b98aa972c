// Start-up to page loaded, and idle memory, of the application against a bare WebKitGTK
// program that loads the same page: each is started several times (alternating), timed from
// the spawn to its "loaded" line, then left idle for a while and its whole process tree
// (UI, web and network processes) measured: proportional set size (PSS) and resident set.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "stats.hpp"

extern char** environ;

namespace quillora::bench {
namespace {

constexpr int kRuns = 10;
constexpr auto kIdle = std::chrono::seconds(3);

struct Sample {
  double startup_ms = 0;
  double pss_mb = 0;
  double rss_mb = 0;
};

long parent_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  char state;
  long ppid;
  rest >> state >> ppid;
  return ppid;
}

// The process and all of its descendants.
std::vector<int> tree(int root) {
  std::vector<int> found{root};
  for (bool grew = true; grew;) {
    grew = false;
    std::set<int> known(found.begin(), found.end());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const auto name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const int pid = std::stoi(name);
      if (known.count(pid)) continue;
      if (known.count(static_cast<int>(parent_of(pid)))) {
        found.push_back(pid);
        grew = true;
      }
    }
  }
  return found;
}

// The value in kB of `key` in a /proc file of `pid`.
double kilobytes(int pid, const char* file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + key.size());
  }
  return 0;
}

Sample measure(const std::string& program) {
  char home_template[] = "/tmp/quillora-startup-bench-XXXXXX";
  const std::filesystem::path home = mkdtemp(home_template);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("XDG_CACHE_HOME=", 0) == 0) continue;
    env_text.push_back(entry);
  }
  env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env_text.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const auto start = Clock::now();
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  Sample sample;
  std::string seen;
  pollfd wait_for{out[0], POLLIN, 0};
  while (seen.find("loaded\n") == std::string::npos && poll(&wait_for, 1, 30000) > 0) {
    char buffer[256];
    const auto got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  sample.startup_ms = milliseconds(Clock::now() - start);
  if (seen.find("loaded\n") == std::string::npos) {
    std::fprintf(stderr, "%s did not report a loaded page\n", program.c_str());
    sample.startup_ms = -1;
  }
  std::this_thread::sleep_for(kIdle);
  for (int member : tree(pid)) {
    sample.pss_mb += kilobytes(member, "smaps_rollup", "Pss:") / 1024;
    sample.rss_mb += kilobytes(member, "status", "VmRSS:") / 1024;
  }
  const auto members = tree(pid);
  for (int member : members) kill(member, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int member : members) kill(member, SIGKILL);  // whatever did not end with its parent
  close(out[0]);
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return sample;
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

}  // namespace
}  // namespace quillora::bench

int main() {
  using namespace quillora::bench;
  if (!std::getenv("DISPLAY")) {
    std::printf("startup_bench skipped: DISPLAY is not set (run under Xvfb)\n");
    return 0;
  }
  const std::string programs[2] = {QUILLORA_APP_HOST, QUILLORA_BARE_WEBKIT};
  std::vector<Sample> samples[2];
  for (int run = 0; run < kRuns; ++run) {
    for (int i = 0; i < 2; ++i) {
      const int which = (run % 2 == 0) ? i : 1 - i;
      samples[which].push_back(measure(programs[which]));
    }
  }
  double startup[2], pss[2], rss[2];
  for (int i = 0; i < 2; ++i) {
    std::vector<double> s, p, r;
    for (const auto& sample : samples[i]) {
      s.push_back(sample.startup_ms);
      p.push_back(sample.pss_mb);
      r.push_back(sample.rss_mb);
    }
    startup[i] = median(s);
    pss[i] = median(p);
    rss[i] = median(r);
  }
  std::printf("Start-up to page loaded and idle memory (median of %d runs each)\n", kRuns);
  for (int i = 0; i < 2; ++i) {
    std::printf("  start-up runs of the %s (ms):", i == 0 ? "application" : "bare program");
    for (const auto& sample : samples[i]) std::printf(" %.0f", sample.startup_ms);
    std::printf("\n");
  }
  std::printf("%-28s start-up %8.1f ms   idle PSS %7.1f MB   idle RSS %7.1f MB\n", "application", startup[0], pss[0],
              rss[0]);
  std::printf("%-28s start-up %8.1f ms   idle PSS %7.1f MB   idle RSS %7.1f MB\n", "bare WebKitGTK program",
              startup[1], pss[1], rss[1]);
  // Runs of the two programs are made in pairs, one right after the other: the median of the
  // pairs' ratios is steadier than the ratio of the medians when the machine's load drifts.
  std::vector<double> startup_ratio, pss_ratio, rss_ratio;
  for (int run = 0; run < kRuns; ++run) {
    startup_ratio.push_back(samples[0][run].startup_ms / samples[1][run].startup_ms);
    pss_ratio.push_back(samples[0][run].pss_mb / samples[1][run].pss_mb);
    rss_ratio.push_back(samples[0][run].rss_mb / samples[1][run].rss_mb);
  }
  std::printf("%-28s start-up %+7.1f %%     idle PSS %+6.1f %%     idle RSS %+6.1f %%   (median of paired runs; "
              "goal within 5 %%)\n",
              "application vs bare", 100 * (median(startup_ratio) - 1), 100 * (median(pss_ratio) - 1),
              100 * (median(rss_ratio) - 1));
  return 0;
}
