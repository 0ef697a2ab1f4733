#pragma once
// Wall-clock helpers shared by the benchmark programs.
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The middle of `v` (the mean of the two middle ones for an even count).
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Best of `runs`: the least disturbed measurement of the same work.
inline double best_of(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    work();
    best = std::min(best, seconds_since(t));
  }
  return best;
}

// Best of `runs` for work that returns what it built: freeing the result is
// left out of the time (it happens after the clock stops).
template <class Work>
double best_of_kept(int runs, Work work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    auto result = work();
    best = std::min(best, seconds_since(t));
  }
  return best;
}

}  // namespace bench
