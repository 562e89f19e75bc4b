// Instructions retired in user and kernel space, counted by the processor (Linux
// perf_event_open), for figures that callgrind cannot give: a wake-up is mostly the
// kernel's work (the futex, the scheduler, the switch), and callgrind sees none of it.
//
// Two counters, both opened by OpenInstructionCounters() before the process starts any
// thread: one for the whole process (the calling thread and every thread created after it,
// read live), one for the calling thread alone. Where the kernel or the machine has no such
// counter (no hardware events in a virtual machine, perf_event_paranoid, seccomp), the
// counters stay closed, every read returns -1 and InstructionCountersWhyNot() says why,
// so that a figure is "not measured" and never a zero.
#pragma once

#include <string>

#if defined(__linux__)
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#endif

namespace bench {

namespace instruction_counters {
struct State {
  int process = -1;
  int thread = -1;
  std::string why_not = "not opened";
};
inline State& Get() {
  static State state;
  return state;
}

#if defined(__linux__)
inline int Open(bool inherit) {
  perf_event_attr attr;
  std::memset(&attr, 0, sizeof(attr));
  attr.size = sizeof(attr);
  attr.type = PERF_TYPE_HARDWARE;
  attr.config = PERF_COUNT_HW_INSTRUCTIONS;
  attr.inherit = inherit ? 1 : 0;
  attr.exclude_hv = 1;  // the hypervisor's work is not the process's, and is not allowed in guests
  return static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
}

#endif

// A counter's value so far; -1 when it is closed (never opened where there are none).
inline double Read(int fd) {
  if (fd < 0) return -1;
#if defined(__linux__)
  uint64_t value = 0;
  if (read(fd, &value, sizeof(value)) != static_cast<ssize_t>(sizeof(value))) return -1;
  return static_cast<double>(value);
#else
  return -1;
#endif
}
}  // namespace instruction_counters

// Opens both counters for the calling thread; call it first thing in main. True when they
// count.
inline bool OpenInstructionCounters() {
  instruction_counters::State& state = instruction_counters::Get();
#if defined(__linux__)
  state.process = instruction_counters::Open(true);
  if (state.process >= 0) {
    state.thread = instruction_counters::Open(false);
    if (state.thread >= 0) {
      state.why_not.clear();
      return true;
    }
  }
  state.why_not = std::string("perf_event_open: ") + std::strerror(errno);
  if (state.process >= 0) close(state.process);
  state.process = -1;
  return false;
#else
  state.why_not = "no perf_event_open on this system";
  return false;
#endif
}

inline bool InstructionCountersOpen() { return instruction_counters::Get().process >= 0; }
inline const std::string& InstructionCountersWhyNot() { return instruction_counters::Get().why_not; }

// Instructions so far of every thread of the process, and of the thread that opened the
// counters; -1 when not counted.
inline double ProcessInstructions() { return instruction_counters::Read(instruction_counters::Get().process); }
inline double OpenerInstructions() { return instruction_counters::Read(instruction_counters::Get().thread); }

}  // namespace bench
