/*
 * Backs the SANE benchmarks' shared helpers: private folders made with mkdtemp and removed whole
 * on destruction, a SANE configuration copied from the source tree's fixture with extra test.conf
 * lines appended, timing, a median, and this process's memory figures from /proc/self/status. For
 * a peak, reset_peak must be called before the work and peak_mb after it.
 */
#include "sane_common.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace quillora::bench {

namespace {

std::filesystem::path make_private(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

double status_mb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // Values are in kB, so a line "VmRSS:   204800 kB" gives 204800 / 1024 = 200 MB; a missing key
    // gives 0.
    if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1)) / 1024.0;  // kB
  }
  return 0;
}

}  // namespace

SaneConfig::SaneConfig(const std::string& extra_test_conf) : dir_(make_private("quillora-bench-sane-")) {
  const std::filesystem::path fixture = std::filesystem::path(QUILLORA_SOURCE_DIR) / "scripts/fixtures/sane";
  std::filesystem::copy_file(fixture / "dll.conf", dir_ / "dll.conf");
  std::filesystem::copy_file(fixture / "test.conf", dir_ / "test.conf");
  std::ofstream(dir_ / "test.conf", std::ios::app) << extra_test_conf;
}

SaneConfig::~SaneConfig() { std::filesystem::remove_all(dir_); }

TempFolder::TempFolder(const std::string& prefix) : path_(make_private(prefix)) {}
TempFolder::~TempFolder() { std::filesystem::remove_all(path_); }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  if (n == 0) return 0;
  // Even counts average the middle pair, so {1, 2, 3, 4} gives 2.5; an empty list gives 0.
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double resident_mb() { return status_mb("VmRSS"); }
double peak_mb() { return status_mb("VmHWM"); }
// Writing 5 to clear_refs resets the kernel's peak resident figure to the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace quillora::bench
