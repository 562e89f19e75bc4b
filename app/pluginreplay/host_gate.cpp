#include "host_gate.h"

namespace replay {

namespace {

template <class Holders>
auto* Find(Holders& holders, std::thread::id thread) {
  for (auto& entry : holders) {
    if (entry.thread == thread) return &entry;
  }
  return static_cast<decltype(&holders.front())>(nullptr);
}

}  // namespace

HostGate::Pass& HostGate::Pass::operator=(Pass&& other) noexcept {
  if (this != &other) {
    Leave();
    gate_ = other.gate_;
    holder_ = other.holder_;
    other.gate_ = nullptr;
  }
  return *this;
}

void HostGate::Pass::Leave() {
  if (gate_ != nullptr) {
    gate_->Return(holder_);
    gate_ = nullptr;
  }
}

HostGate::Pass HostGate::Enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::thread::id self = std::this_thread::get_id();
  Holder* holder = Find(holders_, self);
  if (closed_ && (holder == nullptr || self == closer_)) return Pass();
  if (holder != nullptr) {
    ++holder->passes;
  } else {
    // Booked before it is counted: a list that cannot grow leaves no pass counted as out.
    holders_.push_back(Holder{self, 1, epoch_});
  }
  ++passes_out_;
  return Pass(this, self);
}

void HostGate::Return(std::thread::id holder) {
  std::lock_guard<std::mutex> lock(mutex_);
  --passes_out_;
  for (auto it = holders_.begin(); it != holders_.end(); ++it) {
    if (it->thread == holder) {
      if (--it->passes == 0) holders_.erase(it);
      break;
    }
  }
  if (waiters_ > 0) drained_.notify_all();
}

void HostGate::Close() {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::thread::id self = std::this_thread::get_id();
  closed_ = true;
  closer_ = self;
  const Holder* own = Find(holders_, self);
  const int own_passes = own != nullptr ? own->passes : 0;
  ++waiters_;
  drained_.wait(lock, [&] { return passes_out_ <= own_passes; });
  --waiters_;
}

bool HostGate::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::thread::id self = std::this_thread::get_id();
  const uint64_t epoch = ++epoch_;
  ++waiters_;
  drained_.wait(lock, [&] {
    for (const Holder& holder : holders_) {
      if (holder.thread != self && holder.epoch < epoch) return false;
    }
    return true;
  });
  --waiters_;
  return Find(holders_, self) == nullptr;
}

bool HostGate::IsClosed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

}  // namespace replay
