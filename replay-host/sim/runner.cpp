#include "sim/runner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "catalogue.h"
#include "fakehost/fake_host.h"
#include "host/plugin.h"
#include "hostport/hostport.h"
#include "sim/load_model.h"
#include "sim/load_summary.h"
#include "sim/scenario_responder.h"
#include "sim/simulated_backend.h"
#include "zelkutil/testing.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
namespace catalogue = replay::catalogue;
using catalogue::IsRequest;

std::chrono::microseconds Micros(Clock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d); }

// Whole milliseconds as an integer (every fixed latency), a drawn one to the microsecond.
Event LatencyMs(std::chrono::microseconds latency) {
  if (latency.count() % 1000 == 0) return Event(latency.count() / 1000);
  return Event(static_cast<double>(latency.count()) / 1000.0);
}

// Everything the callbacks of one run share. Reply callbacks and reply handlers may
// outlive the Runner's frame inside the plug-in's tasks, so they hold it by shared_ptr;
// once closed it drops whatever still comes.
class RunState final : public BackendObserver {
 public:
  struct Message {
    int32_t id = 0;
    int64_t index = 0;
    int32_t notify_id = 0;   // the notification that answers it, 0 for a reply or none
    bool expects = false;    // whether an answer can be told apart for it
    size_t step = 0;         // its entry of the scenario
    Clock::time_point sent;  // just before OnMessage
    bool in_flight = true;   // counts towards the limits of sending (until the run gave up on it)
  };

  RunState(Reporter& reporter, CpuLedger* ledger)
      : reporter_(reporter), ledger_(ledger), last_activity_(Clock::now()) {}

  void Emit(const Event& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    reporter_.Emit(event);
    last_activity_ = Clock::now();
  }

  void EmitWithText(const Event& event, std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    reporter_.EmitWithText(event, text);
    last_activity_ = Clock::now();
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }

  // Messages arrive with index 1, 2, 3, ...
  void AddMessage(const Message& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++sent_;
    if (!first_sent_) first_sent_ = message.sent;
    KindLoad& kind = KindOf(message.id);
    ++kind.sent;
    if (IsRequest(message.id)) {
      ++request_messages_;
      if (message.expects) {
        pending_[message.index] = message;
        ++unanswered_by_step_[message.step];
        ++in_flight_;
        if (message.notify_id != 0) waiting_for_[message.notify_id].push_back(message.index);
      } else if (!unanswerable_.empty() && unanswerable_.back().first + unanswerable_.back().count == message.index &&
                 unanswerable_.back().id == message.id) {
        // One that can get no answer (no callback, no notification manager): only named at
        // the end, so a repeated entry's run of them is kept as one range.
        ++unanswerable_.back().count;
      } else {
        unanswerable_.push_back({message.index, 1, message.id});
      }
    }
    last_activity_ = Clock::now();
  }

  // A message counts as answered once its answer's event is out, so that whatever the
  // answer lets the Runner send next comes after it; its latency ends when it arrived.
  void OnReply(int64_t index, int32_t id, const char* text, uint32_t length) {
    CpuLedger::HostWork work(ledger_);
    const Clock::time_point arrived = Clock::now();
    replies_.fetch_add(1);
    Event e;
    e["event"] = "reply";
    e["index"] = index;
    e["message"] = id;
    e["text"] = nullptr;
    EmitWithText(e, text != nullptr ? std::string_view(text, length) : std::string_view());
    std::lock_guard<std::mutex> lock(mutex_);
    MarkAnswered(index, arrived);
  }

  void OnNotify(int32_t id, std::string_view text) {
    CpuLedger::HostWork work(ledger_);
    const Clock::time_point arrived = Clock::now();
    int64_t index = 0;
    {
      // The oldest message still waiting for this notification gets it.
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = waiting_for_.find(id);
      if (it != waiting_for_.end() && !it->second.empty()) {
        index = it->second.front();
        it->second.pop_front();
      }
    }
    notifications_.fetch_add(1);
    Event e;
    e["event"] = "notify";
    e["id"] = id;
    e["text"] = nullptr;
    if (index != 0) e["index"] = index;
    EmitWithText(e, text);
    std::lock_guard<std::mutex> lock(mutex_);
    MarkAnswered(index, arrived);
  }

