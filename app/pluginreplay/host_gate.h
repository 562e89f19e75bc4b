// The plug-in's door to the host. Every call into the host (log line, reply callback,
// notification, signal service, login proxy) passes through a HostGate::Pass, and
// Release closes the gate: it waits for the passes that are out, refuses new ones, and
// from then on tasks and late replies finish without touching the host, which may tear
// its components down as soon as Release returns.
//
// A sequence of host calls (a request's set-up, a reply handler, a delivery) holds one
// pass for the whole sequence and takes one more for each host call in it (Admit), so
// every call is admitted at the moment it is made: when the host calls Release from
// inside one call of a sequence, the sequence's next call is refused, and the sequence
// ends without touching the torn-down host.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
    Pass(Pass&& other) noexcept : gate_(other.gate_), holder_(other.holder_), nested_(other.nested_) {
      other.gate_ = nullptr;
    }
    Pass& operator=(Pass&& other) noexcept;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass() { Leave(); }

    explicit operator bool() const { return gate_ != nullptr; }
    void Leave();

    // On the thread holding this pass: whether Enter would admit the thread now had it
    // not taken this pass, without taking another one. For a run of host calls (a log
    // line per item of a reply) that would each take and return a pass of their own:
    // until the gate closes, this is one read of a flag instead of two lane locks.
    bool StillAdmits() const;

    // On the thread holding this pass: runs `host_call`, one call of the sequence the pass
    // holds, when Enter would admit it now, without taking a pass for it. Close waits for
    // this pass anyway, so the call needs no count of its own: until the gate closes this
    // is one read of a flag instead of a lane's lock taken twice, and a closed gate
    // decides as Enter would for a thread holding a pass.
    template <class HostCall>
    bool Admit(HostCall&& host_call) {
      // The call's thread holds a pass: this one.
      if (!AdmitsAsIf(true)) return false;
      std::forward<HostCall>(host_call)();
      return true;
    }

   private:
    // Whether Enter would admit this pass's thread now, as holding a pass (`nested`) or
    // none.
    bool AdmitsAsIf(bool nested) const;

    friend class HostGate;
    Pass(HostGate* gate, std::thread::id holder, bool nested) : gate_(gate), holder_(holder), nested_(nested) {}
    HostGate* gate_ = nullptr;
    std::thread::id holder_;  // the thread that entered
    bool nested_ = false;     // the thread held another pass when it took this one
  };

  // Passes nest: a thread holding one may take more. Once the gate is closed the pass
  // is empty, except for a thread that already holds one and is not the one that
  // closed the gate: Close waits for that thread's sequence, so its calls go on to the
  // end of it. The closing thread's own sequence stops at its next call.
  Pass Enter();

  // Runs `host_call` under a pass of its own when the gate admits one now; says whether
  // it ran. Whatever the call returns is the caller's to keep through the lambda.
  template <class HostCall>
  bool Admit(HostCall&& host_call) {
    Pass pass = Enter();
    if (!pass) return false;
    std::forward<HostCall>(host_call)();
    return true;
  }

  // Refuses new passes and waits until every pass taken by other threads is back.
  // Passes held by the calling thread itself (Release from inside a host callback)
  // are not waited for, so closing never deadlocks on its own caller; from then on
  // that thread is refused every further pass.
  void Close();

  // Waits until every pass that other threads took before this call is back (with the
  // passes nested in them); passes taken meanwhile are admitted and not waited for.
  // True when the caller itself held none, so no sequence begun before the call is
  // still under way anywhere.
  bool Drain();

  bool IsClosed() const;

 private:
  struct Holder {
    std::thread::id thread;
    int passes;
    uint64_t epoch;  // the drain epoch in which the thread's outermost pass was taken
  };

  // Passes out per entering thread, so Close can leave its own caller's aside. Kept in
  // the gate rather than in thread-local storage: the plug-in has none (see the load
  // hook). Every host call takes and returns a pass, from the host's thread, the
  // workers and the signal service's threads at once, so the book is split in lanes by
  // thread: a pass locks only its own thread's lane, and threads do not queue on one
  // lock for every log line and host call. Only threads inside a host call are listed,
  // a handful a lane. Close and Drain, rare, look at every lane.
  struct alignas(64) Lane {
    mutable std::mutex mutex;
    int passes_out = 0;
    std::vector<Holder> holders;
  };
  static constexpr unsigned kLaneBits = 4;
  static constexpr size_t kLanes = size_t{1} << kLaneBits;

  Lane& LaneOf(std::thread::id thread);
  void Return(std::thread::id holder);
  bool AdmitsAgain(std::thread::id holder, bool nested);
  // Whether every lane satisfies `done`, each looked at under its lock.
  template <class Done>
  bool AllLanes(Done done);

  Lane lanes_[kLanes];
  // Written with every lane locked, so a pass reads them under its own lane's lock.
  bool closed_ = false;
  std::thread::id closer_;
  // closed_ for a read without a lock: once it is seen set, the lanes decide.
  std::atomic<bool> closing_{false};
  std::atomic<uint64_t> epoch_{0};
  // Close and Drain wait on `drained_`; a returned pass wakes them only when one waits.
  std::atomic<int> waiters_{0};
  std::mutex wait_mutex_;
  std::condition_variable drained_;
};

}  // namespace replay
