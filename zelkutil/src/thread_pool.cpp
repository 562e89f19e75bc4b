// The process-wide worker pool.
//
// One pool serves the whole process. It is created on the first LoadThreadPool and is
// never freed: tasks still running at exit, and callers that ask for the pool late,
// must never find a dangling object. At process exit it is stopped instead: queued
// tasks are dropped, idle workers are joined, and from then on Submit drops silently.
// A task still running gets a short grace to finish; a worker still busy after it (a
// task waiting for a reply that will never come) is detached, not waited for, so exit
// never hangs on it. Should its task end after all, the worker comes back only to this
// pool, which is never freed, and leaves.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "host/zelkutil.h"
#include "zelkutil/testing.h"

namespace zelkutil {
namespace {

// Every task holds its worker while it waits for its reply, so the pool's size is how
// many requests can be outstanding at once, and that must not depend on the machine: a
// host sends a message of each kind (eight tasks) and more before the first answer comes,
// on two cores as on sixteen. Blocked workers cost no processor time.
constexpr unsigned kMinWorkers = 16;
// How long exit waits, in all, for tasks that are still running. Enough for one that is
// merely finishing its work; one that is blocked would never end.
constexpr std::chrono::milliseconds kExitGrace{500};

std::atomic<bool> g_pool_available{true};
std::atomic<bool> g_submit_dropped_for_test{false};
std::atomic<testing::PoolMode> g_mode{testing::PoolMode::kQueue};

// The tasks kManual keeps, apart from the workers' queue.
std::mutex g_manual_mutex;
std::deque<std::function<void()>> g_manual_tasks;

void RunGuarded(std::function<void()>& task) {
  // The plug-in's own wrapper already catches everything; a stray exception from
  // another caller must not take the worker (and the process) down either.
  try {
    task();
  } catch (...) {
  }
}

class WorkerPool final : public ThreadPool {
 public:
  explicit WorkerPool(unsigned workers) : busy_(workers, false) {
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this, i] { WorkerLoop(i); });
  }

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> task) override {
    if (!task) return;  // nothing to run; an empty callable would only throw on a worker
    if (g_submit_dropped_for_test.load(std::memory_order_acquire)) return;
    switch (g_mode.load(std::memory_order_acquire)) {
      case testing::PoolMode::kQueue: break;
      case testing::PoolMode::kInline: RunGuarded(task); return;
      case testing::PoolMode::kRaise: throw std::runtime_error("Submit refused for the test");
      case testing::PoolMode::kManual: {
        std::lock_guard<std::mutex> lock(g_manual_mutex);
        g_manual_tasks.push_back(std::move(task));
        return;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

  unsigned Size() const { return static_cast<unsigned>(workers_.size()); }

  // Drops what is queued, gives running tasks the exit grace, joins the workers that
  // are idle and detaches those still busy. Runs once, at process exit; the object
  // stays usable (Submit then drops) because it is never freed.
  void Stop() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      dropped.swap(queue_);
    }
    wake_.notify_all();
    // Destroying a dropped task runs the destructors of what it captured; they may call
    // Submit, so this happens outside the lock.
    dropped.clear();

    // A task that ends the process from a worker is the one busy worker never waited
    // for: it would wait for itself.
    const std::thread::id self = std::this_thread::get_id();
    std::vector<bool> still_busy;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto others_idle = [&] {
        for (size_t i = 0; i < workers_.size(); ++i) {
          if (busy_[i] && workers_[i].get_id() != self) return false;
        }
        return true;
      };
      task_done_.wait_for(lock, kExitGrace, others_idle);
      still_busy = busy_;
    }
    for (size_t i = 0; i < workers_.size(); ++i) {
      std::thread& worker = workers_[i];
      if (!worker.joinable()) continue;
      // An idle worker has seen the stop and is leaving; a busy one is not waited for.
      if (still_busy[i] || worker.get_id() == self) {
        worker.detach();
      } else {
        worker.join();
      }
    }
  }

  // Nothing queued and no task on a worker. A worker counts as busy from taking its task
  // until what the task captured is destroyed, so no task is ever between the two.
  bool Idle() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.empty() && std::none_of(busy_.begin(), busy_.end(), [](bool busy) { return busy; });
  }

 private:
  void WorkerLoop(size_t index) {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        task = std::move(queue_.front());
        queue_.pop_front();
        busy_[index] = true;
      }
      RunGuarded(task);
      // What the task captured goes before the worker counts as idle: exit may be
      // waiting to join it, and must not overlap those destructors.
      task = nullptr;
      bool stopping = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_[index] = false;
        stopping = stopping_;
      }
      if (stopping) task_done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable task_done_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<bool> busy_;  // per worker, guarded by mutex_
  std::vector<std::thread> workers_;
};

unsigned WorkerCount() {
  return std::max(kMinWorkers, std::thread::hardware_concurrency());
}

// Stops the pool when static objects are destroyed at exit. Being constructed right
// after the pool, it is destroyed before every static object that existed earlier, so
// tasks that finish during the stop still find those objects alive.
struct PoolStopper {
  WorkerPool* pool;
  ~PoolStopper() { pool->Stop(); }
};

WorkerPool* ProcessPool() {
  static WorkerPool* const pool = new WorkerPool(WorkerCount());
  static const PoolStopper stopper{pool};
  return stopper.pool;
}

}  // namespace

ThreadPool* LoadThreadPool(uint32_t /*flags*/) {
  if (!g_pool_available.load(std::memory_order_acquire)) return nullptr;
  return ProcessPool();
}

namespace testing {

unsigned ThreadPoolSize() { return ProcessPool()->Size(); }

void SetThreadPoolAvailable(bool available) {
  g_pool_available.store(available, std::memory_order_release);
}

void SetThreadPoolStopping(bool stopping) {
  g_submit_dropped_for_test.store(stopping, std::memory_order_release);
}

bool ThreadPoolIdle() { return ProcessPool()->Idle(); }

void SetThreadPoolMode(PoolMode mode) { g_mode.store(mode, std::memory_order_release); }

size_t RunManualTasks() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(g_manual_mutex);
      if (g_manual_tasks.empty()) return ran;
      task = std::move(g_manual_tasks.front());
      g_manual_tasks.pop_front();
    }
    RunGuarded(task);
    // What the task captured goes before the next one starts, as on a worker.
    task = nullptr;
    ++ran;
  }
}

}  // namespace testing
}  // namespace zelkutil
