// Holding and draining the utility library's worker pool, for tests, the soak run and the
// benchmarks.
//
// Both rest on the pool's FIFO queue: once one blocker per worker runs at the same time,
// everything queued before them has been taken and finished.
//
// Neither allocates anything that outlives the call it was made in: the blockers capture
// one pointer (kept inside the task's std::function, no allocation), and their shared
// state is freed by whoever touches it last. After a WaitForPoolIdle that returned true,
// that is the caller, before it returns, so a leak check made right after it sees every
// allocation of the work it waited for freed.
#pragma once

#include <chrono>

namespace testsupport {

using namespace std::chrono_literals;

// Long enough for a loaded sanitizer run, short enough that a hang fails quickly.
inline constexpr std::chrono::milliseconds kWait = 5000ms;

// Occupies every worker of the pool until Unblock (or destruction), so tasks submitted
// meanwhile stay queued.
class PoolBlocker {
 public:
  PoolBlocker();
  ~PoolBlocker();
  PoolBlocker(const PoolBlocker&) = delete;
  PoolBlocker& operator=(const PoolBlocker&) = delete;

  // Submits one blocker per worker; true once every worker runs one. False when there is
  // no pool, or not every worker got there in time.
  bool Block(std::chrono::milliseconds timeout = kWait);
  // Lets every blocker go (also those still queued: they end as soon as they start).
  void Unblock();
  // After Unblock: waits until every blocker that started has left the pool's hands.
  // Only meaningful once Block returned true.
  void WaitUnblocked();

  struct State;

 private:
  State* state_;
};

// Waits until every worker of the pool is idle. True also when there is no pool. False
// when that does not happen in time (some task is still waiting or running); the
// blockers are then released anyway.
bool WaitForPoolIdle(std::chrono::milliseconds timeout = kWait);

}  // namespace testsupport
