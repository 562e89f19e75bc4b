// The plug-in as the host drives it.
//
//  pipeline/plugin   10,000 message-35 requests (100 buckets each) through OnMessage, the
//                    pool, the signal service (answering at once on its own threads with
//                    pre-encoded bytes) and back through the callbacks: wall time from the
//                    first OnMessage to the last callback. Counter peak_rss_mb: the
//                    process's peak resident size above what it was before any benchmark
//                    ran (this benchmark runs first, so the peak is its own).
//  pipeline/inline   the same 10,000 requests done on one thread without any task
//                    machinery: encode the request, decode the reply, process, serialise.
//  dispatch/on_message_35  OnMessage of message 35 as the host thread sees it: parse,
//                    check, queue the task. The host has no live core, so the queued task
//                    ends at once on a worker ("signal is null", with no logger); the
//                    submission to the pool (its lock, waking a worker) is counted.
//  dispatch/json_parse_35  the bare parse of the same text with the JSON library.
//  aggregate/message_39, aggregate/message_38  every service call answers after 20 ms;
//                    time from OnMessage to the notification, over repeated runs.
//                    Counters: median_ms, latency_ms, runs.
//
// No logger is given to the plug-in anywhere, so log lines cost the same nothing in the
// plug-in and in the inline run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_host.h"
#include "host/plugin.h"
#include "json/json_text.h"
#include "json/result_records.h"
#include "protocol/service_call.h"
#include "replay_logic.h"
#include "sample_values.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kPipelineRequests = 10000;
constexpr size_t kPipelineBuckets = 100;
constexpr uint32_t kInterval = 30;
constexpr uint64_t kFirstStart = 1717200000;
constexpr unsigned kSignalThreads = 4;
constexpr auto kAggregateLatency = std::chrono::milliseconds(20);
constexpr int kAggregateRuns = 25;

long g_baseline_rss_kb = 0;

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
    bench::WaitForPoolIdle();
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
    reply = bench::EncodeReplyPacket(bench::MakeLiveBarrageThermodynamicRsp(kPipelineBuckets), "zelkVideoUI",
                                     "getLiveBarrageThermodynamic");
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
std::string InlineHeatCurve(ReplayLogic& core, const std::vector<char>& reply, uint64_t start, uint64_t end,
                            uint32_t interval) {
  ZELKVIDEO::LiveBarrageThermodynamicReq request;
  request.head.label = "";
  request.uid = static_cast<int64_t>(bench::BenchLoginProxy::kPresenterUid);
  request.startTime = static_cast<int64_t>(start - (interval >> 1));
  request.endTime = static_cast<int64_t>(end + (interval >> 1));
  request.interval = interval;
  std::vector<char> packet;
  EncodeTupRequest(request, packet, "zelkVideoUI", "getLiveBarrageThermodynamic");
  benchmark::DoNotOptimize(packet.data());

  ZELKVIDEO::LiveBarrageThermodynamicRsp response;
  if (DecodeTupResponse(response, reply.data(), reply.size()) != 0) return std::string();
  const LocalJsonStruct::BarrageThermodynamicInfo record =
      core.ProcessLiveBarrageThermodynamicRsp(std::move(response), start, end, interval);
  return LocalJsonStruct::DumpCompact(nlohmann::json(record));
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
    handler.OnMessage(35, work.params[i].c_str(), static_cast<uint32_t>(work.params[i].size()),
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
    const std::string expected =
        InlineHeatCurve(*core, work.reply, start, start + kPipelineBuckets * kInterval, kInterval);
    std::lock_guard<std::mutex> lock(mutex);
    if (texts[i] != expected || expected.find("\"barrage_list\":[{") == std::string::npos) {
      error = "the plug-in's answer differs from the inline one";
      return false;
    }
  }
  return true;
}

