// What an answer costs the host's process in fresh pages, and what the plug-in's own
// share of a logged answer is.
//
//  host_faults/<message>/<n>  whole answers on the host's path: OnMessage, the utility
//                    pool, the threaded signal service answering on its own thread with
//                    pre-encoded bytes, the reply handler, the task on a worker and the
//                    callback on that worker; glibc as it comes. One answer at a time
//                    (the next message goes once the last task has let go of its
//                    worker), the minor page faults of the whole process (all threads)
//                    counted around each. Counters: first_faults (the first answer of
//                    the plug-in), faults, faults_median and faults_max (per answer
//                    after kWarmUp answers, on a worker that had run one before: mean,
//                    median and most over the iterations), first_on_worker (answers
//                    left out as the first of their worker), workers (the workers seen),
//                    text_bytes. host_faults/<message>/<n>/1: the same with protobuf's
//                    decode-and-print of the same reply on the calling thread before
//                    every answer (not counted), as a process that does other work
//                    between the plug-in's answers. Each row is best run in a process
//                    of its own (--benchmark_filter), since the allocator carries what
//                    one row leaves to the next.
//                    36/<n>: n highlights and 10 pushed moments; 35/<n>: n buckets.
//  logged_answer/36/1000  message 36 of 1,000 highlights and 10 pushed moments, on the
//                    calling thread (answer_work.h), with a logger that only receives
//                    each line's arguments and with no logger, in alternating rounds.
//                    Counters: logged_us and bare_us (CPU of the calling thread per
//                    answer, medians), lines (per answer), share: the median over the
//                    rounds of (logged - bare) / bare, the plug-in's cost of its lines
//                    (building their arguments, converting their texts) against the
//                    rest of the answer.
#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "answer_work.h"
#include "bench_host.h"
#include "catalogue.h"
#include "host/plugin.h"
#include "pool_idle.h"
#include "replay_messages.pb.h"
#include "rounds.h"

namespace {

// Enough answers for every worker of the pool (16 in the stand-in) to have run some.
constexpr int kWarmUp = 48;
constexpr int kLoggedRounds = 15;
constexpr int kAnswersPerRound = 20;
constexpr auto kAnswerBound = std::chrono::minutes(2);

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The plug-in on the lean host, with one reply for every request of one function.
class HostPath {
 public:
  HostPath(const std::string& function, const std::vector<char>& reply)
      : table_({{function, reply}}, std::chrono::milliseconds(0)),
        signal_(bench::LeanSignal(table_, 1)),
        host_(bench::LeanHost(signal_.get())),
        plugin_(CreatePluginReplayInstance()) {
    plugin_->InitPlugin(&host_->host);
    handler_ = dynamic_cast<Zelk::IMessageHandler*>(plugin_);
  }
  ~HostPath() {
    testsupport::WaitForPoolIdle(kAnswerBound);
    plugin_->Release();
  }
  HostPath(const HostPath&) = delete;
  HostPath& operator=(const HostPath&) = delete;

  Zelk::IMessageHandler& handler() { return *handler_; }
  // Publishes `logger` (null: none) as the host's logger, as a repeated InitPlugin would.
  void UseLogger(Zelk::IZelkLogger* logger) {
    host_->host.SetComponent(fakehost::kLoggerId, logger);
    ReplayLogic::GetInstance()->Init(&host_->host);
  }

  // One message and its answer; the answer's length, or 0 when none came. `worker` is
  // the thread the callback ran on, the worker that ran the answer's task.
  size_t Answer(int32_t id, const std::string& params, std::thread::id* worker = nullptr) {
    std::unique_lock<std::mutex> lock(mutex_);
    length_ = 0;
    answered_ = false;
    lock.unlock();
    handler_->OnMessage(id, params.c_str(), static_cast<uint32_t>(params.size()),
                        [this](const char*, uint32_t length) {
                          std::lock_guard<std::mutex> guard(mutex_);
                          length_ = length;
                          worker_ = std::this_thread::get_id();
                          answered_ = true;
                          done_.notify_all();
                        });
    lock.lock();
    if (!done_.wait_for(lock, kAnswerBound, [this] { return answered_; })) return 0;
    if (worker != nullptr) *worker = worker_;
    return length_;
  }

