#include "bench_host.h"

#include <cstring>
#include <utility>

#include "host/zelkutil.h"
#include "zelkutil/testing.h"

namespace bench {

BenchSignal::BenchSignal(Replies replies, unsigned threads, std::chrono::microseconds latency)
    : replies_(std::move(replies)), latency_(latency) {
  if (threads == 0) threads = 1;
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

BenchSignal::~BenchSignal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool BenchSignal::SendRequest(const char* /*data*/, uint32_t /*size*/, const char* /*servant*/,
                              const char* function, zelksignal::ResponseCallback callback,
                              int32_t /*flags*/) {
  // The request bytes are not looked at: the answer is known before the run.
  auto reply = replies_.find(function != nullptr ? function : "");
  Pending pending{std::chrono::steady_clock::now() + latency_,
                  reply != replies_.end() ? &reply->second : nullptr, std::move(callback)};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(pending));
  }
  wake_.notify_one();
  return true;
}

void BenchSignal::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) return;
      wake_.wait(lock);
      continue;
    }
    const auto due = queue_.front().due;
    if (!stopping_ && latency_.count() != 0 && due > std::chrono::steady_clock::now()) {
      wake_.wait_until(lock, due);
      continue;
    }
    Pending pending = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    Deliver(pending);
    lock.lock();
  }
}

void BenchSignal::Deliver(Pending& pending) {
  zelksignal::ResponseContext context;
  if (pending.reply != nullptr) {
    context.reply_data = pending.reply->data();
    context.reply_size = static_cast<uint32_t>(pending.reply->size());
  } else {
    context.error_type = 1;
    context.error_code = 404;
  }
  pending.callback(context);
  // What the handler holds (the core, the promise) goes here, on the reply thread.
  pending.callback = nullptr;
}

void BenchNotifyMgr::SetHook(Hook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

bool BenchNotifyMgr::Notify(int32_t id, const char* text, uint32_t length, Zelk::ReplyCallback /*callback*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hook_) hook_(id, text, length);
  return true;
}

Zelk::IComponent* BenchHost::GetComponent(const char* interface_id) {
  if (interface_id == nullptr) return nullptr;
  if (std::strcmp(interface_id, "iid_notifymgr") == 0) return notify_mgr_;
  if (std::strcmp(interface_id, "iid_livecore") == 0) return live_core_;
  return nullptr;
}

PoolBlocker::PoolBlocker() {
  zelkutil::ThreadPool* pool = zelkutil::LoadThreadPool(0xFFFFFFFF);
  if (pool == nullptr) return;
  const unsigned workers = zelkutil::testing::ThreadPoolSize();
  for (unsigned i = 0; i < workers; ++i) {
    pool->Submit([latch = latch_] {
      std::unique_lock<std::mutex> lock(latch->mutex);
      ++latch->started;
      latch->changed.notify_all();
      latch->changed.wait(lock, [&] { return latch->release; });
    });
  }
  std::unique_lock<std::mutex> lock(latch_->mutex);
  latch_->changed.wait(lock, [&] { return latch_->started == workers; });
}

void PoolBlocker::Release() {
  std::lock_guard<std::mutex> lock(latch_->mutex);
  latch_->release = true;
  latch_->changed.notify_all();
}

// The pool takes tasks in order, so once every worker holds a blocker, everything
// queued before has finished.
void WaitForPoolIdle() { PoolBlocker blocker; }

}  // namespace bench
