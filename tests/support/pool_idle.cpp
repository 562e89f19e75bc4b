/*
 * Parks one task on each pool worker, then lets them all go through one flag. Block, the parked
 * tasks and the waits meet in a heap State, whose counters change under its mutex. WaitForPoolIdle
 * runs the full cycle, calling WaitUnblocked only if every task started.
 */
#include "pool_idle.h"

#include <condition_variable>
#include <mutex>

#include "host/zelkutil.h"
#include "zelkutil/testing.h"

namespace testsupport {

// Owned by the blocker object and by every blocker task submitted; the last owner to let
// go deletes it.
struct PoolBlocker::State {
  std::mutex mutex;
  std::condition_variable changed;
  unsigned owners = 1;
  unsigned workers = 0;
  unsigned running = 0;
  unsigned left = 0;
  bool released = false;

  // Called with the lock held, which it gives up; deletes the state when nobody else
  // holds it any more.
  static void LetGo(State* state, std::unique_lock<std::mutex>& lock) {
    const bool last = --state->owners == 0;
    // Notifies before unlocking, because once the lock is gone another owner may delete the state.
    state->changed.notify_all();
    lock.unlock();
    if (last) delete state;
  }
};

PoolBlocker::PoolBlocker() : state_(new State) {}

PoolBlocker::~PoolBlocker() {
  Unblock();
  std::unique_lock<std::mutex> lock(state_->mutex);
  State::LetGo(state_, lock);
}

bool PoolBlocker::Block(std::chrono::milliseconds timeout) {
  zelkutil::ThreadPool* pool = zelkutil::LoadThreadPool(0xFFFFFFFF);
  if (pool == nullptr) return false;
  const unsigned workers = zelkutil::testing::ThreadPoolSize();
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->workers += workers;
    // Counted before Submit, so early finishers cannot bring owners to zero while this object
    // holds the state; 16 workers raise it from 1 to 17.
    state_->owners += workers;
  }
  for (unsigned i = 0; i < workers; ++i) {
    pool->Submit([state = state_] {
      std::unique_lock<std::mutex> lock(state->mutex);
      ++state->running;
      state->changed.notify_all();
      state->changed.wait(lock, [state] { return state->released; });
      ++state->left;
      State::LetGo(state, lock);
    });
  }
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->running >= state_->workers; });
}

void PoolBlocker::Unblock() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Never reset, so a later Block on this object would not hold the workers.
  state_->released = true;
  state_->changed.notify_all();
}

void PoolBlocker::WaitUnblocked() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->left >= state_->running && state_->released; });
}

bool WaitForPoolIdle(std::chrono::milliseconds timeout) {
  if (zelkutil::LoadThreadPool(0xFFFFFFFF) == nullptr) return true;
  PoolBlocker blocker;
  const bool idle = blocker.Block(timeout);
  blocker.Unblock();
  // Each blocker raises left and gives up ownership under one lock, so after this wait the
  // destructor is the last owner.
  if (idle) blocker.WaitUnblocked();
  return idle;
}

}  // namespace testsupport
