#pragma once
// Percentiles of measured durations, printed in one line.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace quillora::bench {

using Clock = std::chrono::steady_clock;

inline double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The value at fraction `p` (0..1) of the sorted samples.
inline double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(index, samples.size() - 1)];
}

inline void report(const std::string& name, const std::vector<double>& ms, const char* goal = "") {
  std::printf("%-44s n=%-5zu p50 %9.3f ms   p99 %9.3f ms   %s\n", name.c_str(), ms.size(), percentile(ms, 0.5),
              percentile(ms, 0.99), goal);
  std::fflush(stdout);
}

}  // namespace quillora::bench
