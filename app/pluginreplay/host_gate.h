// The plug-in's door to the host. Every call into the host (log line, reply callback,
// notification, signal service, login proxy) passes through a HostGate::Pass, and
// Release closes the gate: it waits for the passes that are out, refuses new ones, and
// from then on tasks and late replies finish without touching the host, which may tear
// its components down as soon as Release returns.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace replay {

class HostGate {
 public:
  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept : gate_(other.gate_), holder_(other.holder_) { other.gate_ = nullptr; }
    Pass& operator=(Pass&& other) noexcept;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass() { Leave(); }

    explicit operator bool() const { return gate_ != nullptr; }
    void Leave();

   private:
    friend class HostGate;
    Pass(HostGate* gate, std::thread::id holder) : gate_(gate), holder_(holder) {}
    HostGate* gate_ = nullptr;
    std::thread::id holder_;  // the thread that entered
  };

  // An empty pass once the gate is closed. Passes nest: a thread holding one may take more.
  Pass Enter();

  // Refuses new passes and waits until every pass taken by other threads is back.
  // Passes held by the calling thread itself (Release from inside a host callback)
  // are not waited for, so closing never deadlocks on its own caller.
  void Close();

  bool IsClosed() const;

 private:
  void Return(std::thread::id holder);

  mutable std::mutex mutex_;
  std::condition_variable drained_;
  bool closed_ = false;
  int passes_out_ = 0;
  // Passes out per entering thread, so Close can leave its own caller's aside. Kept in
  // the gate rather than in thread-local storage: the plug-in has none (see the load
  // hook). Only threads inside a host call are listed, a handful at a time.
  std::vector<std::pair<std::thread::id, int>> holders_;
};

}  // namespace replay
