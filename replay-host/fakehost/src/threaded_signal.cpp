#include "fakehost/threaded_signal.h"

#include <algorithm>
#include <utility>

namespace fakehost {

ThreadedSignal::ThreadedSignal(Responder& responder, BackendObserver* observer, Options options)
    : responder_(responder), observer_(observer), options_(std::move(options)) {
  // Asking for zero threads still gives one, since queued answers would otherwise never leave the
  // heap; inline mode needs none.
  const unsigned threads = options_.answer_inline ? 0u : std::max(1u, options_.threads);
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

ThreadedSignal::~ThreadedSignal() { Stop(); }

bool ThreadedSignal::SendRequest(const char* data, uint32_t size, const char* servant, const char* function,
                                   zelksignal::ResponseCallback callback, int32_t flags) {
  auto request = std::make_shared<RecordedRequest>();
  request->seq = received_.fetch_add(1) + 1;
  request->servant = servant != nullptr ? servant : "";
  request->function = function != nullptr ? function : "";
  request->flags = flags;
  if (data != nullptr && size > 0) request->packet.assign(data, data + size);
  if (options_.decode) options_.decode(*request);
  if (observer_ != nullptr) observer_->OnRequest(*request);

  Pending pending;
  {
    std::lock_guard<std::mutex> lock(respond_mutex_);
    pending.answer = responder_.Respond(*request);
  }
  pending.due = std::chrono::steady_clock::now() + pending.answer.latency;
  pending.request = request;
  pending.callback = std::move(callback);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (options_.keep_requests) log_.push_back(*request);
    if (!stopping_ && !options_.answer_inline) {
      pending.order = ++order_;
      queue_.push_back(std::move(pending));
      std::push_heap(queue_.begin(), queue_.end(), LaterFirst{});
      // Woken after the unlock, the reply thread finds the mutex free instead of
      // blocking on it once more.
      lock.unlock();
      wake_.notify_one();
      return true;
    }
  }
  Deliver(pending);
  return true;
}

void ThreadedSignal::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) return;
      wake_.wait(lock);
      continue;
    }
    const auto due = queue_.front().due;
    if (!stopping_ && due > std::chrono::steady_clock::now()) {
      wake_.wait_until(lock, due);
      continue;
    }
    std::pop_heap(queue_.begin(), queue_.end(), LaterFirst{});
    Pending pending = std::move(queue_.back());
    queue_.pop_back();
    // Another worker may now own the new earliest entry.
    const bool more = !queue_.empty();
    lock.unlock();
    if (more) wake_.notify_one();
    Deliver(pending);
    lock.lock();
  }
}

// An answer that is neither a transport error nor has a reply leaves the context at its defaults.
void ThreadedSignal::Deliver(Pending& pending) {
  zelksignal::ResponseContext context;
  if (pending.answer.kind == Answer::Kind::kTransportError) {
    context.error_type = pending.answer.error_type;
    context.error_code = pending.answer.error_code;
  } else if (pending.answer.reply) {
    context.reply_data = pending.answer.reply->data();
    context.reply_size = static_cast<uint32_t>(pending.answer.reply->size());
  }
  bool raised = false;
  if (pending.callback) {
    // A handler that raises must not take a reply thread down with it.
    try {
      pending.callback(context);
    } catch (...) {
      raised = true;
    }
  }
  pending.callback = nullptr;  // whatever the handler holds goes before we count it answered
  if (observer_ != nullptr) observer_->OnAnswered(*pending.request, pending.answer, raised);
  // A waiter counts itself before it looks at the counts, so an answer it did not see
  // sees it counted; the notification goes under the lock it looks under, so it cannot
  // fall between its look and its sleep.
  answered_.fetch_add(1);
  if (idle_waiters_.load() > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.notify_all();
  }
}

// A callback that calls this waits out the whole timeout, because its own request counts as
// answered only after it returns.
bool ThreadedSignal::WaitIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  ++idle_waiters_;
  const bool idle = idle_.wait_for(lock, timeout, [this] { return received_.load() == answered_.load(); });
  --idle_waiters_;
  return idle;
}

std::vector<RecordedRequest> ThreadedSignal::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

// Returns once the workers have delivered every queued answer. It must not be called from a
// callback on a worker, which would join itself. A second call finds no workers and does nothing
// more.
void ThreadedSignal::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

}  // namespace fakehost
