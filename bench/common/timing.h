// Timing helpers shared by the benchmarks: milliseconds of a duration, and the median of runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace qvbench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace qvbench
