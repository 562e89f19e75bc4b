// Whole answers where the host gets them: OnMessage on the host's thread, the task on the
// pool, the request to the signal service answering on its own threads, the reply handler
// there, the answer handed to the host's callback (or notification) from the plug-in's
// thread. Run in a process of its own with glibc's allocator as it comes: what a host
// pays includes the allocator's policy, page faults and all.
//
//   host/<case>/<logger>     rounds of batches in turn, each batch the same number of
//                            answers, one answer at a time (the host thread waits for
//                            each before it sends the next):
//       host path   CPU of every thread of the process except the waiting host thread,
//                   plus that thread's own time in OnMessage; page faults and context
//                   switches of the process, the waiting thread's own taken off;
//       protobuf    ParseFromArray of the twin's bytes plus util::MessageToJsonString on
//                   the host thread (35, 36, 37; none for the aggregates 38 and 39);
//       inline      the same answer on the host thread without the task machinery
//                   (answer_work.h; 35, 36, 37);
//       wake-up     a condition-variable ping-pong between two threads: CPU of both per
//                   hand-over, the cost of waking a sleeping thread on this machine;
//       skeleton    one request as the design moves it with none of the plug-in's work:
//                   a task on the same pool sends a request to the same signal service,
//                   blocks on the reply's promise and then tells the host, as the
//                   callback would.
//     <logger>: "lean", no logger (log lines cost nothing), or "formatted", a host logger
//     that formats every line it gets into a buffer (FormattingLogger).
//     Counters: host_cpu_ns, protobuf_cpu_ns, inline_cpu_ns, wake_cpu_ns, skeleton_cpu_ns
//     (medians of the
//     rounds), ratio (host path / protobuf, median of the rounds' ratios),
//     over_inline_wakes ((host path - inline) / wake-up, median of the rounds),
//     over_skeleton_wakes ((host path - inline - skeleton) / wake-up: the plug-in's own
//     cost on the path beyond its inline work, median of the rounds), faults and
//     switches per answer (medians), lines per answer; first_* the same figures of the
//     very first answer of the process, before any warm-up, on a worker that never ran
//     a task (scripts/bench.sh runs every case in a process of its own).
//   host/wake                the ping-pong alone, for the pipeline's floor.
//
//   host_bench --list | <operation> <repetitions>   one steady-state answer at a time,
//                            for callgrind counting every thread (scripts/bench.sh takes
//                            the difference of <repetitions> and 0, so the warm-up and
//                            the start are not counted)
#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "answer_work.h"
#include "bench_host.h"
#include "catalogue.h"
#include "formatting_logger.h"
#include "host/plugin.h"
#include "host/zelkutil.h"
#include "instruction_count.h"
#include "pool_idle.h"
#include "reply_packets.h"
#include "rounds.h"
#include "sample_values.h"

