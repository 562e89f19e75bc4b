#include "host_gate.h"

#include <functional>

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
    nested_ = other.nested_;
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

bool HostGate::Pass::StillAdmits() const { return AdmitsAsIf(nested_); }

bool HostGate::Pass::AdmitsAsIf(bool nested) const {
  if (gate_ == nullptr) return false;
  // A Close on another thread that this read misses waits for this pass all the same;
  // one on this thread (Release from inside a host call) was made before it, in order.
  if (!gate_->closing_.load(std::memory_order_relaxed)) return true;
  return gate_->AdmitsAgain(holder_, nested);
}

bool HostGate::AdmitsAgain(std::thread::id holder, bool nested) {
  std::lock_guard<std::mutex> lock(LaneOf(holder).mutex);
  // As Enter decides for a thread that holds a pass (nested) or none.
  return !closed_ || (nested && holder != closer_);
}

HostGate::Lane& HostGate::LaneOf(std::thread::id thread) {
  // Thread ids are often addresses a large power of two apart: mixed before they are cut
  // to a lane, so neighbouring threads do not all share one.
  const uint64_t mixed = static_cast<uint64_t>(std::hash<std::thread::id>()(thread)) * 0x9E3779B97F4A7C15u;
  return lanes_[mixed >> (64 - kLaneBits)];
}

template <class Done>
bool HostGate::AllLanes(Done done) {
  for (Lane& lane : lanes_) {
    std::lock_guard<std::mutex> lock(lane.mutex);
    if (!done(lane)) return false;
  }
  return true;
}

HostGate::Pass HostGate::Enter() {
  const std::thread::id self = std::this_thread::get_id();
  Lane& lane = LaneOf(self);
  std::lock_guard<std::mutex> lock(lane.mutex);
  Holder* holder = Find(lane.holders, self);
  if (closed_ && (holder == nullptr || self == closer_)) return Pass();
  const bool nested = holder != nullptr;
  if (nested) {
    ++holder->passes;
  } else {
    // Booked before it is counted: a list that cannot grow leaves no pass counted as out.
    // The epoch is read under the lane's lock: a drain that looked at this lane before
    // the booking had already moved it on, so it rightly does not wait for this pass.
    lane.holders.push_back(Holder{self, 1, epoch_.load()});
  }
  ++lane.passes_out;
  return Pass(this, self, nested);
}

void HostGate::Return(std::thread::id holder) {
  {
    Lane& lane = LaneOf(holder);
    std::lock_guard<std::mutex> lock(lane.mutex);
    --lane.passes_out;
    for (auto it = lane.holders.begin(); it != lane.holders.end(); ++it) {
      if (it->thread == holder) {
        if (--it->passes == 0) lane.holders.erase(it);
        break;
      }
    }
  }
  // A waiter counts itself before it looks at the lanes, so a pass it saw as out is
  // returned either before it looked or while it is counted. The notification goes
  // under the waiters' lock, so it cannot fall between a waiter's look and its sleep.
  if (waiters_.load() > 0) {
    std::lock_guard<std::mutex> lock(wait_mutex_);
    drained_.notify_all();
  }
}

void HostGate::Close() {
  const std::thread::id self = std::this_thread::get_id();
  int own_passes = 0;
  {
    // Every lane at once: no pass can be booked between the closing and the count of
    // the caller's own.
    std::unique_lock<std::mutex> locks[kLanes];
    for (size_t i = 0; i < kLanes; ++i) locks[i] = std::unique_lock<std::mutex>(lanes_[i].mutex);
    closed_ = true;
    closer_ = self;
    closing_.store(true, std::memory_order_relaxed);
    const Holder* own = Find(LaneOf(self).holders, self);
    own_passes = own != nullptr ? own->passes : 0;
  }
  std::unique_lock<std::mutex> wait(wait_mutex_);
  ++waiters_;
  drained_.wait(wait, [&] {
    int out = 0;
    AllLanes([&](const Lane& lane) {
      out += lane.passes_out;
      return true;
    });
    return out <= own_passes;
  });
  --waiters_;
}

bool HostGate::Drain() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> wait(wait_mutex_);
  ++waiters_;
  const uint64_t epoch = ++epoch_;
  drained_.wait(wait, [&] {
    return AllLanes([&](const Lane& lane) {
      for (const Holder& holder : lane.holders) {
        if (holder.thread != self && holder.epoch < epoch) return false;
      }
      return true;
    });
  });
  --waiters_;
  wait.unlock();
  Lane& own = LaneOf(self);
  std::lock_guard<std::mutex> lock(own.mutex);
  return Find(own.holders, self) == nullptr;
}

bool HostGate::IsClosed() const {
  // Any lane's lock orders the read after the closing, which held them all.
  std::lock_guard<std::mutex> lock(lanes_[0].mutex);
  return closed_;
}

}  // namespace replay
