// Timing helpers shared by the benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <sys/resource.h>

namespace orvel::bench {

// The shortest time of `work` over `runs` runs, each after an untimed `reset`.
template <typename Work, typename Reset = void (*)()>
double best_seconds(
    int runs, Work work, Reset reset = [] {}) {
  using Clock = std::chrono::steady_clock;
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    reset();
    auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// The shortest time of `work` over `runs` runs, in milliseconds.
template <typename Work> double best_ms(int runs, Work work) {
  return best_seconds(runs, work) * 1000;
}

// The process's peak resident memory so far.
inline double peak_megabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

} // namespace orvel::bench