namespace {

using bench::FormattingLogger;
using bench::Median;
using bench::ProtobufAnswer;

constexpr unsigned kSignalThreads = 4;
constexpr int kRounds = 15;
constexpr int kWarmUp = 40;  // more than the pool's 16 workers; which one takes a task is the pool's choice
constexpr int kWakeHandovers = 2000;
constexpr auto kAnswerBound = std::chrono::seconds(60);

// What the process has used so far, and the calling thread's share of it.
struct Usage {
  double process_ns = 0;
  double thread_ns = 0;
  long faults = 0;
  long switches = 0;
  long thread_switches = 0;
  double process_instructions = -1;  // user and kernel, every thread; -1: not counted
  double thread_instructions = -1;   // the host thread's own
};

Usage Now() {
  Usage usage;
  usage.process_ns = bench::ProcessCpuNs();
  usage.thread_ns = bench::ThreadCpuNs();
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  rusage thread{};
  getrusage(RUSAGE_THREAD, &thread);
  usage.faults = self.ru_minflt + self.ru_majflt;
  usage.switches = self.ru_nvcsw + self.ru_nivcsw;
  usage.thread_switches = thread.ru_nvcsw + thread.ru_nivcsw;
  usage.process_instructions = bench::ProcessInstructions();
  usage.thread_instructions = bench::OpenerInstructions();
  return usage;
}

std::string WindowParams(uint64_t start, uint64_t end) {
  return "{\"start_time\":" + std::to_string(start) + ",\"end_time\":" + std::to_string(end) + "}";
}

// One message as the host sends it, with what the back-end answers and the sides it is
// compared with.
struct HostCase {
  int32_t message = 0;
  int32_t notification = 0;  // 0: the answer comes through the callback
  std::string params;
  bench::ReplyTable::Replies replies;
  std::vector<char> push;                        // stored first through message 15047
  std::function<std::string()> protobuf;         // empty: no protobuf twin
  std::function<size_t(ReplayLogic&)> inline_answer;  // the answer's length; empty: none
  std::function<std::string(ReplayLogic&)> expected;  // the text the host must get
  size_t batch = 1;
};

HostCase HeatCurveCase() {
  static const bench::HeatCurveAnswer work = bench::MakeHeatCurveAnswer(2880);
  HostCase c;
  c.message = 35;
  c.params = "{\"start_time\":" + std::to_string(work.start) + ",\"end_time\":" + std::to_string(work.end) +
             ",\"interval\":" + std::to_string(work.interval) + "}";
  c.replies[replay::catalogue::kGetLiveBarrageThermodynamic.function] = work.reply;
  c.protobuf = [] { return ProtobufAnswer<replaybench::LiveBarrageThermodynamicRsp>(work.protobuf); };
  c.inline_answer = [](ReplayLogic& core) { return bench::Answer(core, work).size(); };
  c.expected = [](ReplayLogic& core) { return std::string(bench::Answer(core, work).view()); };
  c.batch = 20;
  return c;
}

HostCase HighlightCase(size_t highlights, size_t batch) {
  static std::map<size_t, bench::HighlightAnswer> works;
  auto it = works.find(highlights);
  if (it == works.end()) it = works.emplace(highlights, bench::MakeHighlightAnswer(highlights, 10)).first;
  const bench::HighlightAnswer& work = it->second;
  HostCase c;
  c.message = 36;
  c.params = WindowParams(work.start, work.end);
  c.replies[replay::catalogue::kGetHighlightReplay.function] = work.reply;
  c.push = work.push;
  c.protobuf = [&work] { return ProtobufAnswer<replaybench::HighlightReplayRsp>(work.protobuf); };
  c.inline_answer = [&work](ReplayLogic& core) { return bench::Answer(core, work).size(); };
  c.expected = [&work](ReplayLogic& core) { return std::string(bench::Answer(core, work).view()); };
  c.batch = batch;
  return c;
}

HostCase LivingCase() {
  static const bench::LivingAnswer work = bench::MakeLivingAnswer(8);
  HostCase c;
  c.message = 37;
  c.params = "{}";
  c.replies[replay::catalogue::kGetLivingInfo.function] = work.reply;
  c.protobuf = [] { return ProtobufAnswer<replaybench::GetLivingInfoRsp>(work.protobuf); };
  c.inline_answer = [](ReplayLogic& core) { return bench::Answer(core, work).size(); };
  c.expected = [](ReplayLogic& core) { return std::string(bench::Answer(core, work).view()); };
  c.batch = 200;
  return c;
}

// Messages 38 and 39 as plugin_bench's aggregates ask them, every call answered at once.
HostCase AggregateCase(int32_t message) {
  constexpr uint64_t kLiveStart = 1717200000;
  constexpr uint64_t kEnd = kLiveStart + 3600;
  HostCase c;
  c.message = message;
  c.notification = message == 38 ? 15045 : 15046;
  c.params = message == 38 ? "{\"material_id\":\"m1\",\"type\":1,\"seek_time_stamp\":" + std::to_string(kLiveStart + 600) +
                                 ",\"req_end_time\":" + std::to_string(kEnd) + "}"
                           : "{\"material_id\":\"m1\",\"req_start_time\":" + std::to_string(kLiveStart) +
                                 ",\"req_end_time\":" + std::to_string(kEnd) + "}";
  c.replies[replay::catalogue::kGetLivingInfo.function] = testsupport::ReplyPacketFor(
      bench::MakeGetLivingInfoRsp(8, static_cast<int32_t>(kLiveStart)), replay::catalogue::kGetLivingInfo);
  c.replies[replay::catalogue::kGetAnchorTransRecordHls.function] = testsupport::ReplyPacketFor(
      bench::MakeAnchorTransRecordHlsRsp(static_cast<int32_t>(kLiveStart), static_cast<int32_t>(kEnd)),
      replay::catalogue::kGetAnchorTransRecordHls);
  c.replies[replay::catalogue::kGetLiveBarrageThermodynamic.function] = testsupport::ReplyPacketFor(
      bench::MakeLiveBarrageThermodynamicRsp(3600 / 30), replay::catalogue::kGetLiveBarrageThermodynamic);
  c.replies[replay::catalogue::kGetHighlightReplay.function] = testsupport::ReplyPacketFor(
      bench::MakeHighlightReplayRsp(20, static_cast<int64_t>(kLiveStart) + 60), replay::catalogue::kGetHighlightReplay);
  c.batch = 20;
  return c;
}

const std::map<std::string, std::function<HostCase()>>& Cases() {
  static const std::map<std::string, std::function<HostCase()>> cases = {
      {"35", HeatCurveCase},
      {"36", [] { return HighlightCase(1000, 10); }},
      {"36big", [] { return HighlightCase(100000, 1); }},
      {"37", LivingCase},
      {"38", [] { return AggregateCase(38); }},
      {"39", [] { return AggregateCase(39); }},
  };
  return cases;
}

// What the host thread itself spends on an answer: its time and instructions inside
// OnMessage (or the skeleton's Submit); instructions stay -1 when not counted.
struct HostShare {
  double ns = 0;
  double instructions = 0;
  void Add(double ns_before, double instructions_before) {
    ns += bench::ThreadCpuNs() - ns_before;
    const double now = bench::OpenerInstructions();
    instructions = now < 0 || instructions_before < 0 || instructions < 0 ? -1 : instructions + (now - instructions_before);
  }
};

// The plug-in started on the lean host with the case's back-end, answering one message at
// a time as the host asks for it.
class HostPath {
 public:
  HostPath(const HostCase& c, Zelk::IZelkLogger* logger)
      : case_(c), table_(c.replies, std::chrono::milliseconds(0)) {
    signal_ = bench::LeanSignal(table_, kSignalThreads);
    host_ = bench::LeanHost(signal_.get());
    if (logger != nullptr) host_->host.SetComponent(fakehost::kLoggerId, logger);
    host_->notify_mgr.KeepNotifications(false);
    host_->notify_mgr.SetTextSink([this](int32_t id, std::string_view text) {
      if (id == case_.notification) Arrived(text.data(), text.size());
    });
    plugin_ = CreatePluginReplayInstance();
    plugin_->InitPlugin(&host_->host);
    handler_ = dynamic_cast<Zelk::IMessageHandler*>(plugin_);
    if (!c.push.empty()) {
      handler_->OnMessage(15047, c.push.data(), static_cast<uint32_t>(c.push.size()), Zelk::ReplyCallback());
      testsupport::WaitForPoolIdle(kAnswerBound);
    }
    // The host's callback reads the text where it lies and returns; it wakes nobody, so
    // that the answer's cost is the plug-in's and the host's services', not the bench's.
    callback_ = [this](const char* text, uint32_t length) { Arrived(text, length); };
  }
  ~HostPath() {
    testsupport::WaitForPoolIdle(kAnswerBound);
    plugin_->Release();
  }
  HostPath(const HostPath&) = delete;
  HostPath& operator=(const HostPath&) = delete;

