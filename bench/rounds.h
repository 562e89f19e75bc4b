// What the benchmarks that alternate their sides in short rounds share: the calling
// thread's and the process's CPU clocks, a batch timed on one, the two sides' turns, the
// median of the rounds, and the cost of a wake-up.
#pragma once

#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

// CPU time of the calling thread, in nanoseconds.
inline double ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// CPU time of the whole process (every thread), in nanoseconds.
inline double ProcessCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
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

// CPU of both threads per hand-over of a turn between two threads that sleep on a
// condition variable while the other has it, in nanoseconds: each hand-over wakes a
// sleeping thread, so this is what one wake-up costs on this machine, both sides of it.
// The calling thread only waits for the two, and its own share is taken off.
inline double HandoverCpuNs(int handovers) {
  std::mutex mutex;
  std::condition_variable turn_changed;
  int turn = 0;  // whose turn: 0 or 1
  int left = handovers;
  const auto player = [&](int me) {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
      turn_changed.wait(lock, [&] { return turn == me || left <= 0; });
      if (left <= 0) return;
      --left;
      turn = 1 - me;
      turn_changed.notify_one();
    }
  };
  const double process_before = ProcessCpuNs();
  const double own_before = ThreadCpuNs();
  std::thread a(player, 0);
  std::thread b(player, 1);
  a.join();
  b.join();
  const double own = ThreadCpuNs() - own_before;
  const double spent = ProcessCpuNs() - process_before - own;
  return handovers > 0 ? spent / handovers : 0;
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