  void OnLog(const fakehost::LogLine& line) {
    CpuLedger::HostWork work(ledger_);
    Event e;
    e["event"] = "log";
    e["level"] = line.level;
    e["function"] = line.function;
    e["text"] = line.text;
    e["file"] = line.file;
    e["line"] = line.line;
    Emit(e);
  }

  // Inside SendRequest, which the back-end counts as the host's work already.
  void OnRequest(const RecordedRequest& request) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      outstanding_[request.seq] = {request.function, Clock::now()};
    }
    Event e;
    e["event"] = "request";
    e["request"] = request.seq;
    e["servant"] = request.servant;
    e["function"] = request.function;
    e["flags"] = request.flags;
    if (request.decode_error.empty()) {
      e["fields"] = Event::parse(request.fields.dump());
    } else {
      e["error"] = request.decode_error;
    }
    Emit(e);
  }

  void OnAnswered(const RecordedRequest& request, const Answer& answer, bool handler_raised) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      outstanding_.erase(request.seq);
    }
    Event e;
    e["event"] = "answer";
    e["request"] = request.seq;
    e["function"] = request.function;
    e["answer"] = answer.label;
    e["latency_ms"] = LatencyMs(answer.latency);
    if (answer.kind == Answer::Kind::kTransportError) {
      e["error_type"] = answer.error_type;
      e["error_code"] = answer.error_code;
    } else {
      e["bytes"] = answer.reply ? answer.reply->size() : 0;
    }
    if (handler_raised) e["handler_raised"] = true;
    Emit(e);
  }

  // Every request message had its answer; a message that cannot be answered (no
  // callback, no notification manager) keeps this false.
  bool AllAnswered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.empty() && unanswerable_.empty();
  }

  // Waits until fewer than `entry_limit` requests of entry `step` (0: any number) and
  // fewer than `run_limit` of the whole run are unanswered. When `settled` says nothing
  // can answer them any more, those still unanswered stop counting (they are named at the
  // end all the same). False when `deadline` came first.
  template <class Settled>
  bool WaitForRoom(size_t step, uint64_t entry_limit, uint64_t run_limit, Clock::time_point deadline,
                   Settled settled) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto room = [&] {
      return (entry_limit == 0 || UnansweredOf(step) < entry_limit) && in_flight_ < run_limit;
    };
    for (;;) {
      if (room()) return true;
      if (Clock::now() >= deadline) return false;
      answered_.wait_for(lock, std::chrono::milliseconds(1));
      if (room()) return true;
      lock.unlock();
      const bool idle = settled();
      lock.lock();
      if (idle) {
        for (auto& [index, m] : pending_) m.in_flight = false;
        unanswered_by_step_.clear();
        in_flight_ = 0;
        return true;
      }
    }
  }

  // The request messages without an answer, in order: those that could get none and
  // those whose answer never came.
  std::vector<Message> Unanswered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Message> out;
    auto pending = pending_.begin();
    for (const Range& r : unanswerable_) {
      for (; pending != pending_.end() && pending->first < r.first; ++pending) out.push_back(pending->second);
      for (int64_t i = 0; i < r.count; ++i) {
        Message m;
        m.index = r.first + i;
        m.id = r.id;
        out.push_back(m);
      }
    }
    for (; pending != pending_.end(); ++pending) out.push_back(pending->second);
    return out;
  }

  std::vector<OutstandingRequest> Outstanding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<OutstandingRequest> out;
    const Clock::time_point now = Clock::now();
    for (const auto& [seq, request] : outstanding_) {
      out.push_back({seq, request.function,
                     std::chrono::duration_cast<std::chrono::milliseconds>(now - request.received)});
    }
    return out;
  }

  Clock::time_point LastActivity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_activity_;
  }

  // The figures of the load summary; the CPU and memory ones are the caller's.
  LoadFigures Figures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    LoadFigures f;
    for (int32_t id : kind_order_) f.kinds.push_back(kinds_.at(id));
    f.messages = sent_;
    f.answers = answers_;
    f.request_messages = request_messages_;
    f.without_answer = pending_.size();
    for (const Range& r : unanswerable_) f.without_answer += static_cast<uint64_t>(r.count);
    if (first_sent_) f.elapsed = (last_answer_ ? *last_answer_ : Clock::now()) - *first_sent_;
    return f;
  }

  uint64_t replies() const { return replies_.load(); }
  uint64_t notifications() const { return notifications_.load(); }

 private:
  struct Range {
    int64_t first = 0;
    int64_t count = 0;
    int32_t id = 0;
  };
  struct Request {
    std::string function;
    Clock::time_point received;
  };

  uint64_t UnansweredOf(size_t step) const {
    const auto it = unanswered_by_step_.find(step);
    return it != unanswered_by_step_.end() ? it->second : 0;
  }

  KindLoad& KindOf(int32_t id) {
    const auto it = kinds_.find(id);
    if (it != kinds_.end()) return it->second;
    kind_order_.push_back(id);
    KindLoad& kind = kinds_[id];
    kind.id = id;
    return kind;
  }

  void MarkAnswered(int64_t index, Clock::time_point now) {
    const auto it = pending_.find(index);
    if (it == pending_.end()) return;
    KindLoad& kind = KindOf(it->second.id);
    ++kind.answered;
    kind.latency.Add(Micros(now - it->second.sent));
    ++answers_;
    last_answer_ = now;
    if (it->second.in_flight) {
      const auto step = unanswered_by_step_.find(it->second.step);
      if (--step->second == 0) unanswered_by_step_.erase(step);
      --in_flight_;
    }
    pending_.erase(it);
    answered_.notify_all();
  }

  Reporter& reporter_;
  CpuLedger* ledger_;
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  bool closed_ = false;
  Clock::time_point last_activity_;
  std::map<int64_t, Message> pending_;  // request messages that expect an answer, until it comes
  std::vector<Range> unanswerable_;     // request messages that cannot get one
  std::map<size_t, uint64_t> unanswered_by_step_;  // entries with requests in flight: how many
  uint64_t in_flight_ = 0;  // of the whole run
  std::map<int32_t, std::deque<int64_t>> waiting_for_;  // notification id -> message indices
  std::map<uint64_t, Request> outstanding_;             // back-end requests not yet answered
  std::map<int32_t, KindLoad> kinds_;
  std::vector<int32_t> kind_order_;
  uint64_t sent_ = 0;
  uint64_t request_messages_ = 0;
  uint64_t answers_ = 0;
  std::optional<Clock::time_point> first_sent_;
  std::optional<Clock::time_point> last_answer_;
  std::atomic<uint64_t> replies_{0};
  std::atomic<uint64_t> notifications_{0};
};

