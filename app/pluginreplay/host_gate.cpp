#include "host_gate.h"

namespace replay {

namespace {
// Passes the current thread holds, over all gates. Only one gate is open at a time in
// practice (one core instance), so one counter is enough to spot a re-entrant Close.
thread_local int t_passes_held = 0;
}  // namespace

HostGate::Pass& HostGate::Pass::operator=(Pass&& other) noexcept {
  if (this != &other) {
    Leave();
    gate_ = other.gate_;
    other.gate_ = nullptr;
  }
  return *this;
}

void HostGate::Pass::Leave() {
  if (gate_ != nullptr) {
    gate_->Return();
    gate_ = nullptr;
  }
}

HostGate::Pass HostGate::Enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return Pass();
  ++passes_out_;
  ++t_passes_held;
  return Pass(this);
}

void HostGate::Return() {
  std::lock_guard<std::mutex> lock(mutex_);
  --passes_out_;
  --t_passes_held;
  if (closed_) drained_.notify_all();
}

void HostGate::Close() {
  std::unique_lock<std::mutex> lock(mutex_);
  closed_ = true;
  const int own = t_passes_held;
  drained_.wait(lock, [&] { return passes_out_ <= own; });
}

bool HostGate::IsClosed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

}  // namespace replay
