// What the benchmarks that alternate their sides in short rounds share: the calling
// thread's CPU clock, a batch timed on it, and the median of the rounds.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// CPU time of the calling thread, in nanoseconds.
inline double ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Nanoseconds of the calling thread's CPU per call of `call`, over `count` calls.
template <class Call>
double CpuPerCall(size_t count, Call call) {
  const double begin = ThreadCpuNs();
  for (size_t i = 0; i < count; ++i) call();
  return (ThreadCpuNs() - begin) / static_cast<double>(count);
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