// Nothing is left to do: the back-end has answered everything and the pool runs and
// holds no task. Read pool, back-end, pool, and the back-end's count once more, so that a
// task that sent a request and ended between two reads cannot slip through.
bool Settled(const SimulatedBackend& backend) {
  const uint64_t received = backend.Received();
  return zelkutil::testing::ThreadPoolIdle() && backend.Outstanding() == 0 && zelkutil::testing::ThreadPoolIdle() &&
         backend.Received() == received;
}

// Waits until the run has settled and either every answer is in or it stayed settled
// and silent for `quiet`; false when `deadline` came first.
bool WaitSettled(const RunState& state, const SimulatedBackend& backend, Clock::duration quiet,
                 Clock::time_point deadline, bool accept_all_answered) {
  std::optional<Clock::time_point> settled_since;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    if (Settled(backend)) {
      if (!settled_since) settled_since = now;
      if (accept_all_answered && state.AllAnswered()) return true;
      if (now - std::max(*settled_since, state.LastActivity()) >= quiet) return true;
    } else {
      settled_since.reset();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

Runner::Runner(const Scenario& scenario, const PluginLoader& plugin, Reporter& reporter, RunOptions options)
    : scenario_(scenario), plugin_(plugin), reporter_(reporter), options_(options) {}

RunResult Runner::Run() {
  RunResult result;
  result.timeout = options_.timeout ? *options_.timeout
                                    : DefaultTimeout(scenario_, zelkutil::testing::ThreadPoolSize());
  CpuLedger ledger;
  ledger.Start();
  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline = started + result.timeout;
  auto state = std::make_shared<RunState>(reporter_, &ledger);

  Event start;
  start["event"] = "start";
  start["plugin"] = plugin_.path();
  start["scenario"] = scenario_.name;
  start["description"] = scenario_.description;
  start["now"] = scenario_.now;
  if (!scenario_.expected_errors.empty()) {
    Event& expected = start["expected_errors"] = Event::array();
    for (const ExpectedError& line : scenario_.expected_errors) expected.push_back({{"text", line.text}, {"why", line.why}});
  }
  state->Emit(start);

  ScenarioResponder scenario_responder(scenario_);
  Responder& responder = options_.responder != nullptr ? *options_.responder : scenario_responder;
  SimulatedBackend::Options backend_options;
  backend_options.threads = options_.backend_threads;
  backend_options.keep_requests = false;  // the reporter has seen every request already
  SimulatedBackend backend(responder, state.get(), backend_options);
  backend.SetCpuLedger(&ledger);

  fakehost::HostConfig config;
  config.notify_mgr = scenario_.components.notify_mgr;
  config.logger = scenario_.components.logger;
  config.live_core = scenario_.components.live_core;
  config.signal = scenario_.components.signal;
  config.login_proxy = scenario_.components.login_proxy;
  config.record = false;  // the reporter sees everything through the sinks
  fakehost::Environment host(config, &backend);
  host.login_proxy.SetPresenterUid(scenario_.presenter_uid);
  host.login_proxy.SetIdentity(scenario_.identity);
  host.notify_mgr.SetTextSink([state](int32_t id, std::string_view text) { state->OnNotify(id, text); });
  host.logger.SetSink([state](const fakehost::LogLine& line) { state->OnLog(line); });

  Zelk::IPlugin* plugin = plugin_.Create();
  bool inited = false;
  if (plugin != nullptr) {
    CpuLedger::PluginCall call(&ledger);
    inited = plugin->InitPlugin(&host.host);
  }
  Event init;
  init["event"] = "init";
  init["result"] = inited;
  state->Emit(init);

  int64_t index = 0;
  bool on_time = true;
  // One message of entry `s`: delivered to the handler the plug-in subscribed for its id,
  // or, for an id it did not subscribe, straight to its IMessageHandler.
  const auto send = [&](size_t s, const ScenarioStep& step, const std::vector<char>& buffer) {
    ++index;
    RunState::Message record;
    record.id = step.id;
    record.index = index;
    record.step = s;
    // The catalogue says how the answer comes, and so whether one can come at all.
    if (const catalogue::HostMessage* served = catalogue::FindHostMessage(step.id)) {
      if (served->answer == catalogue::Answer::kReplyCallback) record.expects = step.with_callback;
      if (served->answer == catalogue::Answer::kNotification && scenario_.components.notify_mgr) {
        record.expects = true;
        record.notify_id = served->notification;
      }
    }

    Zelk::IMessageHandler* handler =
        scenario_.components.notify_mgr ? host.notify_mgr.HandlerFor(step.id) : nullptr;
    const bool registered = handler != nullptr;
    if (handler == nullptr) handler = dynamic_cast<Zelk::IMessageHandler*>(plugin);

    Event sent;
    sent["event"] = "message";
    sent["index"] = index;
    sent["message"] = step.id;
    if (step.null_data) {
      sent["text"] = nullptr;
    } else if (step.is_text) {
      sent["text"] = step.shown;
    } else {
      sent["bytes"] = step.data.size();
      sent["shown"] = step.shown;
    }
    sent["handler"] = registered ? "registered" : "unregistered";
    sent["callback"] = step.with_callback;
    state->Emit(sent);
    record.sent = Clock::now();
    state->AddMessage(record);
    if (handler == nullptr) return;

    Zelk::ReplyCallback callback;
    if (step.with_callback) {
      const int32_t id = step.id;
      const int64_t at = index;
      callback = [state, at, id](const char* text, uint32_t length) { state->OnReply(at, id, text, length); };
    }
    std::string what;
    bool raised = false;
    try {
      CpuLedger::PluginCall call(&ledger);
      handler->OnMessage(step.id, step.null_data ? nullptr : buffer.data(),
                         step.null_data ? 0 : static_cast<uint32_t>(step.data.size()), callback);
    } catch (const std::exception& e) {
      raised = true;
      what = e.what();
    } catch (...) {
      raised = true;
      what = "an exception that is not a std::exception";
    }
    if (raised) {
      ++result.exceptions;
      Event e;
      e["event"] = "exception";
      e["index"] = index;
      e["message"] = step.id;
      e["what"] = what;
      state->Emit(e);
    }
  };

  // The plug-in's Release, its time counted as the plug-in's.
  const auto release = [&] {
    CpuLedger::PluginCall call(&ledger);
    plugin->Release();
  };
  // A walk of the messages that raises (a file changed while it was played) leaves the
  // plug-in working and the back-end answering it: both must stop before the host they
  // call into goes with this frame, as they do at the end of a run.
  const auto stop_before_unwinding = [&] {
    if (plugin != nullptr) release();
    backend.Stop();
  };
  try {
    scenario_.steps.ForEach([&](size_t s, const ScenarioStep& step) {
      if (plugin == nullptr) return false;
      if (Clock::now() >= deadline) {
        on_time = false;
        return false;
      }
      if (step.kind == ScenarioStep::Kind::kWait) {
        // A pause never outlasts the run's bound.
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(step.wait_ms);
        std::this_thread::sleep_until(std::min(until, deadline));
        if (until > deadline) on_time = false;
        return on_time;
      }
      // The bytes are followed by a zero byte, so a text stays terminated whatever it holds;
      // every send of the entry hands over the same bytes.
      std::vector<char> buffer = step.data;
      buffer.push_back('\0');
      const Clock::time_point entry_started = Clock::now();
      for (uint64_t k = 0; k < step.repeat.count; ++k) {
        if (step.repeat.rate > 0 && k > 0) {
          const auto due = entry_started + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(static_cast<double>(k) / step.repeat.rate));
          std::this_thread::sleep_until(std::min(due, deadline));
        }
        if (!state->WaitForRoom(s, step.repeat.in_flight, options_.max_in_flight, deadline,
                                [&backend] { return Settled(backend); })) {
          on_time = false;
          break;
        }
        if (Clock::now() >= deadline) {
          on_time = false;
          break;
        }
        send(s, step, buffer);
      }
      return on_time;
    });
  } catch (...) {
    stop_before_unwinding();
    throw;
  }

  if (on_time && scenario_.release == ReleaseMode::kWhenQuiet) {
    on_time = WaitSettled(*state, backend, options_.quiet, deadline, true);
  }
  if (plugin != nullptr) {
    release();
    Event released;
    released["event"] = "released";
    state->Emit(released);
  }
  // After Release the plug-in no longer calls the host, but the back-end still owes it
  // the answers to what it asked; they must all arrive, exactly once.
  if (on_time) on_time = WaitSettled(*state, backend, Clock::duration::zero(), deadline, false);
  if (!on_time) {
    result.outstanding = state->Outstanding();
    Event e;
    e["event"] = "timeout";
    e["after_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    e["outstanding"] = backend.Outstanding();
    Event requests = Event::array();
    for (const OutstandingRequest& r : result.outstanding) {
      Event one;
      one["request"] = r.seq;
      one["function"] = r.function;
      one["waiting_ms"] = r.waiting.count();
      requests.push_back(one);
    }
    e["requests"] = requests;
    state->Emit(e);
  }
  for (const RunState::Message& m : state->Unanswered()) {
    Event e;
    e["event"] = "no_answer";
    e["index"] = m.index;
    e["message"] = m.id;
    state->Emit(e);
    if (m.expects) result.unanswered.push_back({m.index, m.id});
  }

  ledger.Stop();
  LoadFigures figures = state->Figures();
  figures.backend_requests = backend.Received();
  figures.plugin_cpu = ledger.PluginCpu();
  figures.process_cpu = ledger.ProcessCpu();
  figures.peak_memory_bytes = hostport::PeakMemoryBytes();
  state->Emit(SummaryEvent(figures));

  result.timed_out = !on_time;
  result.requests = backend.Received();
  result.answered = backend.Answered();
  result.replies = state->replies();
  result.notifications = state->notifications();
  Event end;
  end["event"] = "end";
  end["messages"] = index;
  end["requests"] = result.requests;
  end["answered"] = result.answered;
  end["outstanding"] = result.requests - result.answered;
  end["replies"] = result.replies;
  end["notifications"] = result.notifications;
  end["exceptions"] = result.exceptions;
  end["timed_out"] = result.timed_out;
  state->Emit(end);
  state->Close();
  // Whatever is still owed (only after a timeout) is answered now, before the host goes.
  backend.Stop();
  return result;
}

}  // namespace sim
