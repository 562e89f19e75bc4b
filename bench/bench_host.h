// A lean host for timing the plug-in: every component does the least its contract
// allows, so that what is measured is the plug-in's own work.
//
//  - BenchSignal answers every request on its own threads with reply bytes encoded
//    before the run, chosen by function name, after a fixed latency (0: at once).
//  - BenchNotifyMgr hands each notification to a hook.
//  - BenchLoginProxy returns one fixed presenter.
//  - BenchHost offers the components it was given; no logger unless one is set.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/plugin_host.h"
#include "host/signal.h"

namespace bench {

class BenchSignal final : public zelksignal::ISignal {
 public:
  // Replies by function name; a function without one gets a transport error.
  using Replies = std::map<std::string, std::vector<char>>;

  BenchSignal(Replies replies, unsigned threads, std::chrono::microseconds latency);
  // Answers whatever is still queued (at once), then joins the threads.
  ~BenchSignal() override;
  BenchSignal(const BenchSignal&) = delete;
  BenchSignal& operator=(const BenchSignal&) = delete;

  bool SendRequest(const char* data, uint32_t size, const char* servant, const char* function,
                   zelksignal::ResponseCallback callback, int32_t flags) override;

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    const std::vector<char>* reply;  // null: transport error
    zelksignal::ResponseCallback callback;
  };
  void WorkerLoop();
  static void Deliver(Pending& pending);

  const Replies replies_;  // read-only while threads run
  const std::chrono::microseconds latency_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // One latency for all, so arrival order is due order and a FIFO suffices.
  std::deque<Pending> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

class BenchNotifyMgr final : public Zelk::INotifyMgr {
 public:
  using Hook = std::function<void(int32_t id, const char* text, uint32_t length)>;
  void SetHook(Hook hook);

  bool RegisterHandler(int32_t, Zelk::IMessageHandler*) override { return true; }
  bool UnregisterHandler(int32_t, Zelk::IMessageHandler*) override { return true; }
  bool Notify(int32_t id, const char* text, uint32_t length, Zelk::ReplyCallback callback) override;

 private:
  std::mutex mutex_;
  Hook hook_;
};

class BenchLoginProxy final : public Zelk::ILoginProxy {
 public:
  static constexpr uint64_t kPresenterUid = 1234567890123;
  Zelk::UserIdentity* CreateUserId() override { return &identity_; }
  void ReleaseUserId(Zelk::UserIdentity*) override {}
  uint64_t GetPresenterUid() override { return kPresenterUid; }

 private:
  Zelk::UserIdentity identity_{static_cast<int64_t>(kPresenterUid), "a", "b", "c", "d", 1, "e"};
};

class BenchLiveCore final : public Zelk::ILiveCore {
 public:
  BenchLiveCore(zelksignal::ISignal* signal, Zelk::ILoginProxy* login) : signal_(signal), login_(login) {}
  zelksignal::ISignal* GetSignal() override { return signal_; }
  Zelk::ILoginProxy* GetLoginProxy() override { return login_; }

 private:
  zelksignal::ISignal* signal_;
  Zelk::ILoginProxy* login_;
};

class BenchHost final : public Zelk::IPluginHost {
 public:
  // Any of them may be null (absent).
  BenchHost(Zelk::INotifyMgr* notify_mgr, Zelk::ILiveCore* live_core)
      : notify_mgr_(notify_mgr), live_core_(live_core) {}
  Zelk::IComponent* GetComponent(const char* interface_id) override;

 private:
  Zelk::INotifyMgr* notify_mgr_;
  Zelk::ILiveCore* live_core_;
};

// Holds every worker of the process pool in a task of its own until Release (or
// destruction), so that whatever is submitted meanwhile just waits in the queue.
class PoolBlocker {
 public:
  PoolBlocker();
  ~PoolBlocker() { Release(); }
  PoolBlocker(const PoolBlocker&) = delete;
  PoolBlocker& operator=(const PoolBlocker&) = delete;
  void Release();

 private:
  struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned started = 0;
    bool release = false;
  };
  std::shared_ptr<Latch> latch_ = std::make_shared<Latch>();
};

// Waits until every worker of the process pool is idle, so that one benchmark's tasks
// never run into the next: one blocker per worker, queued behind everything else.
void WaitForPoolIdle();

}  // namespace bench