  // One answer, the host thread waiting for it by looking every 20 µs (a sleep, so that
  // neither a spin nor a wake of this thread is in anyone's figures); the CPU the host
  // thread spent in OnMessage goes to `on_message`. False when no answer came.
  bool Ask(HostShare& on_message) {
    arrived_.store(false, std::memory_order_relaxed);
    const double instructions_before = bench::OpenerInstructions();
    const double before = bench::ThreadCpuNs();
    handler_->OnMessage(case_.message, case_.params.c_str(), static_cast<uint32_t>(case_.params.size()),
                        case_.notification == 0 ? callback_ : Zelk::ReplyCallback());
    on_message.Add(before, instructions_before);
    return WaitForAnswer();
  }
  // The skeleton of one answer: the same pool, the same signal service, the worker
  // blocking on the reply's promise, the host told from the worker; nothing decoded or
  // written. The host thread waits as in Ask.
  bool AskSkeleton(HostShare& submit) {
    static const std::vector<char> request(96, '\0');
    zelkutil::ThreadPool* pool = zelkutil::LoadThreadPool(0xFFFFFFFF);
    if (pool == nullptr || case_.replies.empty()) return false;
    arrived_.store(false, std::memory_order_relaxed);
    const std::string& function = case_.replies.begin()->first;
    const double instructions_before = bench::OpenerInstructions();
    const double before = bench::ThreadCpuNs();
    pool->Submit([this, &function] {
      std::promise<uint32_t> reply;
      std::future<uint32_t> got = reply.get_future();
      signal_->SendRequest(
          request.data(), static_cast<uint32_t>(request.size()), "zelkVideoUI", function.c_str(),
          [&reply](const zelksignal::ResponseContext& context) { reply.set_value(context.reply_size); }, 3);
      const uint32_t size = got.get();
      Arrived(nullptr, size);
    });
    submit.Add(before, instructions_before);
    return WaitForAnswer();
  }