void PipelinePlugin(benchmark::State& state) {
  const PipelineWork& work = Work();
  bench::BenchSignal signal({{"getLiveBarrageThermodynamic", work.reply}}, kSignalThreads,
                            std::chrono::microseconds(0));
  bench::BenchLoginProxy login;
  bench::BenchLiveCore live_core(&signal, &login);
  bench::BenchNotifyMgr notify_mgr;
  bench::BenchHost host(&notify_mgr, &live_core);
  StartedPlugin plugin(host);

  std::string error;
  if (!PluginMatchesInline(plugin.handler(), error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  bench::WaitForPoolIdle();

  uint64_t bytes = 0;
  for (auto _ : state) {
    Completion completion;
    completion.expected = kPipelineRequests;
    Completion* sink = &completion;
    const Zelk::ReplyCallback callback = [sink](const char*, uint32_t length) { sink->Arrived(length); };
    for (size_t i = 0; i < kPipelineRequests; ++i) {
      plugin.handler().OnMessage(35, work.params[i].c_str(), static_cast<uint32_t>(work.params[i].size()),
                                 callback);
    }
    if (!completion.Wait(std::chrono::seconds(120))) {
      state.SkipWithError("the plug-in did not answer every request");
      break;
    }
    bytes = completion.bytes.load();
  }
  state.counters["requests"] = static_cast<double>(kPipelineRequests);
  state.counters["result_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_mb"] = static_cast<double>(MaxRssKb() - g_baseline_rss_kb) / 1024.0;
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}

void PipelineInline(benchmark::State& state) {
  const PipelineWork& work = Work();
  ReplayLogic* core = ReplayLogic::GetInstance();
  uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (size_t i = 0; i < kPipelineRequests; ++i) {
      const uint64_t start = work.starts[i];
      bytes += InlineHeatCurve(*core, work.reply, start, start + kPipelineBuckets * kInterval, kInterval).size();
    }
  }
  ReplayLogic::DestroyInstance(core);
  state.counters["requests"] = static_cast<double>(kPipelineRequests);
  state.counters["result_bytes"] = static_cast<double>(bytes);
}

// ---- dispatch ---------------------------------------------------------------------

const std::string& DispatchText() {
  static const std::string text = HeatCurveParams(kFirstStart, kFirstStart + 3600, kInterval);
  return text;
}

void DispatchOnMessage(benchmark::State& state) {
  bench::BenchNotifyMgr notify_mgr;
  bench::BenchHost host(&notify_mgr, nullptr);  // no live core: the task ends at once
  StartedPlugin plugin(host);
  const std::string& text = DispatchText();
  const Zelk::ReplyCallback callback = [](const char*, uint32_t) {};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        plugin.handler().OnMessage(35, text.c_str(), static_cast<uint32_t>(text.size()), callback));
  }
}

void DispatchJsonParse(benchmark::State& state) {
  const std::string& text = DispatchText();
  for (auto _ : state) {
    const char* begin = text.c_str();
    nlohmann::json params = nlohmann::json::parse(begin, begin + std::strlen(begin), nullptr, true, false);
    benchmark::DoNotOptimize(params);
  }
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
  bench::BenchSignal::Replies replies;
  replies["getLivingInfo"] = bench::EncodeReplyPacket(
      bench::MakeGetLivingInfoRsp(8, static_cast<int32_t>(live_start)), "liveui", "getLivingInfo");
  replies["getAnchorTransRecordHls"] = bench::EncodeReplyPacket(
      bench::MakeAnchorTransRecordHlsRsp(static_cast<int32_t>(live_start), static_cast<int32_t>(end)), "zelkVideoUI",
      "getAnchorTransRecordHls");
  replies["getLiveBarrageThermodynamic"] = bench::EncodeReplyPacket(
      bench::MakeLiveBarrageThermodynamicRsp(buckets), "zelkVideoUI", "getLiveBarrageThermodynamic");
  // Moments every 7 s from the live start: the first few hundred fall into the window.
  replies["getHighlightReplay"] = bench::EncodeReplyPacket(
      bench::MakeHighlightReplayRsp(20, static_cast<int64_t>(live_start) + 60), "zelkVideoUI", "getHighlightReplay");

  bench::BenchSignal signal(std::move(replies), kSignalThreads,
                            std::chrono::duration_cast<std::chrono::microseconds>(kAggregateLatency));
  bench::BenchLoginProxy login;
  bench::BenchLiveCore live_core(&signal, &login);
  bench::BenchNotifyMgr notify_mgr;

  std::mutex mutex;
  std::condition_variable arrived;
  bool got = false;
  Clock::time_point arrival;
  std::string text;
  notify_mgr.SetHook([&](int32_t id, const char* data, uint32_t length) {
    if (id != c.notification) return;
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex);
    arrival = now;
    text.assign(data, length);
    got = true;
    arrived.notify_all();
  });
  bench::BenchHost host(&notify_mgr, &live_core);
  StartedPlugin plugin(host);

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
  std::sort(runs_ms.begin(), runs_ms.end());
  const size_t n = runs_ms.size();
  const double median = n % 2 == 1 ? runs_ms[n / 2] : (runs_ms[n / 2 - 1] + runs_ms[n / 2]) / 2;
  state.counters["median_ms"] = median;
  state.counters["max_ms"] = runs_ms.back();
  state.counters["latency_ms"] = std::chrono::duration<double, std::milli>(kAggregateLatency).count();
  state.counters["runs"] = static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
  g_baseline_rss_kb = MaxRssKb();
  Work();  // the inputs are not part of anyone's peak

  // The pipeline through the plug-in first: its peak memory is then its own.
  benchmark::RegisterBenchmark("pipeline/plugin", PipelinePlugin)->Iterations(1)->Repetitions(5)->UseRealTime();
  benchmark::RegisterBenchmark("pipeline/inline", PipelineInline)->Iterations(1)->Repetitions(5)->UseRealTime();
  benchmark::RegisterBenchmark("dispatch/on_message_35", DispatchOnMessage)->Repetitions(5);
  benchmark::RegisterBenchmark("dispatch/json_parse_35", DispatchJsonParse)->Repetitions(5);

  const uint64_t end = kFirstStart + 3600;
  static const AggregateCase update{39, 15046,
                                    "{\"material_id\":\"m1\",\"req_start_time\":" + std::to_string(kFirstStart) +
                                        ",\"req_end_time\":" + std::to_string(end) + "}"};
  static const AggregateCase all{38, 15045,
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
