#include "host_gate.h"

namespace replay {

namespace {

int& PassesOf(std::vector<std::pair<std::thread::id, int>>& holders, std::thread::id thread) {
  for (auto& entry : holders) {
    if (entry.first == thread) return entry.second;
  }
  holders.emplace_back(thread, 0);
  return holders.back().second;
}

int HeldBy(const std::vector<std::pair<std::thread::id, int>>& holders, std::thread::id thread) {
  for (const auto& entry : holders) {
    if (entry.first == thread) return entry.second;
  }
  return 0;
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
  if (closed_) return Pass();
  const std::thread::id self = std::this_thread::get_id();
  ++passes_out_;
  ++PassesOf(holders_, self);
  return Pass(this, self);
}

void HostGate::Return(std::thread::id holder) {
  std::lock_guard<std::mutex> lock(mutex_);
  --passes_out_;
  for (auto it = holders_.begin(); it != holders_.end(); ++it) {
    if (it->first == holder) {
      if (--it->second == 0) holders_.erase(it);
      break;
    }
  }
  if (closed_) drained_.notify_all();
}

void HostGate::Close() {
  std::unique_lock<std::mutex> lock(mutex_);
  closed_ = true;
  const int own = HeldBy(holders_, std::this_thread::get_id());
  drained_.wait(lock, [&] { return passes_out_ <= own; });
}

bool HostGate::IsClosed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

}  // namespace replay