  // Under callgrind the looks would be counted, a few hundred instructions of a wake are
  // not: the host thread sleeps until the answer wakes it.
  void WakeOnAnswer() { woken_ = true; }

  // The text of the last answer; read it only between answers.
  std::string LastText() {
    std::lock_guard<std::mutex> lock(text_mutex_);
    return last_text_;
  }
  void KeepText(bool keep) { keep_text_ = keep; }

 private:
  bool WaitForAnswer() {
    const auto give_up = std::chrono::steady_clock::now() + kAnswerBound;
    if (woken_) {
      std::unique_lock<std::mutex> lock(wake_mutex_);
      return answered_.wait_until(lock, give_up, [this] { return arrived_.load(std::memory_order_acquire); });
    }
    while (!arrived_.load(std::memory_order_acquire)) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return true;
  }

  void Arrived(const char* text, size_t length) {
    if (keep_text_ && text != nullptr) {
      std::lock_guard<std::mutex> lock(text_mutex_);
      last_text_.assign(text, length);
    }
    bytes_.fetch_add(length, std::memory_order_relaxed);
    if (woken_) {
      std::lock_guard<std::mutex> lock(wake_mutex_);
      arrived_.store(true, std::memory_order_release);
      answered_.notify_one();
      return;
    }
    arrived_.store(true, std::memory_order_release);
  }

