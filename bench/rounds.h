// What the benchmarks that alternate their sides in short rounds share: the calling
// thread's CPU clock, a batch timed on it, the two sides' turns and the median of the
// rounds.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <utility>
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

// Both sides of round `round`, `first` before `second` in even rounds and after it in
// odd ones, so that neither side always runs on the machine the other has just left:
// {first(), second()}.
template <class First, class Second>
std::pair<double, double> BothInTurn(int round, First first, Second second) {
  double a = 0;
  double b = 0;
  if (round % 2 == 0) {
    a = first();
    b = second();
  } else {
    b = second();
    a = first();
  }
  return {a, b};
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
