// The plug-in as the host drives it.
//
//  pipeline/plugin_vs_inline  rounds of two passes in alternating order:
//                    - through the plug-in: 10,000 message-35 requests (100 buckets each)
//                      through OnMessage, the pool, the signal service (answering at once
//                      on its own threads with pre-encoded bytes) and back through the
//                      callbacks; wall time from the first OnMessage to the last callback;
//                    - inline: the same 10,000 requests on one thread without any task
//                      machinery: encode the request, decode the reply, process, serialise.
//                    Counters: plugin_ms, inline_ms (medians), ratio (median of the
//                    rounds' ratios), plugin_cpu_us_per_request and
//                    inline_cpu_us_per_request (CPU of all threads per request),
//                    peak_rss_mb: the process's peak resident size after
//                    the first plug-in pass above what it was before any benchmark ran
//                    (this one runs first, so the peak is its own);
//                    wake_us: what setting a promise costs the setting thread when
//                    the future's thread sleeps in get() (median), and floor_ms: that
//                    cost for each of the 10,000 replies, shared by the signal service's
//                    reply threads. Every reply handler sets the promise of a worker that
//                    blocks on it, so the plug-in's pass cannot be shorter than that.
//                    A third side in the same rounds, the skeleton: the same 10,000
//                    requests as the design moves them with no work of the plug-in's (a
//                    task submitted to the same pool, a pre-encoded request sent to the
//                    same signal service, the worker blocking on the reply's promise, the
//                    host's callback from the worker). Counters: plugin_switches and
//                    skeleton_switches (context switches of the process per request,
//                    getrusage, medians), switch_ratio (median of the rounds' ratios),
//                    skeleton_cpu_us_per_request, handover_cpu_us (a condition-variable
//                    ping-pong between two threads: CPU of both per hand-over, the cost
//                    of one wake-up) and beyond_inline_wakes: (plug-in's CPU per request
//                    - inline's) / one wake-up, median of the rounds.
//  dispatch/on_message_35_vs_parse  rounds of three batches, CPU time of the calling
//                    (host) thread per call:
//                    - OnMessage of message 35: parse, check, queue the task. The host has
//                      no live core, so the queued task ends at once on a worker ("signal
//                      is null", with no logger); the submission to the pool (its lock,
//                      waking a sleeping worker) is counted;
//                    - the bare parse of the same text with the JSON library;
//                    - OnMessage again while every worker is busy, so that no worker has
//                      to be woken: the plug-in's own share of the dispatch, the one the
//                      table holds to its target (the host's real pool is not ours).
//                    Counters: on_message_ns, json_parse_ns, on_message_busy_pool_ns
//                    (medians), ratio (idle pool) and busy_pool_ratio (medians of the
//                    rounds' ratios). For diagnosis, in the same rounds: read_params_ns,
//                    the dispatch's own reading of the text (the parse, the keys looked
//                    up and converted, the document freed), and submit_busy_ns, a task of
//                    the size the dispatch queues submitted to the busy pool. own_ratio:
//                    (OnMessage with the pool busy - that submission) / the parse, median
//                    of the rounds' ratios: the plug-in's own share, without the stand-in
//                    pool's lock and queue, which the host's own pool replaces.
//  aggregate/message_39, aggregate/message_38  every service call answers after 20 ms;
//                    time from OnMessage to the notification, over repeated runs.
//                    Counters: median_ms, latency_ms, runs.
//
// No logger is given to the plug-in anywhere, so log lines cost the same nothing in the
// plug-in and in the inline run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "bench_host.h"
#include "host/plugin.h"
#include "host/zelkutil.h"
#include "json/json_text.h"
#include "json/json_writer.h"
#include "json/result_records.h"
#include "message_params.h"
#include "pool_idle.h"
#include "protocol/service_call.h"
#include "replay_logic.h"
#include "reply_packets.h"
#include "rounds.h"
#include "sample_values.h"
#include "window_rules.h"

