// The process-wide worker pool.
//
// One pool serves the whole process. It is created on the first LoadThreadPool and is
// never freed: tasks still running at exit, and callers that ask for the pool late,
// must never find a dangling object. At process exit it is stopped instead: queued
// tasks are dropped, running ones finish, every worker is joined, and from then on
// Submit drops silently.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "host/zelkutil.h"
#include "zelkutil/testing.h"

namespace zelkutil {
namespace {

// Four is the least the host's request mix needs: an aggregate task holds one worker
// while it waits, and the single-result requests must not queue behind it.
constexpr unsigned kMinWorkers = 4;

std::atomic<bool> g_pool_available{true};
std::atomic<bool> g_submit_dropped_for_test{false};
// Tasks queued or running; counted up before a task is queued and down after it ran
// (or was dropped), so it is never 0 while a task is on its way.
std::atomic<uint64_t> g_busy_tasks{0};

class WorkerPool final : public ThreadPool {
 public:
  explicit WorkerPool(unsigned workers) {
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
  }

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> task) override {
    if (!task) return;  // nothing to run; an empty callable would only throw on a worker
    if (g_submit_dropped_for_test.load(std::memory_order_acquire)) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      g_busy_tasks.fetch_add(1, std::memory_order_acq_rel);
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

  unsigned Size() const override { return static_cast<unsigned>(workers_.size()); }

  // Drops what is queued, lets running tasks finish, joins the workers. Runs once, at
  // process exit; the object stays usable (Submit then drops) because it is never freed.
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
    const uint64_t dropped_count = dropped.size();
    dropped.clear();
    g_busy_tasks.fetch_sub(dropped_count, std::memory_order_acq_rel);
    for (std::thread& worker : workers_) {
      // A task that ends the process from a worker would otherwise join itself.
      if (worker.get_id() == std::this_thread::get_id()) {
        worker.detach();
      } else if (worker.joinable()) {
        worker.join();
      }
    }
  }

 private:
  void WorkerLoop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      // The plug-in's own wrapper already catches everything; a stray exception from
      // another caller must not take the worker (and the process) down either.
      try {
        task();
      } catch (...) {
      }
      task = nullptr;  // what the task captured goes before it counts as done
      g_busy_tasks.fetch_sub(1, std::memory_order_acq_rel);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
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

void SetThreadPoolAvailable(bool available) {
  g_pool_available.store(available, std::memory_order_release);
}

void SetThreadPoolStopping(bool stopping) {
  g_submit_dropped_for_test.store(stopping, std::memory_order_release);
}

bool ThreadPoolIdle() { return g_busy_tasks.load(std::memory_order_acquire) == 0; }

}  // namespace testing
}  // namespace zelkutil