 private:
  bench::ReplyTable table_;
  std::unique_ptr<fakehost::ThreadedSignal> signal_;
  std::unique_ptr<fakehost::Environment> host_;
  Zelk::IPlugin* plugin_;
  Zelk::IMessageHandler* handler_ = nullptr;
  std::mutex mutex_;
  std::condition_variable done_;
  size_t length_ = 0;
  std::thread::id worker_;
  bool answered_ = false;
};

std::string WindowParams(uint64_t start, uint64_t end) {
  return "{\"start_time\":" + std::to_string(start) + ",\"end_time\":" + std::to_string(end) + "}";
}

// Protobuf's decode-and-print of the same values on the calling thread, as a host process
// does other work between the plug-in's answers; not counted.
template <class Proto>
void ProtobufAnswer(const std::string& bytes) {
  Proto message;
  std::string text;
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  if (message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    (void)google::protobuf::util::MessageToJsonString(message, &text, options);
  }
  benchmark::DoNotOptimize(text.data());
}

void MeasureFaults(benchmark::State& state, HostPath& path, int32_t id, const std::string& params,
                   const std::function<void()>& between) {
  std::set<std::thread::id> workers;
  std::thread::id worker;
  if (between) between();
  long before = MinorFaults();
  const size_t first = path.Answer(id, params, &worker);
  const long first_faults = MinorFaults() - before;
  if (first == 0) {
    state.SkipWithError("no answer");
    return;
  }
  workers.insert(worker);
  for (int i = 0; i < kWarmUp; ++i) {
    if (between) between();
    path.Answer(id, params, &worker);
    workers.insert(worker);
  }
  // The callback returns before the task lets go of its worker; the next answer's faults
  // must not include the last one's end.
  testsupport::WaitForPoolIdle(kAnswerBound);
  std::vector<double> faults;
  std::vector<double> first_on_worker;
  for (auto _ : state) {
    if (between) between();
    before = MinorFaults();
    if (path.Answer(id, params, &worker) != first) state.SkipWithError("the answer changed");
    testsupport::WaitForPoolIdle(kAnswerBound);
    const auto counted = static_cast<double>(MinorFaults() - before);
    // The first answer of a worker touches what that worker has never touched: not the
    // steady state.
    (workers.insert(worker).second ? first_on_worker : faults).push_back(counted);
  }
  double sum = 0;
  double most = 0;
  for (double f : faults) {
    sum += f;
    most = std::max(most, f);
  }
  state.counters["first_faults"] = static_cast<double>(first_faults);
  state.counters["faults"] = faults.empty() ? 0 : sum / static_cast<double>(faults.size());
  state.counters["faults_median"] = bench::Median(faults);
  state.counters["faults_max"] = most;
  state.counters["first_on_worker"] = static_cast<double>(first_on_worker.size());
  state.counters["workers"] = static_cast<double>(workers.size());
  state.counters["text_bytes"] = static_cast<double>(first);
}

// range(1): 1 to run protobuf's decode-and-print of the same reply before every answer.
void HighlightFaults(benchmark::State& state) {
  const bench::HighlightAnswer work = bench::MakeHighlightAnswer(static_cast<size_t>(state.range(0)), 10);
  HostPath path(replay::catalogue::kGetHighlightReplay.function, work.reply);
  path.handler().OnMessage(15047, work.push.data(), static_cast<uint32_t>(work.push.size()), nullptr);
  std::function<void()> protobuf;
  if (state.range(1) != 0) protobuf = [&] { ProtobufAnswer<replaybench::HighlightReplayRsp>(work.protobuf); };
  MeasureFaults(state, path, 36, WindowParams(work.start, work.end), protobuf);
}
BENCHMARK(HighlightFaults)->Name("host_faults/36")->Args({1000, 0})->Args({1000, 1})->Iterations(64)->Unit(benchmark::kMillisecond);
BENCHMARK(HighlightFaults)->Name("host_faults/36")->Args({100000, 0})->Args({100000, 1})->Iterations(16)->Unit(benchmark::kMillisecond);

void HeatCurveFaults(benchmark::State& state) {
  const bench::HeatCurveAnswer work = bench::MakeHeatCurveAnswer(static_cast<size_t>(state.range(0)));
  HostPath path(replay::catalogue::kGetLiveBarrageThermodynamic.function, work.reply);
  std::function<void()> protobuf;
  if (state.range(1) != 0) {
    protobuf = [&] { ProtobufAnswer<replaybench::LiveBarrageThermodynamicRsp>(work.protobuf); };
  }
  MeasureFaults(state, path, 35,
                "{\"start_time\":" + std::to_string(work.start) + ",\"end_time\":" + std::to_string(work.end) +
                    ",\"interval\":" + std::to_string(work.interval) + "}",
                protobuf);
}
BENCHMARK(HeatCurveFaults)->Name("host_faults/35")->Args({10000, 0})->Args({10000, 1})->Iterations(64)->Unit(benchmark::kMillisecond);
BENCHMARK(HeatCurveFaults)->Name("host_faults/35")->Args({1000000, 0})->Args({1000000, 1})->Iterations(16)->Unit(benchmark::kMillisecond);

// A host logger that takes every line and looks at none of it: what remains of a logged
// answer's cost above the bare one is the plug-in's.
class ReceivingLogger final : public Zelk::IZelkLogger {
 public:
  void Log(int /*level*/, const char* /*file*/, int /*line*/, const char* /*function*/, const wchar_t* format,
           ...) override {
    va_list args;
    va_start(args, format);
    benchmark::DoNotOptimize(format);
    va_end(args);
    // Lines come from the calling thread alone here: no locked add.
    lines_.store(lines_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  uint64_t lines() const { return lines_.load(); }

 private:
  std::atomic<uint64_t> lines_{0};
};

void LoggedAnswer(benchmark::State& state) {
  const bench::HighlightAnswer work = bench::MakeHighlightAnswer(1000, 10);
  HostPath path(replay::catalogue::kGetHighlightReplay.function, work.reply);
  ReplayLogic& core = *ReplayLogic::GetInstance();
  bench::Push(core, work);
  ReceivingLogger logger;
  const auto run = [&](Zelk::IZelkLogger* with) {
    path.UseLogger(with);
    return bench::CpuPerCall(kAnswersPerRound, [&] { benchmark::DoNotOptimize(bench::Answer(core, work).size()); });
  };
  std::vector<double> logged;
  std::vector<double> bare;
  std::vector<double> shares;
  for (auto _ : state) {
    for (int round = 0; round < kLoggedRounds; ++round) {
      const auto [with, without] = bench::BothInTurn(round, [&] { return run(&logger); }, [&] { return run(nullptr); });
      logged.push_back(with);
      bare.push_back(without);
      shares.push_back((with - without) / without);
    }
  }
  path.UseLogger(nullptr);
  if (logger.lines() == 0) state.SkipWithError("the logger received no line");
  state.counters["logged_us"] = bench::Median(logged) / 1e3;
  state.counters["bare_us"] = bench::Median(bare) / 1e3;
  state.counters["lines"] =
      static_cast<double>(logger.lines()) / static_cast<double>(logged.size() * kAnswersPerRound);
  state.counters["share"] = bench::Median(shares);
}
BENCHMARK(LoggedAnswer)->Name("logged_answer/36/1000")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
