#include "fakehost/fake_signal.h"

#include <stdexcept>
#include <utility>

namespace fakehost {

// The thread is joined first, so no automatic answer is running when the remaining requests get
// the lost reply and their callbacks are let go.
FakeSignal::~FakeSignal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  auto_ready_.notify_all();
  if (responder_thread_.joinable()) responder_thread_.join();
  AnswerAllPending(LostReply());
}

bool FakeSignal::SendRequest(const char* data, uint32_t size, const char* servant,
                             const char* function, zelksignal::ResponseCallback callback,
                             int32_t flags) {
  Request request;
  if (data != nullptr) request.data.assign(data, data + size);
  request.servant = servant != nullptr ? servant : "";
  request.function = function != nullptr ? function : "";
  request.flags = flags;

  Responder responder;
  Delivery delivery;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The index is the position in requests_, which only grows, so it stays valid for RequestAt
    // and Answer.
    request.index = requests_.size();
    requests_.push_back(request);
    pending_.emplace(request.index, std::move(callback));
    responder = responder_;
    delivery = delivery_;
    if (responder && delivery == Delivery::kResponderThread && !stopping_) {
      // The job carries its own copy of the responder, so a later SetResponder does not change
      // requests already queued.
      auto_queue_.push_back({request.index, responder});
      // The thread starts with the first job that needs it.
      if (!responder_thread_.joinable()) responder_thread_ = std::thread([this] { ResponderLoop(); });
    }
  }
  // The event goes in before any answer can, so the journal shows send before reply.
  RecordEvent(journal_, "SendRequest " + request.function);
  sent_.notify_all();
  auto_ready_.notify_one();

  if (responder && delivery == Delivery::kInline) {
    // Runs without the lock, so the responder may use this object. An empty result leaves the
    // request pending for a later Answer.
    if (std::optional<Reply> reply = responder(request)) Answer(request.index, *reply);
  }
  return true;
}

size_t FakeSignal::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

std::vector<FakeSignal::Request> FakeSignal::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

FakeSignal::Request FakeSignal::RequestAt(size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= requests_.size()) throw std::out_of_range("no request " + std::to_string(index));
  return requests_[index];
}

bool FakeSignal::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return sent_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool FakeSignal::Answer(size_t index, const Reply& reply) { return Deliver(index, {&reply}); }

bool FakeSignal::AnswerTwice(size_t index, const Reply& first, const Reply& second) {
  return Deliver(index, {&first, &second});
}

bool FakeSignal::Deliver(size_t index, std::initializer_list<const Reply*> replies) {
  zelksignal::ResponseCallback callback;
  std::string function;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_.find(index);
    if (it == pending_.end()) return false;
    // Taken out under the lock: this is what makes every request answered at most once.
    callback = std::move(it->second);
    pending_.erase(it);
    function = requests_[index].function;
  }
  for (const Reply* reply : replies) {
    RecordEvent(journal_, "Reply " + function);
    if (!callback) continue;
    zelksignal::ResponseContext context;
    context.reply_data = reply->data.data();
    context.reply_size = static_cast<uint32_t>(reply->data.size());
    context.error_type = reply->error_type;
    context.error_code = reply->error_code;
    callback(context);
  }
  return true;
}

size_t FakeSignal::AnswerAllPending(const Reply& reply) {
  size_t answered = 0;
  // Works on a snapshot: with 0 and 2 pending, if the callback of 0 sends request 3, the result is
  // 2 and request 3 is not covered.
  for (size_t index : PendingIndexes()) {
    if (Answer(index, reply)) ++answered;
  }
  return answered;
}

size_t FakeSignal::PendingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}

std::vector<size_t> FakeSignal::PendingIndexes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<size_t> indexes;
  indexes.reserve(pending_.size());
  for (const auto& entry : pending_) indexes.push_back(entry.first);
  return indexes;
}

void FakeSignal::SetResponder(Responder responder, Delivery delivery) {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_ = std::move(responder);
  delivery_ = delivery;
}

// One thread takes the jobs in the order they were queued, so a slow responder delays those behind
// it.
void FakeSignal::ResponderLoop() {
  for (;;) {
    AutoAnswer job;
    Request request;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      auto_ready_.wait(lock, [this] { return stopping_ || !auto_queue_.empty(); });
      // Jobs left at shutdown stay pending; the destructor answers them.
      if (stopping_) return;
      job = std::move(auto_queue_.front());
      auto_queue_.pop_front();
      // Copied because requests_ can reallocate when another request arrives after the lock is
      // dropped.
      request = requests_[job.index];
    }
    if (std::optional<Reply> reply = job.responder(request)) Answer(job.index, *reply);
  }
}

}  // namespace fakehost
