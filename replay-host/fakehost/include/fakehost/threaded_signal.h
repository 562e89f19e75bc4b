// The host's signal service as a back-end with threads and latencies: the second signal
// service of the fake host, beside the hand-answered FakeSignal. The simulator
// (sim/simulated_backend.h), the soak run and the benchmarks configure it.
//
// SendRequest copies the packet, decodes it when given a decoder (the simulator's fills
// servant, function and "tReq" as JSON), records it, asks the Responder for the answer
// and schedules that answer after its latency. Worker threads of the back-end's own call the reply handlers,
// each exactly once: with the reply bytes, or with a transport error. Nothing is lost:
// Stop() (also run by the destructor) answers whatever is still waiting at once, and a
// request that arrives after Stop() is answered on the caller's thread.
//
// Outstanding() counts requests whose handler has not yet returned, so a caller can tell
// when the back-end has nothing left to do (WaitIdle).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/signal.h"

namespace fakehost {

// One request as it reached the back-end.
struct RecordedRequest {
  uint64_t seq = 0;               // 1, 2, ... in arrival order
  std::string servant;            // as passed to SendRequest
  std::string function;           // as passed to SendRequest
  int32_t flags = 0;
  std::vector<char> packet;       // copy of the bytes
  // Filled by the decoder of Options, when there is one.
  std::string packet_servant;     // from the packet header (empty if it did not decode)
  std::string packet_function;
  nlohmann::json fields;          // "tReq" as JSON when it decoded, else null
  std::string decode_error;       // empty when the packet decoded
};

// What the back-end does with one request.
struct Answer {
  enum class Kind { kReply, kTransportError };
  Kind kind = Kind::kReply;
  std::chrono::microseconds latency{0};
  std::shared_ptr<const std::vector<char>> reply;  // kReply: the bytes handed over (null = none)
  int32_t error_type = 0;                          // kTransportError
  int32_t error_code = 0;
  std::string label;                               // for reports: "reply", "reply_hex", "error", ...
};

// Chooses the answer for each request. Called on the thread of SendRequest, one call at a
// time per back-end (under no lock of the back-end's).
class Responder {
 public:
  virtual ~Responder() = default;
  virtual Answer Respond(const RecordedRequest& request) = 0;
};

// Told what happens, in order per request: OnRequest before the answer is scheduled,
// OnAnswered after the reply handler returned. May be called from several threads.
class BackendObserver {
 public:
  virtual ~BackendObserver() = default;
  virtual void OnRequest(const RecordedRequest& request) = 0;
  virtual void OnAnswered(const RecordedRequest& request, const Answer& answer, bool handler_raised) = 0;
};

class ThreadedSignal : public zelksignal::ISignal {
 public:
  struct Options {
    unsigned threads = 3;          // reply threads
    // Fills the decoded fields of each request before anyone sees it; empty: requests
    // stay undecoded (benchmarks with pre-encoded answers).
    std::function<void(RecordedRequest&)> decode;
    bool keep_requests = true;     // off: Requests() stays empty (long soak runs)
    // On: answer inside SendRequest on the caller's thread, ignoring latencies (an instant
    // back-end for benchmarks; the handler contract allows any thread).
    bool answer_inline = false;
  };

  // `responder` and `observer` (may be null) must outlive the back-end.
  ThreadedSignal(Responder& responder, BackendObserver* observer, Options options);
  ThreadedSignal(Responder& responder, BackendObserver* observer)
      : ThreadedSignal(responder, observer, Options{}) {}
  ~ThreadedSignal() override;

  ThreadedSignal(const ThreadedSignal&) = delete;
  ThreadedSignal& operator=(const ThreadedSignal&) = delete;

  // The signal service's entry: copies the bytes, schedules the one answer, returns true.
  bool SendRequest(const char* data, uint32_t size, const char* servant, const char* function,
                   zelksignal::ResponseCallback callback, int32_t flags) override;

  uint64_t Received() const { return received_.load(); }
  uint64_t Answered() const { return answered_.load(); }
  // Requests whose reply handler has not yet returned.
  uint64_t Outstanding() const { return received_.load() - answered_.load(); }
  // Waits until nothing is outstanding; false on timeout.
  bool WaitIdle(std::chrono::milliseconds timeout) const;
  // Every request recorded so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;

  // Answers everything still scheduled at once, ignoring latencies, and joins the reply
  // threads. Later requests are answered on the caller's thread. Idempotent. Not to be
  // called from a reply handler.
  void Stop();

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    uint64_t order;
    std::shared_ptr<const RecordedRequest> request;
    Answer answer;
    zelksignal::ResponseCallback callback;
  };
  struct LaterFirst {
    bool operator()(const Pending& a, const Pending& b) const {
      return a.due != b.due ? a.due > b.due : a.order > b.order;
    }
  };

  void WorkerLoop();
  void Deliver(Pending& pending);

  Responder& responder_;
  BackendObserver* observer_;
  Options options_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  mutable std::condition_variable idle_;
  // Threads inside WaitIdle: an answer wakes them only when there are some, so the reply
  // threads do not all take `mutex_` once more for every answer.
  mutable std::atomic<int> idle_waiters_{0};
  std::vector<Pending> queue_;  // a heap ordered by LaterFirst
  std::vector<RecordedRequest> log_;
  bool stopping_ = false;
  uint64_t order_ = 0;
  std::mutex respond_mutex_;
  std::atomic<uint64_t> received_{0};
  std::atomic<uint64_t> answered_{0};
  std::vector<std::thread> workers_;
};

}  // namespace fakehost
