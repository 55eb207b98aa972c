#pragma once
// Small timing helpers of the print benchmarks.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace quillora::bench {

using Millis = std::chrono::duration<double, std::milli>;

// Prints the samples' median, 90th percentile and minimum; answers the median.
inline double report(const std::string& what, std::vector<double> samples_ms) {
  std::sort(samples_ms.begin(), samples_ms.end());
  auto at = [&](double q) { return samples_ms[static_cast<std::size_t>(q * (samples_ms.size() - 1))]; };
  std::printf("%-44s n=%-4zu median %8.3f ms   p90 %8.3f ms   min %8.3f ms\n", what.c_str(), samples_ms.size(),
              at(0.5), at(0.9), samples_ms.front());
  return at(0.5);
}

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg has them.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace quillora::bench