namespace {

using bench::CpuPerCall;
using bench::Median;
using Clock = std::chrono::steady_clock;

constexpr size_t kPipelineRequests = 10000;
constexpr size_t kPipelineBuckets = 100;
constexpr uint32_t kInterval = 30;
constexpr uint64_t kFirstStart = 1717200000;
constexpr unsigned kSignalThreads = 4;
constexpr auto kAggregateLatency = std::chrono::milliseconds(20);
constexpr int kAggregateRuns = 25;
constexpr int kPipelineRounds = 8;
// How long the pool may take to finish one benchmark's tasks before the next starts.
constexpr auto kPoolIdleBound = std::chrono::minutes(5);
constexpr int kDispatchRounds = 31;
constexpr size_t kDispatchBatch = 2000;

long g_baseline_rss_kb = 0;

// CPU time of the whole process (every thread), in seconds.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long ContextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

long MaxRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string HeatCurveParams(uint64_t start, uint64_t end, uint32_t interval) {
  return "{\"start_time\":" + std::to_string(start) + ",\"end_time\":" + std::to_string(end) +
         ",\"interval\":" + std::to_string(interval) + "}";
}

// The plug-in, started on a host, released when this goes.
class StartedPlugin {
 public:
  explicit StartedPlugin(Zelk::IPluginHost& host) : plugin_(CreatePluginReplayInstance()) {
    plugin_->InitPlugin(&host);
    handler_ = dynamic_cast<Zelk::IMessageHandler*>(plugin_);
  }
  ~StartedPlugin() {
    testsupport::WaitForPoolIdle(kPoolIdleBound);
    plugin_->Release();
  }
  StartedPlugin(const StartedPlugin&) = delete;
  StartedPlugin& operator=(const StartedPlugin&) = delete;

  Zelk::IMessageHandler& handler() { return *handler_; }

 private:
  Zelk::IPlugin* plugin_;
  Zelk::IMessageHandler* handler_ = nullptr;
};

// ---- pipeline ---------------------------------------------------------------------

struct PipelineWork {
  std::vector<char> reply;  // the one reply every request gets
  std::vector<std::string> params;
  std::vector<uint64_t> starts;

  PipelineWork() {
    reply = testsupport::ReplyPacketFor(bench::MakeLiveBarrageThermodynamicRsp(kPipelineBuckets),
                                        replay::catalogue::kGetLiveBarrageThermodynamic);
    params.reserve(kPipelineRequests);
    starts.reserve(kPipelineRequests);
    const uint64_t span = kPipelineBuckets * kInterval;
    for (size_t i = 0; i < kPipelineRequests; ++i) {
      const uint64_t start = kFirstStart + i * span;
      starts.push_back(start);
      params.push_back(HeatCurveParams(start, start + span, kInterval));
    }
  }
};

const PipelineWork& Work() {
  static const PipelineWork work;
  return work;
}

// What the plug-in does for one message-35 request, minus the machinery around it.
LocalJsonStruct::AnswerText InlineHeatCurve(ReplayLogic& core, const std::vector<char>& reply, uint64_t start, uint64_t end,
                            uint32_t interval) {
  ZELKVIDEO::LiveBarrageThermodynamicReq request;
  request.head.label = "";
  request.uid = static_cast<int64_t>(bench::kPresenterUid);
  request.startTime = replay::window::HeatCurveStart(start, interval);
  request.endTime = replay::window::HeatCurveEnd(end, interval);
  request.interval = interval;
  std::vector<char> packet;
  EncodeTupRequest(request, packet, replay::catalogue::kGetLiveBarrageThermodynamic.servant,
                   replay::catalogue::kGetLiveBarrageThermodynamic.function);
  benchmark::DoNotOptimize(packet.data());

  ZELKVIDEO::LiveBarrageThermodynamicRsp response;
  if (DecodeTupResponse(response, reply.data(), reply.size()) != 0) return LocalJsonStruct::AnswerText();
  const LocalJsonStruct::BarrageThermodynamicInfo record =
      core.ProcessLiveBarrageThermodynamicRsp(std::move(response), start, end, interval);
  bool replaced = false;
  return LocalJsonStruct::WriteCompact(record, replaced);
}

// Counts callbacks until the expected number arrived.
struct Completion {
  std::mutex mutex;
  std::condition_variable done;
  size_t expected = 0;
  std::atomic<size_t> count{0};
  std::atomic<uint64_t> bytes{0};

