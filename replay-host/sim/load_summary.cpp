/*
 * Sorts latencies into buckets that widen as the values grow, splits CPU time between the plug-in
 * and the code around it, and puts a run's figures into one JSON object. Add files each latency
 * through BucketOf, while Percentile and Bins walk the same buckets and turn indices back into
 * microseconds, so BucketOf, BucketLow and BucketHigh have to agree. CpuLedger collects its parts
 * in atomic counters between Start and Stop, and PluginCpu combines them afterwards. SummaryEvent
 * measures nothing itself and formats the figures it is handed.
 */
#include "sim/load_summary.h"

#include <algorithm>
#include <cmath>

#include "catalogue.h"
#include "hostport/hostport.h"

namespace sim {

namespace {

// The doublings run from 2^6 to 2^45, which makes the 40 in kBuckets. Change the two together, or
// BucketOf could index past the array.
constexpr size_t kTopDoubling = 45;  // values from 2^45 to 2^46 - 1 µs share the last doubling
constexpr uint64_t kLargest = (uint64_t{1} << (kTopDoubling + 1)) - 1;

size_t Log2(uint64_t v) {
  size_t e = 0;
  while ((v >> (e + 1)) != 0) ++e;
  return e;
}

double Ms(uint64_t us) { return static_cast<double>(us) / 1000.0; }
double Ms(std::chrono::nanoseconds ns) { return static_cast<double>(ns.count()) / 1e6; }

// Milliseconds to the microsecond, as a number that prints without float noise.
double RoundedMs(double ms) { return std::round(ms * 1000.0) / 1000.0; }

}  // namespace

// ---- LatencyHistogram ------------------------------------------------------------------------

size_t LatencyHistogram::BucketOf(uint64_t us) {
  if (us < kExact) return static_cast<size_t>(us);
  us = std::min(us, kLargest);
  const size_t e = Log2(us);  // 6 and up
  const size_t shift = e - 6;
  // The shift keeps the top seven bits, a number from 64 to 127. For 1000 µs, e is 9 and shift 3;
  // 1000 >> 3 is 125, so the bucket is 64 + 3 * 64 + 61 = 317.
  return kExact + shift * kPerDoubling + static_cast<size_t>((us >> shift) - kExact);
}

uint64_t LatencyHistogram::BucketLow(size_t bucket) {
  if (bucket < kExact) return bucket;
  const size_t shift = (bucket - kExact) / kPerDoubling;
  const uint64_t sub = (bucket - kExact) % kPerDoubling;
  return (kExact + sub) << shift;
}

// For bucket 317, shift is 3 and sub is 61: it starts at 125 << 3 = 1000 and ends before 126 << 3
// = 1008.
uint64_t LatencyHistogram::BucketHigh(size_t bucket) {
  if (bucket < kExact) return bucket + 1;
  const size_t shift = (bucket - kExact) / kPerDoubling;
  const uint64_t sub = (bucket - kExact) % kPerDoubling;
  return (kExact + sub + 1) << shift;
}

void LatencyHistogram::Add(std::chrono::microseconds latency) {
  const uint64_t us = latency.count() < 0 ? 0 : static_cast<uint64_t>(latency.count());
  ++buckets_[BucketOf(us)];
  ++count_;
  max_ = std::max(max_, us);
}

std::chrono::microseconds LatencyHistogram::Percentile(double p) const {
  if (count_ == 0) return std::chrono::microseconds(0);
  const double wanted = std::ceil(std::clamp(p, 0.0, 1.0) * static_cast<double>(count_));
  // Half of 3 latencies is 1.5, rounded up to rank 2. The lower bound of 1 keeps p = 0 from
  // matching the first bucket even when that is empty.
  const uint64_t rank = std::clamp<uint64_t>(static_cast<uint64_t>(wanted), 1, count_);
  uint64_t seen = 0;
  for (size_t b = 0; b < kBuckets; ++b) {
    seen += buckets_[b];
    // The cut to max_ matters in the bucket of the largest value: a single latency of 1000 µs
    // reports 1000, not 1007.
    if (seen >= rank) return std::chrono::microseconds(static_cast<int64_t>(std::min(BucketHigh(b) - 1, max_)));
  }
  return std::chrono::microseconds(static_cast<int64_t>(max_));
}

std::vector<LatencyHistogram::Bin> LatencyHistogram::Bins() const {
  std::vector<Bin> bins;
  const auto add = [&](uint64_t from, uint64_t to, size_t first, size_t end) {
    Bin bin{from, to, 0};
    for (size_t b = first; b < end; ++b) bin.count += buckets_[b];
    if (bin.count > 0) bins.push_back(bin);
  };
  add(0, 1, 0, 1);
  for (uint64_t low = 1; low < kExact; low *= 2) add(low, low * 2, static_cast<size_t>(low), static_cast<size_t>(low * 2));
  constexpr size_t kQuarter = kPerDoubling / 4;
  // Sixteen buckets make a bin, so no bin crosses into the next doubling: [64, 80), [80, 96), [96,
  // 112), [112, 128), then [128, 160).
  for (size_t first = kExact; first < kBuckets; first += kQuarter) {
    add(BucketLow(first), BucketHigh(first + kQuarter - 1), first, first + kQuarter);
  }
  return bins;
}

// ---- CpuLedger ---------------------------------------------------------------------------------

namespace {

// Per thread: how deep in HostWork it is, and, on a reply thread, where its CPU clock
// stood when its last handler ended (for the ledger it served).
thread_local int tl_host_depth = 0;
thread_local const CpuLedger* tl_reply_ledger = nullptr;
thread_local int64_t tl_reply_last_exit = 0;

int64_t ThreadNs() { return hostport::ThreadCpuTime().count(); }

}  // namespace

void CpuLedger::Start() {
  process_start_ = hostport::ProcessCpuTime().count();
  thread_start_ = ThreadNs();
  running_.store(true);
}

void CpuLedger::Stop() {
  // The exchange lets one call through per Start, so a repeated Stop leaves the figures as they
  // were.
  if (!running_.exchange(false)) return;
  process_ = hostport::ProcessCpuTime().count() - process_start_;
  run_thread_ = ThreadNs() - thread_start_;
}

CpuLedger::PluginCall::PluginCall(CpuLedger* ledger)
    : ledger_(ledger != nullptr && ledger->running_.load() ? ledger : nullptr) {
  if (ledger_ != nullptr) begun_ = hostport::ThreadCpuTime();
}

CpuLedger::PluginCall::~PluginCall() {
  if (ledger_ != nullptr) ledger_->plugin_calls_.fetch_add((hostport::ThreadCpuTime() - begun_).count());
}

CpuLedger::HostWork::HostWork(CpuLedger* ledger)
    : ledger_(ledger != nullptr && ledger->running_.load() && tl_host_depth == 0 ? ledger : nullptr) {
  // Counted even when nothing is measured, because the destructor lowers it unconditionally. The
  // initializer above has already read the depth, so the outermost object sees 0.
  ++tl_host_depth;
  if (ledger_ != nullptr) begun_ = hostport::ThreadCpuTime();
}

CpuLedger::HostWork::~HostWork() {
  --tl_host_depth;
  if (ledger_ != nullptr) ledger_->host_work_.fetch_add((hostport::ThreadCpuTime() - begun_).count());
}

void CpuLedger::HandlerBegins() {
  if (!running_.load()) return;
  const int64_t now = ThreadNs();
  // A reply thread new to this ledger was made for its run: all it did before counts.
  const int64_t since = tl_reply_ledger == this ? tl_reply_last_exit : 0;
  // Adds the CPU time since the thread's previous handler ended. For a new thread that is its
  // whole clock so far, as a thread's CPU clock starts at zero.
  reply_threads_outside_.fetch_add(now - since);
  tl_reply_ledger = this;
}

void CpuLedger::HandlerEnds() {
  tl_reply_last_exit = ThreadNs();
  tl_reply_ledger = this;
}

std::chrono::nanoseconds CpuLedger::PluginCpu() const {
  // With 100 ms for the process, 30 for the Runner's thread, 10 in plug-in calls, 15 outside
  // handlers and 5 of host work, 60 ms remain. The clocks are read at different moments, so a tiny
  // remainder can fall below zero and is cut to 0.
  const int64_t plugin =
      process_ - run_thread_ + plugin_calls_.load() - reply_threads_outside_.load() - host_work_.load();
  return std::chrono::nanoseconds(std::max<int64_t>(0, plugin));
}

// ---- the summary event -------------------------------------------------------------------------

nlohmann::ordered_json SummaryEvent(const LoadFigures& f) {
  nlohmann::ordered_json e;
  e["event"] = "summary";
  const double elapsed_ms = Ms(f.elapsed);
  e["elapsed_ms"] = RoundedMs(elapsed_ms);
  e["messages"] = f.messages;
  e["answers"] = f.answers;
  e["answers_per_s"] = elapsed_ms > 0 ? RoundedMs(static_cast<double>(f.answers) * 1000.0 / elapsed_ms) : 0.0;
  e["without_answer"] = f.without_answer;
  e["backend_requests"] = f.backend_requests;
  nlohmann::ordered_json kinds = nlohmann::ordered_json::array();
  for (const KindLoad& k : f.kinds) {
    nlohmann::ordered_json kind;
    kind["message"] = k.id;
    const replay::catalogue::HostMessage* row = replay::catalogue::FindHostMessage(k.id);
    kind["name"] = row != nullptr ? row->name : "unknown message";
    kind["sent"] = k.sent;
    if (replay::catalogue::IsRequest(k.id)) {
      kind["answered"] = k.answered;
      // The counts are unsigned; without the min, more answers than sends would wrap to a huge
      // number.
      kind["without_answer"] = k.sent - std::min(k.sent, k.answered);
      if (k.latency.count() > 0) {
        nlohmann::ordered_json latency;
        latency["p50"] = Ms(static_cast<uint64_t>(k.latency.Percentile(0.50).count()));
        latency["p90"] = Ms(static_cast<uint64_t>(k.latency.Percentile(0.90).count()));
        latency["p99"] = Ms(static_cast<uint64_t>(k.latency.Percentile(0.99).count()));
        latency["max"] = Ms(static_cast<uint64_t>(k.latency.max().count()));
        kind["latency_ms"] = latency;
        nlohmann::ordered_json bins = nlohmann::ordered_json::array();
        for (const LatencyHistogram::Bin& b : k.latency.Bins()) bins.push_back({Ms(b.from_us), Ms(b.to_us), b.count});
        kind["histogram"] = bins;
      }
    }
    kinds.push_back(kind);
  }
  e["kinds"] = kinds;
  e["plugin_cpu_ms"] = RoundedMs(Ms(f.plugin_cpu));
  e["plugin_cpu_us_per_request"] =
      f.request_messages > 0
          ? RoundedMs(static_cast<double>(f.plugin_cpu.count()) / 1000.0 / static_cast<double>(f.request_messages))
          : 0.0;
  e["process_cpu_ms"] = RoundedMs(Ms(f.process_cpu));
  e["peak_memory_bytes"] = f.peak_memory_bytes;
  return e;
}

}  // namespace sim