  const HostCase& case_;
  bench::ReplyTable table_;
  std::unique_ptr<fakehost::ThreadedSignal> signal_;
  std::unique_ptr<fakehost::Environment> host_;
  Zelk::IPlugin* plugin_ = nullptr;
  Zelk::IMessageHandler* handler_ = nullptr;
  Zelk::ReplyCallback callback_;
  std::atomic<bool> arrived_{false};
  std::atomic<uint64_t> bytes_{0};
  bool keep_text_ = true;
  bool woken_ = false;
  std::mutex wake_mutex_;
  std::condition_variable answered_;
  std::mutex text_mutex_;
  std::string last_text_;
};

// What `answers` answers cost per answer on the host path.
struct PathCost {
  double cpu_ns = 0;
  double faults = 0;
  double switches = 0;
  double instructions = -1;  // user and kernel; -1: not counted
  bool ok = true;
};

// Instructions of the host thread per call between two readings, or of every other
// thread; -1 when not counted.
double PerCall(double before, double after, size_t calls) {
  return before < 0 || after < 0 ? -1 : (after - before) / static_cast<double>(calls);
}

// The ping-pong of `handovers` hand-overs: CPU (ns) and instructions (user and kernel, -1
// when not counted) of its two threads per hand-over.
std::pair<double, double> Handovers(int handovers) {
  const double process_before = bench::ProcessInstructions();
  const double own_before = bench::OpenerInstructions();
  const double cpu = bench::HandoverCpuNs(handovers);
  const double process = PerCall(process_before, bench::ProcessInstructions(), static_cast<size_t>(handovers));
  const double own = PerCall(own_before, bench::OpenerInstructions(), static_cast<size_t>(handovers));
  return {cpu, process < 0 || own < 0 ? -1 : process - own};
}

PathCost AskBatch(HostPath& path, size_t answers, bool skeleton = false) {
  HostShare on_message;
  const Usage before = Now();
  bool ok = true;
  for (size_t i = 0; i < answers && ok; ++i) ok = skeleton ? path.AskSkeleton(on_message) : path.Ask(on_message);
  const Usage after = Now();
  PathCost cost;
  const auto per = [answers](double value) { return value / static_cast<double>(answers); };
  // Every thread but the waiting host thread, and that thread's time in OnMessage.
  cost.cpu_ns = per((after.process_ns - before.process_ns) - (after.thread_ns - before.thread_ns) + on_message.ns);
  if (before.process_instructions >= 0 && after.process_instructions >= 0 && on_message.instructions >= 0) {
    cost.instructions = per((after.process_instructions - before.process_instructions) -
                            (after.thread_instructions - before.thread_instructions) + on_message.instructions);
  }
  cost.faults = per(static_cast<double>(after.faults - before.faults));
  cost.switches = per(static_cast<double>((after.switches - before.switches) -
                                          (after.thread_switches - before.thread_switches)));
  cost.ok = ok;
  return cost;
}

void HostAnswers(benchmark::State& state, const std::string& name, bool formatted) {
  const HostCase c = Cases().at(name)();
  FormattingLogger logger;
  HostPath path(c, formatted ? &logger : nullptr);

  // The first answer of the process, on a worker that never ran a task.
  HostShare first_on_message;
  const uint64_t lines_before_first = logger.lines();
  const Usage before_first = Now();
  if (!path.Ask(first_on_message)) {
    state.SkipWithError("no answer");
    return;
  }
  const Usage after_first = Now();
  const uint64_t first_lines = logger.lines() - lines_before_first;
  // The host got the text the plug-in writes for these values, or the figures are of
  // some other work.
  std::string text = path.LastText();
  if (c.expected && text != c.expected(*ReplayLogic::GetInstance())) {
    state.SkipWithError("the host's answer differs from the inline one");
    return;
  }
  if (text.empty() || text[0] != '{') {
    state.SkipWithError("no answer text");
    return;
  }
  path.KeepText(false);
  for (int i = 0; i < kWarmUp; ++i) {
    HostShare ignored;
    if (!path.Ask(ignored)) {
      state.SkipWithError("no answer");
      return;
    }
  }

  ReplayLogic& core = *ReplayLogic::GetInstance();
  std::vector<double> host_ns, protobuf_ns, inline_ns, wake_ns, skeleton_ns, ratios, over_inline, over_skeleton,
      faults, switches;
  uint64_t host_lines = 0;
  // The same sides in instructions, user and kernel (empty when the machine counts none).
  std::vector<double> host_in, inline_in, wake_in, skeleton_in, over_inline_in;
  size_t answered = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // Five sides in a turn that moves by one every round.
      double side[5] = {0, 0, 0, 0, 0};
      double counted[5] = {-1, -1, -1, -1, -1};
      PathCost host;
      PathCost skeleton;
      for (int k = 0; k < 5; ++k) {
        switch ((round + k) % 5) {
          case 0: {
            // Only the host path's lines: the inline side logs through the same core.
            const uint64_t lines_at = logger.lines();
            host = AskBatch(path, c.batch);
            host_lines += logger.lines() - lines_at;
            side[0] = host.cpu_ns;
            counted[0] = host.instructions;
            answered += c.batch;
            break;
          }
          case 1:
            if (c.protobuf) {
              side[1] = bench::CpuPerCall(c.batch, [&] { benchmark::DoNotOptimize(c.protobuf().size()); });
            }
            break;
          case 2:
            if (c.inline_answer) {
              const double before = bench::OpenerInstructions();
              side[2] = bench::CpuPerCall(c.batch, [&] { benchmark::DoNotOptimize(c.inline_answer(core)); });
              counted[2] = PerCall(before, bench::OpenerInstructions(), c.batch);
            }
            break;
          case 3:
            std::tie(side[3], counted[3]) = Handovers(kWakeHandovers / 10);
            break;
          default:
            skeleton = AskBatch(path, c.batch, true);
            side[4] = skeleton.cpu_ns;
            counted[4] = skeleton.instructions;
            break;
        }
      }
      if (!host.ok || !skeleton.ok) {
        state.SkipWithError("no answer");
        return;
      }
      host_ns.push_back(side[0]);
      protobuf_ns.push_back(side[1]);
      inline_ns.push_back(side[2]);
      wake_ns.push_back(side[3]);
      skeleton_ns.push_back(side[4]);
      faults.push_back(host.faults);
      switches.push_back(host.switches);
      if (side[1] > 0) ratios.push_back(side[0] / side[1]);
      if (side[2] > 0 && side[3] > 0) over_inline.push_back((side[0] - side[2]) / side[3]);
      if (side[2] > 0 && side[3] > 0 && side[4] > 0) over_skeleton.push_back((side[0] - side[2] - side[4]) / side[3]);
      if (counted[0] >= 0 && counted[3] > 0 && counted[4] >= 0) {
        host_in.push_back(counted[0]);
        wake_in.push_back(counted[3]);
        skeleton_in.push_back(counted[4]);
        if (counted[2] >= 0) {
          inline_in.push_back(counted[2]);
          over_inline_in.push_back((counted[0] - counted[2]) / counted[3]);
        }
      }
    }
  }
  state.counters["host_cpu_ns"] = Median(host_ns);
  state.counters["protobuf_cpu_ns"] = Median(protobuf_ns);
  state.counters["inline_cpu_ns"] = Median(inline_ns);
  state.counters["wake_cpu_ns"] = Median(wake_ns);
  state.counters["skeleton_cpu_ns"] = Median(skeleton_ns);
  state.counters["ratio"] = Median(ratios);
  state.counters["over_inline_wakes"] = Median(over_inline);
  state.counters["over_skeleton_wakes"] = Median(over_skeleton);
  state.counters["faults"] = Median(faults);
  state.counters["switches"] = Median(switches);
  state.counters["lines"] = answered > 0 ? static_cast<double>(host_lines) / static_cast<double>(answered) : 0;
  state.counters["failed_lines"] = static_cast<double>(logger.failed());
  // Instructions in user and kernel space: a wake-up is mostly the kernel's, so only these
  // set the path against wake-ups like with like. Where the machine has no counter the
  // figures are absent and the label says why.
  state.counters["instructions_counted"] = host_in.empty() ? 0 : 1;
  if (!host_in.empty()) {
    state.counters["host_instructions"] = Median(host_in);
    state.counters["wake_instructions"] = Median(wake_in);
    state.counters["skeleton_instructions"] = Median(skeleton_in);
    if (!inline_in.empty()) {
      state.counters["inline_instructions"] = Median(inline_in);
      state.counters["over_inline_wakes_instructions"] = Median(over_inline_in);
    }
  } else {
    state.SetLabel("instructions not counted: " + (bench::InstructionCountersOpen() ? std::string("no reading")
                                                                                     : bench::InstructionCountersWhyNot()));
  }
  state.counters["first_cpu_ns"] = (after_first.process_ns - before_first.process_ns) -
                                   (after_first.thread_ns - before_first.thread_ns) + first_on_message.ns;
  state.counters["first_faults"] = static_cast<double>(after_first.faults - before_first.faults);
  state.counters["first_switches"] = static_cast<double>((after_first.switches - before_first.switches) -
                                                         (after_first.thread_switches - before_first.thread_switches));
  state.counters["first_lines"] = static_cast<double>(first_lines);
  state.counters["answer_bytes"] = static_cast<double>(text.size());
  state.counters["rounds"] = static_cast<double>(host_ns.size());
  state.counters["batch"] = static_cast<double>(c.batch);
}