  void Arrived(uint32_t length) {
    bytes.fetch_add(length, std::memory_order_relaxed);
    if (count.fetch_add(1, std::memory_order_acq_rel) + 1 == expected) {
      std::lock_guard<std::mutex> lock(mutex);
      done.notify_all();
    }
  }
  bool Wait(std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return done.wait_for(lock, timeout, [&] { return count.load() >= expected; });
  }
};

// The plug-in's answers to the first few requests must be the inline ones, text for
// text; otherwise the two sides would not be doing the same work.
bool PluginMatchesInline(Zelk::IMessageHandler& handler, std::string& error) {
  const PipelineWork& work = Work();
  constexpr size_t kChecked = 32;
  std::mutex mutex;
  std::vector<std::string> texts(kChecked);
  Completion completion;
  completion.expected = kChecked;
  for (size_t i = 0; i < kChecked; ++i) {
    handler.OnMessage(replay::catalogue::kBarrageThermodynamic.id, work.params[i].c_str(), static_cast<uint32_t>(work.params[i].size()),
                      [&, i](const char* text, uint32_t length) {
                        {
                          std::lock_guard<std::mutex> lock(mutex);
                          texts[i].assign(text, length);
                        }
                        completion.Arrived(length);
                      });
  }
  if (!completion.Wait(std::chrono::seconds(30))) {
    error = "the plug-in did not answer every request";
    return false;
  }
  ReplayLogic* core = ReplayLogic::GetInstance();
  for (size_t i = 0; i < kChecked; ++i) {
    const uint64_t start = work.starts[i];
    const LocalJsonStruct::AnswerText expected =
        InlineHeatCurve(*core, work.reply, start, start + kPipelineBuckets * kInterval, kInterval);
    std::lock_guard<std::mutex> lock(mutex);
    if (texts[i] != expected.view() || expected.view().find("\"barrage_list\":[{") == std::string::npos) {
      error = "the plug-in's answer differs from the inline one";
      return false;
    }
  }
  return true;
}

// One pass of the 10,000 requests through the plug-in; wall time in seconds, or a
// negative value when not every answer came back.
double RunPluginPass(Zelk::IMessageHandler& handler) {
  const PipelineWork& work = Work();
  Completion completion;
  completion.expected = kPipelineRequests;
  Completion* sink = &completion;
  const Zelk::ReplyCallback callback = [sink](const char*, uint32_t length) { sink->Arrived(length); };
  const Clock::time_point begin = Clock::now();
  for (size_t i = 0; i < kPipelineRequests; ++i) {
    handler.OnMessage(replay::catalogue::kBarrageThermodynamic.id, work.params[i].c_str(), static_cast<uint32_t>(work.params[i].size()), callback);
  }
  if (!completion.Wait(std::chrono::seconds(120))) return -1;
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  testsupport::WaitForPoolIdle(kPoolIdleBound);
  return seconds;
}

// The same requests done inline on the calling thread; wall time in seconds.
double RunInlinePass(ReplayLogic& core) {
  const PipelineWork& work = Work();
  uint64_t bytes = 0;
  const Clock::time_point begin = Clock::now();
  for (size_t i = 0; i < kPipelineRequests; ++i) {
    const uint64_t start = work.starts[i];
    bytes += InlineHeatCurve(core, work.reply, start, start + kPipelineBuckets * kInterval, kInterval).size();
  }
  benchmark::DoNotOptimize(bytes);
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

// The same requests as the design moves them, with none of the plug-in's work: a task
// on the same pool sends a request encoded once to the same signal service and blocks on
// the reply's promise, which the reply handler sets; then the host's callback runs on the
// worker. Wall time in seconds, or a negative value when not every answer came back.
double RunSkeletonPass(zelksignal::ISignal& signal) {
  static const std::vector<char> request = [] {
    ZELKVIDEO::LiveBarrageThermodynamicReq r;
    r.uid = static_cast<int64_t>(bench::kPresenterUid);
    std::vector<char> packet;
    EncodeTupRequest(r, packet, replay::catalogue::kGetLiveBarrageThermodynamic.servant,
                     replay::catalogue::kGetLiveBarrageThermodynamic.function);
    return packet;
  }();
  zelkutil::ThreadPool* pool = zelkutil::LoadThreadPool(0xFFFFFFFF);
  if (pool == nullptr) return -1;
  Completion completion;
  completion.expected = kPipelineRequests;
  Completion* sink = &completion;
  zelksignal::ISignal* service = &signal;
  const Clock::time_point begin = Clock::now();
  for (size_t i = 0; i < kPipelineRequests; ++i) {
    pool->Submit([sink, service] {
      std::promise<uint32_t> reply;
      std::future<uint32_t> arrived = reply.get_future();
      service->SendRequest(
          request.data(), static_cast<uint32_t>(request.size()), replay::catalogue::kGetLiveBarrageThermodynamic.servant,
          replay::catalogue::kGetLiveBarrageThermodynamic.function,
          [&reply](const zelksignal::ResponseContext& context) { reply.set_value(context.reply_size); }, 3);
      sink->Arrived(arrived.get());
    });
  }
  if (!completion.Wait(std::chrono::seconds(120))) return -1;
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  testsupport::WaitForPoolIdle(kPoolIdleBound);
  return seconds;
}

// What set_value costs the setting thread while the future's thread sleeps in get(),
// in seconds (median): the share of every reply handler that wakes a worker. The other
// thread is given time to fall asleep first, as a worker does while its request is out.
double PromiseWakeSeconds() {
  constexpr int kRounds = 200;
  std::vector<double> costs;
  costs.reserve(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    std::promise<int> promise;
    std::future<int> future = promise.get_future();
    std::thread sleeper([&future] { benchmark::DoNotOptimize(future.get()); });
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    const Clock::time_point before = Clock::now();
    promise.set_value(i);
    costs.push_back(std::chrono::duration<double>(Clock::now() - before).count());
    sleeper.join();
  }
  return Median(costs);
}

// Plug-in and inline passes alternate, so that a busy spell of a shared machine hits
// both sides alike; the ratio is the median of the rounds' ratios.
void Pipeline(benchmark::State& state) {
  const PipelineWork& work = Work();
  bench::ReplyTable replies({{replay::catalogue::kGetLiveBarrageThermodynamic.function, work.reply}},
                            std::chrono::milliseconds(0));
  const auto signal = bench::LeanSignal(replies, kSignalThreads);
  const auto host = bench::LeanHost(signal.get());
  StartedPlugin plugin(host->host);

  std::string error;
  if (!PluginMatchesInline(plugin.handler(), error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  testsupport::WaitForPoolIdle(kPoolIdleBound);
  // The plug-in's own instance, without a logger like the plug-in itself here.
  ReplayLogic& core = *ReplayLogic::GetInstance();

  std::vector<double> plugin_runs;
  std::vector<double> inline_runs;
  std::vector<double> ratios;
  std::vector<double> plugin_cpu;
  std::vector<double> inline_cpu;
  std::vector<double> skeleton_cpu;
  std::vector<double> plugin_switches;
  std::vector<double> skeleton_switches;
  std::vector<double> switch_ratios;
  std::vector<double> handovers;
  std::vector<double> beyond_inline;
  double peak_mb = 0;
  // Wall time of one pass; its CPU time over all threads goes to `cpu`.
  const auto measured = [](std::vector<double>& cpu, auto pass) {
    const double cpu_before = ProcessCpuSeconds();
    const double seconds = pass();
    cpu.push_back(ProcessCpuSeconds() - cpu_before);
    return seconds;
  };
  // Context switches of the process per request of one pass.
  const auto switched = [](std::vector<double>& switches, auto pass) {
    const long before = ContextSwitches();
    const double seconds = pass();
    switches.push_back(static_cast<double>(ContextSwitches() - before) / kPipelineRequests);
    return seconds;
  };
  const auto plugin_pass = [&] { return RunPluginPass(plugin.handler()); };
  const auto inline_pass = [&] { return RunInlinePass(core); };
  for (auto _ : state) {
    for (int round = 0; round < kPipelineRounds; ++round) {
      const auto [plugin_seconds, inline_seconds] = bench::BothInTurn(
          round,
          [&] {
            const double seconds = switched(plugin_switches, [&] { return measured(plugin_cpu, plugin_pass); });
            // The very first pass of the process: the peak so far is the plug-in's.
            if (round == 0) peak_mb = static_cast<double>(MaxRssKb() - g_baseline_rss_kb) / 1024.0;
            return seconds;
          },
          [&] { return measured(inline_cpu, inline_pass); });
      if (plugin_seconds < 0) {
        state.SkipWithError("the plug-in did not answer every request");
        return;
      }
      plugin_runs.push_back(plugin_seconds);
      inline_runs.push_back(inline_seconds);
      ratios.push_back(plugin_seconds / inline_seconds);
      // The skeleton and a wake-up's cost after the pair, so that the pair's alternation
      // stays as it was.
      if (switched(skeleton_switches, [&] { return measured(skeleton_cpu, [&] { return RunSkeletonPass(*signal); }); }) <
          0) {
        state.SkipWithError("the skeleton did not answer every request");
        return;
      }
      switch_ratios.push_back(plugin_switches.back() / std::max(1e-9, skeleton_switches.back()));
      handovers.push_back(bench::HandoverCpuNs(2000) * 1e-9);
      beyond_inline.push_back((plugin_cpu.back() - inline_cpu.back()) / kPipelineRequests / handovers.back());
    }
    state.SetIterationTime(Median(plugin_runs));
  }
  state.counters["plugin_ms"] = Median(plugin_runs) * 1e3;
  state.counters["inline_ms"] = Median(inline_runs) * 1e3;
  state.counters["ratio"] = Median(ratios);
  state.counters["rounds"] = static_cast<double>(ratios.size());
  // CPU per request over all threads: what the task machinery costs beyond the work.
  state.counters["plugin_cpu_us_per_request"] = Median(plugin_cpu) * 1e6 / kPipelineRequests;
  state.counters["inline_cpu_us_per_request"] = Median(inline_cpu) * 1e6 / kPipelineRequests;
  state.counters["requests"] = static_cast<double>(kPipelineRequests);
  state.counters["skeleton_cpu_us_per_request"] = Median(skeleton_cpu) * 1e6 / kPipelineRequests;
  state.counters["plugin_switches"] = Median(plugin_switches);
  state.counters["skeleton_switches"] = Median(skeleton_switches);
  state.counters["switch_ratio"] = Median(switch_ratios);
  state.counters["handover_cpu_us"] = Median(handovers) * 1e6;
  state.counters["beyond_inline_wakes"] = Median(beyond_inline);
  state.counters["peak_rss_mb"] = peak_mb;
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  const double wake = PromiseWakeSeconds();
  state.counters["wake_us"] = wake * 1e6;
  state.counters["floor_ms"] = wake * kPipelineRequests / kSignalThreads * 1e3;
  state.counters["signal_threads"] = kSignalThreads;
}

// ---- dispatch ---------------------------------------------------------------------

const std::string& DispatchText() {
  static const std::string text = HeatCurveParams(kFirstStart, kFirstStart + 3600, kInterval);
  return text;
}

// Rounds of three short batches in turn, so that the machine's drift hits all three
// alike: OnMessage with the pool idle, the bare parse, OnMessage with the pool busy.
void Dispatch(benchmark::State& state) {
  const auto host = bench::LeanHost(nullptr);  // no live core: the task ends at once
  StartedPlugin plugin(host->host);
  Zelk::IMessageHandler& handler = plugin.handler();
  const std::string& text = DispatchText();
  const Zelk::ReplyCallback callback = [](const char*, uint32_t) {};
  const auto on_message = [&] {
    benchmark::DoNotOptimize(handler.OnMessage(replay::catalogue::kBarrageThermodynamic.id, text.c_str(), static_cast<uint32_t>(text.size()), callback));
  };
  const auto parse = [&] {
    const char* begin = text.c_str();
    nlohmann::json params = nlohmann::json::parse(begin, begin + std::strlen(begin), nullptr, true, false);
    benchmark::DoNotOptimize(params);
  };

  // What the dispatch queues: a share of the core, the host's callback and the
  // parameters, wrapped once more by the task boundary.
  const auto shared = std::make_shared<int>(0);
  zelkutil::ThreadPool* pool = zelkutil::LoadThreadPool(0xFFFFFFFF);
  const auto submit = [&] {
    pool->Submit([share = shared, callback, start = uint64_t{1}, end = uint64_t{2}, interval = uint32_t{3}] {
      benchmark::DoNotOptimize(start + end + interval + static_cast<uint64_t>(*share) + (callback ? 1 : 0));
    });
  };
  const auto read_params = [&] { benchmark::DoNotOptimize(replay::ReadParams<replay::HeatCurveParams>(text.c_str())); };

  std::vector<double> idle_ns;
  std::vector<double> busy_ns;
  std::vector<double> parse_ns;
  std::vector<double> read_ns;
  std::vector<double> submit_ns;
  std::vector<double> own_ratios;
  std::vector<double> idle_ratios;
  std::vector<double> busy_ratios;
  for (auto _ : state) {
    for (int round = 0; round < kDispatchRounds; ++round) {
      testsupport::WaitForPoolIdle(kPoolIdleBound);
      const double idle = CpuPerCall(kDispatchBatch, on_message);
      const double bare = CpuPerCall(kDispatchBatch, parse);
      double busy = 0;
      double submitted = 0;
      const double read = CpuPerCall(kDispatchBatch, read_params);
      {
        testsupport::PoolBlocker blocker;
        blocker.Block(kPoolIdleBound);
        busy = CpuPerCall(kDispatchBatch, on_message);
      }
      testsupport::WaitForPoolIdle(kPoolIdleBound);
      if (pool != nullptr) {
        testsupport::PoolBlocker blocker;
        blocker.Block(kPoolIdleBound);
        submitted = CpuPerCall(kDispatchBatch, submit);
      }
      read_ns.push_back(read);
      submit_ns.push_back(submitted);
      own_ratios.push_back((busy - submitted) / bare);
      idle_ns.push_back(idle);
      busy_ns.push_back(busy);
      parse_ns.push_back(bare);
      idle_ratios.push_back(idle / bare);
      busy_ratios.push_back(busy / bare);
    }
    state.SetIterationTime(Median(idle_ns) * 1e-9);
  }
  state.counters["on_message_ns"] = Median(idle_ns);
  state.counters["on_message_busy_pool_ns"] = Median(busy_ns);
  state.counters["json_parse_ns"] = Median(parse_ns);
  state.counters["read_params_ns"] = Median(read_ns);
  state.counters["submit_busy_ns"] = Median(submit_ns);
  state.counters["own_ratio"] = Median(own_ratios);
  state.counters["ratio"] = Median(idle_ratios);
  state.counters["busy_pool_ratio"] = Median(busy_ratios);
  state.counters["rounds"] = static_cast<double>(idle_ratios.size());
}

// ---- aggregates -------------------------------------------------------------------

struct AggregateCase {
  int32_t message;
  int32_t notification;
  std::string params;
};

void Aggregate(benchmark::State& state, const AggregateCase& c) {
  const uint64_t live_start = kFirstStart;
  const uint64_t end = live_start + 3600;
  const size_t buckets = 3600 / kInterval;
  bench::ReplyTable::Replies replies;
  replies[replay::catalogue::kGetLivingInfo.function] = testsupport::ReplyPacketFor(
      bench::MakeGetLivingInfoRsp(8, static_cast<int32_t>(live_start)), replay::catalogue::kGetLivingInfo);
  replies[replay::catalogue::kGetAnchorTransRecordHls.function] = testsupport::ReplyPacketFor(
      bench::MakeAnchorTransRecordHlsRsp(static_cast<int32_t>(live_start), static_cast<int32_t>(end)),
      replay::catalogue::kGetAnchorTransRecordHls);
  replies[replay::catalogue::kGetLiveBarrageThermodynamic.function] = testsupport::ReplyPacketFor(
      bench::MakeLiveBarrageThermodynamicRsp(buckets), replay::catalogue::kGetLiveBarrageThermodynamic);
  // Moments every 7 s from the live start: the first few hundred fall into the window.
  replies[replay::catalogue::kGetHighlightReplay.function] = testsupport::ReplyPacketFor(
      bench::MakeHighlightReplayRsp(20, static_cast<int64_t>(live_start) + 60), replay::catalogue::kGetHighlightReplay);

  bench::ReplyTable table(replies, kAggregateLatency);
  const auto signal = bench::LeanSignal(table, kSignalThreads);
  const auto host = bench::LeanHost(signal.get());

  std::mutex mutex;
  std::condition_variable arrived;
  bool got = false;
  Clock::time_point arrival;
  std::string text;
  host->notify_mgr.SetSink([&](const fakehost::FakeNotifyMgr::Notification& notification) {
    if (notification.id != c.notification) return;
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex);
    arrival = now;
    text = notification.text;
    got = true;
    arrived.notify_all();
  });
  StartedPlugin plugin(host->host);

  std::vector<double> runs_ms;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      got = false;
    }
    const Clock::time_point sent = Clock::now();
    plugin.handler().OnMessage(c.message, c.params.c_str(), static_cast<uint32_t>(c.params.size()),
                               Zelk::ReplyCallback());
    std::unique_lock<std::mutex> lock(mutex);
    if (!arrived.wait_for(lock, std::chrono::seconds(10), [&] { return got; })) {
      state.SkipWithError("no notification");
      break;
    }
    // Every part must have come back, or the time would be that of a shortcut.
    if (text.find("\"barrage_list\":[{") == std::string::npos ||
        text.find("\"highlight_list\":[{") == std::string::npos ||
        text.find("\"replay_url\":\"https") == std::string::npos) {
      state.SkipWithError("the document lacks a part");
      break;
    }
    const double seconds = std::chrono::duration<double>(arrival - sent).count();
    state.SetIterationTime(seconds);
    runs_ms.push_back(seconds * 1e3);
  }
  if (runs_ms.empty()) return;
  state.counters["median_ms"] = Median(runs_ms);
  state.counters["max_ms"] = *std::max_element(runs_ms.begin(), runs_ms.end());
  state.counters["latency_ms"] = std::chrono::duration<double, std::milli>(kAggregateLatency).count();
  state.counters["runs"] = static_cast<double>(runs_ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  Work();  // the inputs are not part of anyone's peak
  g_baseline_rss_kb = MaxRssKb();

  // The pipeline through the plug-in first: its peak memory is then its own.
  benchmark::RegisterBenchmark("pipeline/plugin_vs_inline", Pipeline)->Iterations(1)->Repetitions(1)->UseManualTime();
  benchmark::RegisterBenchmark("dispatch/on_message_35_vs_parse", Dispatch)
      ->Iterations(1)
      ->Repetitions(1)
      ->UseManualTime();

  const uint64_t end = kFirstStart + 3600;
  static const AggregateCase update{replay::catalogue::kUpdateReplayInfo.id, replay::catalogue::kUpdateReplayInfo.notification,
                                    "{\"material_id\":\"m1\",\"req_start_time\":" + std::to_string(kFirstStart) +
                                        ",\"req_end_time\":" + std::to_string(end) + "}"};
  static const AggregateCase all{replay::catalogue::kAllReplayInfo.id, replay::catalogue::kAllReplayInfo.notification,
                                 "{\"material_id\":\"m1\",\"type\":1,\"seek_time_stamp\":" +
                                     std::to_string(kFirstStart + 600) + ",\"req_end_time\":" + std::to_string(end) +
                                     "}"};
  benchmark::RegisterBenchmark("aggregate/message_39", [](benchmark::State& s) { Aggregate(s, update); })
      ->Iterations(kAggregateRuns)
      ->Repetitions(1)
      ->UseManualTime();
  benchmark::RegisterBenchmark("aggregate/message_38", [](benchmark::State& s) { Aggregate(s, all); })
      ->Iterations(kAggregateRuns)
      ->Repetitions(1)
      ->UseManualTime();

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
