#pragma once
// Shared pieces of the SANE benchmarks: a private SANE configuration for the test scanner,
// timing, and memory figures of this process.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quillora::bench {

// A private SANE configuration enabling only the test scanner (the test fixture's files), with
// the given extra lines in test.conf; removed on destruction.
class SaneConfig {
 public:
  explicit SaneConfig(const std::string& extra_test_conf = "");
  ~SaneConfig();
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// A new private folder under the temporary folder, removed on destruction.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix);
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

double seconds_since(std::chrono::steady_clock::time_point start);
double median(std::vector<double> values);

// Resident memory of this process now, and its peak since the last reset, in MB.
double resident_mb();
double peak_mb();
void reset_peak();

}  // namespace quillora::bench