void Wake(benchmark::State& state) {
  std::vector<double> costs;
  std::vector<double> counted;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const auto [cpu, instructions] = Handovers(kWakeHandovers);
      costs.push_back(cpu);
      if (instructions > 0) counted.push_back(instructions);
    }
  }
  state.counters["wake_cpu_ns"] = Median(costs);
  state.counters["instructions_counted"] = counted.empty() ? 0 : 1;
  if (!counted.empty()) {
    state.counters["wake_instructions"] = Median(counted);
  } else {
    state.SetLabel("instructions not counted: " + bench::InstructionCountersWhyNot());
  }
}

// ---- one operation at a time, for callgrind ----------------------------------------

struct Operation {
  std::string name;
  std::function<void()> run;
};

// Runs the operation `name` ("host/<case>/<logger>", "host/<case>/protobuf",
// "host/<case>/inline", "host/<case>/skeleton", "host/wake") `repetitions` times after
// its set-up and warm-up; 2 when there is no such operation, 1 when an answer failed.
int RunCounted(const std::string& name, int repetitions) {
  if (name == "host/wake") {
    bench::HandoverCpuNs(10);
    bench::HandoverCpuNs(repetitions);
    return 0;
  }
  const size_t first = name.find('/');
  const size_t second = name.find('/', first + 1);
  if (first == std::string::npos || second == std::string::npos) return 2;
  const std::string id = name.substr(first + 1, second - first - 1);
  const std::string side = name.substr(second + 1);
  auto found = Cases().find(id);
  if (found == Cases().end()) return 2;
  const HostCase c = found->second();
  FormattingLogger logger;
  HostPath path(c, side == "formatted" ? &logger : nullptr);
  path.KeepText(false);
  path.WakeOnAnswer();
  ReplayLogic& core = *ReplayLogic::GetInstance();
  std::function<bool()> once;
  if (side == "lean" || side == "formatted") {
    once = [&path] {
      HostShare ignored;
      return path.Ask(ignored);
    };
  } else if (side == "skeleton") {
    once = [&path] {
      HostShare ignored;
      return path.AskSkeleton(ignored);
    };
  } else if (side == "protobuf" && c.protobuf) {
    once = [&c] { return !c.protobuf().empty(); };
  } else if (side == "inline" && c.inline_answer) {
    once = [&c, &core] { return c.inline_answer(core) > 0; };
  } else {
    return 2;
  }
  for (int i = 0; i < kWarmUp; ++i) {
    if (!once()) return 1;
  }
  for (int i = 0; i < repetitions; ++i) {
    if (!once()) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The plug-in hands "%s" arguments as UTF-8 to a wide format on POSIX: the formatting
  // logger reads them in a UTF-8 locale, as a host does.
  std::setlocale(LC_ALL, "C.UTF-8");
  if (argc == 2 && std::string(argv[1]) == "--list") {
    // The 100,000 highlights are left out: their warm-up alone takes minutes under callgrind.
    for (const auto& entry : Cases()) {
      if (entry.first == "36big") continue;
      const bool twin = entry.first != "38" && entry.first != "39";
      for (const char* side : {"lean", "formatted", "protobuf", "inline"}) {
        if (!twin && std::string(side) != "lean") continue;
        std::printf("host/%s/%s\n", entry.first.c_str(), side);
      }
    }
    std::printf("host/37/skeleton\n");
    std::printf("host/wake\n");
    return 0;
  }
  if (argc == 3 && std::string(argv[1]).rfind("--", 0) != 0) {
    return RunCounted(argv[1], std::atoi(argv[2]));
  }
  // Before any thread starts, so that the process's counter follows every thread.
  bench::OpenInstructionCounters();
  for (const auto& entry : Cases()) {
    const std::string name = entry.first;
    for (const bool formatted : {false, true}) {
      benchmark::RegisterBenchmark(("host/" + name + (formatted ? "/formatted" : "/lean")).c_str(),
                                   [name, formatted](benchmark::State& s) { HostAnswers(s, name, formatted); })
          ->Iterations(1)
          ->Repetitions(1);
    }
  }
  benchmark::RegisterBenchmark("host/wake", Wake)->Iterations(1)->Repetitions(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
