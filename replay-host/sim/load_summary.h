// The load summary a run ends with: how fast the answers came, how long each message kind
// waited for its answer, what got none, and what the plug-in cost in CPU and memory. Its
// memory does not grow with the run: a kind's latencies go into a histogram of fixed size.
//
// The summary event ("summary", written after every other event but "end"):
//   elapsed_ms          from the first OnMessage to the last answer (or to the end)
//   messages, answers   messages sent; replies and notifications that answered one
//   answers_per_s       answers / elapsed
//   without_answer      request messages that got no answer
//   backend_requests    requests the back-end received
//   kinds               per message id in the order first sent: "message", "name", "sent";
//                       for request messages also "answered", "without_answer" and, once one
//                       was answered, "latency_ms" {"p50", "p90", "p99", "max"} (OnMessage
//                       to its reply, for 38 and 39 to the notification) and "histogram",
//                       the answered ones as [from_ms, to_ms, count] bins, four per doubling
//   plugin_cpu_ms       CPU time of the plug-in's own code (CpuLedger)
//   plugin_cpu_us_per_request   that per request message
//   process_cpu_ms      CPU time of the whole process during the run
//   peak_memory_bytes   the process's peak resident memory so far
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

// Latencies in microseconds: exact below 64 µs, then 64 buckets per doubling (so a bucket
// is at most 1/64 of its values wide) up to 2^46 µs (two years; longer ones count as
// that); the largest value is kept exactly. A percentile is the top of the bucket that
// holds its rank, never above the largest value: at most 1/64 above the exact one.
class LatencyHistogram {
 public:
  static constexpr size_t kExact = 64;
  static constexpr size_t kPerDoubling = 64;
  static constexpr size_t kBuckets = kExact + 40 * kPerDoubling;

  void Add(std::chrono::microseconds latency);
  uint64_t count() const { return count_; }
  std::chrono::microseconds max() const { return std::chrono::microseconds(max_); }
  // `p` in (0, 1]; 0 when nothing was added.
  std::chrono::microseconds Percentile(double p) const;

  struct Bin {
    uint64_t from_us = 0;  // inclusive
    uint64_t to_us = 0;    // exclusive
    uint64_t count = 0;
  };
  // The values in bins of a quarter of a doubling (below 64 µs: one per doubling), empty
  // bins left out, in order.
  std::vector<Bin> Bins() const;

  // The bucket of a value, and the values a bucket holds [low, high).
  static size_t BucketOf(uint64_t us);
  static uint64_t BucketLow(size_t bucket);
  static uint64_t BucketHigh(size_t bucket);

 private:
  std::array<uint64_t, kBuckets> buckets_{};
  uint64_t count_ = 0;
  uint64_t max_ = 0;
};

// Where the process's CPU time goes during a run: the plug-in's own code, apart from the
// simulator around it. What runs where:
//   - the utility pool's workers run nothing but the plug-in's tasks;
//   - the Runner's thread runs the Runner and, inside InitPlugin, OnMessage and Release,
//     the plug-in (PluginCall);
//   - the back-end's reply threads run the back-end and, inside each reply handler, the
//     plug-in (HandlerBegins/HandlerEnds);
//   - inside the plug-in's code, calls into the host (a log line, a notification, a reply
//     callback, SendRequest) run the simulator (HostWork): its reporters and its back-end.
// So the plug-in's CPU = the whole process - the Runner's thread + its plug-in calls - the
// reply threads outside their handlers - the host work inside the plug-in. The host's
// logger formatting a line counts as the plug-in's: a host pays that for each line.
// Each measurement reads the thread's CPU clock twice (about 0.4 µs on Linux).
class CpuLedger {
 public:
  // On the Runner's thread, when the run begins and when it is summed up.
  void Start();
  void Stop();

  class PluginCall {
   public:
    explicit PluginCall(CpuLedger* ledger);
    ~PluginCall();
    PluginCall(const PluginCall&) = delete;
    PluginCall& operator=(const PluginCall&) = delete;

   private:
    CpuLedger* ledger_;
    std::chrono::nanoseconds begun_{0};
  };
  // Nested HostWork counts once, as the outermost.
  class HostWork {
   public:
    explicit HostWork(CpuLedger* ledger);
    ~HostWork();
    HostWork(const HostWork&) = delete;
    HostWork& operator=(const HostWork&) = delete;

   private:
    CpuLedger* ledger_;
    std::chrono::nanoseconds begun_{0};
  };
  // On a reply thread, around each reply handler.
  void HandlerBegins();
  void HandlerEnds();

  std::chrono::nanoseconds PluginCpu() const;
  std::chrono::nanoseconds ProcessCpu() const { return std::chrono::nanoseconds(process_); }

 private:
  std::atomic<bool> running_{false};
  int64_t process_start_ = 0;
  int64_t thread_start_ = 0;
  int64_t process_ = 0;     // ns, set by Stop
  int64_t run_thread_ = 0;  // ns, set by Stop
  std::atomic<int64_t> plugin_calls_{0};
  std::atomic<int64_t> host_work_{0};
  std::atomic<int64_t> reply_threads_outside_{0};
};

// One message kind's counts and latencies.
struct KindLoad {
  int32_t id = 0;
  uint64_t sent = 0;
  uint64_t answered = 0;
  LatencyHistogram latency;
};

struct LoadFigures {
  std::vector<KindLoad> kinds;  // in the order first sent
  uint64_t messages = 0;
  uint64_t answers = 0;
  uint64_t without_answer = 0;
  uint64_t backend_requests = 0;
  std::chrono::nanoseconds elapsed{0};
  std::chrono::nanoseconds plugin_cpu{0};
  std::chrono::nanoseconds process_cpu{0};
  uint64_t request_messages = 0;
  uint64_t peak_memory_bytes = 0;
};

// The "summary" event of those figures.
nlohmann::ordered_json SummaryEvent(const LoadFigures& figures);

}  // namespace sim
