// Start-up and idle memory of the shipped program against a bare WebKitGTK program that shows
// the same page: each is started several times (alternating), timed from the spawn until its
// window shows the page as it finally stands (the window's pixels are read from the X server
// every few milliseconds; the time is that of the first reading equal to the last one), then
// left idle and its whole process tree (UI, web and network processes) measured: proportional
// set size (PSS) and resident set. Nothing in the programs is changed or told to report.

#include <fcntl.h>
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
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "stats.hpp"

extern char** environ;

namespace quillora::bench {
namespace {

constexpr int kRuns = 10;
constexpr auto kReading = std::chrono::milliseconds(5);  // between two readings of the window
constexpr auto kSettled = std::chrono::seconds(3);      // unchanged this long: the page stands
constexpr auto kLongest = std::chrono::seconds(30);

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

// The window of process `pid` among the top-level windows (there is no window manager), or 0.
Window window_of(Display* display, long pid) {
  static const Atom kPid = XInternAtom(display, "_NET_WM_PID", False);
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], kPid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left,
                           &data) == Success &&
        data && items == 1 && static_cast<long>(*reinterpret_cast<unsigned long*>(data)) == pid) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
          attributes.width >= 1000) {
        found = children[i];
      }
    }
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

// A hash of the window's pixels; nothing when they cannot be read.
std::optional<std::uint64_t> pixels_hash(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  std::uint64_t hash = 1469598103934665603ULL;
  const auto* bytes = reinterpret_cast<const unsigned char*>(image->data);
  const std::size_t size = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(image->height);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    hash = (hash ^ word) * 1099511628211ULL;
  }
  XDestroyImage(image);
  return hash;
}

// Ignores the X errors of a window that goes away while it is read.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

Sample measure(Display* display, const std::string& program) {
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
  env_text.push_back("MESA_SHADER_CACHE_DISABLE=true");
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const auto start = Clock::now();
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);

  // Reads the window until its pixels have not changed for kSettled.
  Sample sample;
  Window window = 0;
  std::optional<std::uint64_t> last;
  Clock::time_point changed{};
  while (Clock::now() - start < kLongest) {
    std::this_thread::sleep_for(kReading);
    if (!window) window = window_of(display, pid);
    if (!window) continue;
    const auto hash = pixels_hash(display, window);
    const auto now = Clock::now();
    if (!hash) continue;
    if (hash != last) {
      last = hash;
      changed = now;
    } else if (now - changed >= kSettled) {
      break;
    }
  }
  if (!last || Clock::now() - changed < kSettled) {
    std::fprintf(stderr, "%s did not show a settled page\n", program.c_str());
    sample.startup_ms = -1;
  } else {
    sample.startup_ms = milliseconds(changed - start);
  }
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
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return sample;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

}  // namespace
}  // namespace quillora::bench

int main(int argc, char** argv) {
  using namespace quillora::bench;
  if (!std::getenv("DISPLAY")) {
    std::printf("startup_bench skipped: DISPLAY is not set (run under Xvfb)\n");
    return 0;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::printf("startup_bench skipped: the display cannot be opened\n");
    return 0;
  }
  XSetErrorHandler(ignore_x_error);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRuns;
  const std::string programs[2] = {QUILLORA_APP, QUILLORA_BARE_WEBKIT};
  const std::string load_before = load_average();
  std::vector<Sample> samples[2];
  for (int run = 0; run < runs; ++run) {
    for (int i = 0; i < 2; ++i) {
      const int which = (run % 2 == 0) ? i : 1 - i;
      samples[which].push_back(measure(display, programs[which]));
    }
  }
  XCloseDisplay(display);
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
  std::printf("Start-up to the page shown, and idle memory (median of %d runs each; load before %s, after %s)\n",
              runs, load_before.c_str(), load_average().c_str());
  std::printf("  application: %s\n", programs[0].c_str());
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
  for (int run = 0; run < runs; ++run) {
    startup_ratio.push_back(samples[0][run].startup_ms / samples[1][run].startup_ms);
    pss_ratio.push_back(samples[0][run].pss_mb / samples[1][run].pss_mb);
    rss_ratio.push_back(samples[0][run].rss_mb / samples[1][run].rss_mb);
  }
  std::printf("%-28s start-up %+7.1f %%     idle PSS %+6.1f %%     idle RSS %+6.1f %%   (median of paired runs; "
              "goal within 5 %%)\n",
              "application vs bare", 100 * (median(startup_ratio) - 1), 100 * (median(pss_ratio) - 1),
              100 * (median(rss_ratio) - 1));
  std::printf("%-28s start-up %+7.1f %%     idle PSS %+6.1f %%     idle RSS %+6.1f %%   (ratio of the medians)\n",
              "application vs bare", 100 * (startup[0] / startup[1] - 1), 100 * (pss[0] / pss[1] - 1),
              100 * (rss[0] / rss[1] - 1));
  // PSS shares pages with every process that maps them, also other programs' web views on the
  // same machine; RSS does not depend on them.
  return 0;
}
