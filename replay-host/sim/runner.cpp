#include "sim/runner.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue.h"
#include "fakehost/fake_host.h"
#include "host/plugin.h"
#include "sim/scenario_responder.h"
#include "sim/simulated_backend.h"
#include "zelkutil/testing.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
namespace catalogue = replay::catalogue;
using catalogue::IsRequest;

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
    bool answered = false;
  };

  explicit RunState(Reporter& reporter) : reporter_(reporter), last_activity_(Clock::now()) {}

  void Emit(const Event& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    reporter_.Emit(event);
    last_activity_ = Clock::now();
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }

  // Messages arrive with index 1, 2, 3, ...
  void AddMessage(const Message& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(message);
    if (IsRequest(message.id)) ++unanswered_;
    if (message.notify_id != 0) waiting_for_[message.notify_id].push_back(message.index);
    last_activity_ = Clock::now();
  }

  void OnReply(int64_t index, int32_t id, std::string text) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      MarkAnswered(index);
    }
    replies_.fetch_add(1);
    Event e;
    e["event"] = "reply";
    e["index"] = index;
    e["message"] = id;
    e["text"] = std::move(text);
    Emit(e);
  }

  void OnNotify(int32_t id, std::string text) {
    int64_t index = 0;
    {
      // The oldest message still waiting for this notification gets it.
      std::lock_guard<std::mutex> lock(mutex_);
      std::deque<int64_t>& waiting = waiting_for_[id];
      if (!waiting.empty()) {
        index = waiting.front();
        waiting.pop_front();
        MarkAnswered(index);
      }
    }
    notifications_.fetch_add(1);
    Event e;
    e["event"] = "notify";
    e["id"] = id;
    e["text"] = std::move(text);
    if (index != 0) e["index"] = index;
    Emit(e);
  }

  void OnLog(const fakehost::LogLine& line) {
    Event e;
    e["event"] = "log";
    e["level"] = line.level;
    e["function"] = line.function;
    e["text"] = line.text;
    e["file"] = line.file;
    e["line"] = line.line;
    Emit(e);
  }

  void OnRequest(const RecordedRequest& request) override {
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
    Event e;
    e["event"] = "answer";
    e["request"] = request.seq;
    e["function"] = request.function;
    e["answer"] = answer.label;
    e["latency_ms"] = answer.latency.count();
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
    return unanswered_ == 0;
  }

  std::vector<Message> Unanswered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Message> out;
    for (const Message& m : messages_) {
      if (IsRequest(m.id) && !m.answered) out.push_back(m);
    }
    return out;
  }

  Clock::time_point LastActivity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_activity_;
  }

  uint64_t replies() const { return replies_.load(); }
  uint64_t notifications() const { return notifications_.load(); }

 private:
  void MarkAnswered(int64_t index) {
    if (index < 1 || static_cast<size_t>(index) > messages_.size()) return;
    Message& m = messages_[static_cast<size_t>(index) - 1];
    if (m.answered || !IsRequest(m.id)) return;
    m.answered = true;
    if (m.expects) --unanswered_;
  }

  Reporter& reporter_;
  mutable std::mutex mutex_;
  bool closed_ = false;
  Clock::time_point last_activity_;
  std::vector<Message> messages_;
  size_t unanswered_ = 0;  // request messages without their answer, also those that cannot get one
  std::map<int32_t, std::deque<int64_t>> waiting_for_;  // notification id -> message indices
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
  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline = started + options_.timeout;
  auto state = std::make_shared<RunState>(reporter_);
  RunResult result;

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
  host.notify_mgr.SetSink(
      [state](const fakehost::FakeNotifyMgr::Notification& n) { state->OnNotify(n.id, n.text); });
  host.logger.SetSink([state](const fakehost::LogLine& line) { state->OnLog(line); });

  Zelk::IPlugin* plugin = plugin_.Create();
  Event init;
  init["event"] = "init";
  init["result"] = plugin != nullptr && plugin->InitPlugin(&host.host);
  state->Emit(init);

  int64_t index = 0;
  bool on_time = true;
  for (const ScenarioStep& step : scenario_.steps) {
    if (plugin == nullptr) break;
    if (Clock::now() >= deadline) {
      on_time = false;
      break;
    }
    if (step.kind == ScenarioStep::Kind::kWait) {
      // A pause never outlasts the run's bound.
      const Clock::time_point until = Clock::now() + std::chrono::milliseconds(step.wait_ms);
      std::this_thread::sleep_until(std::min(until, deadline));
      if (until > deadline) {
        on_time = false;
        break;
      }
      continue;
    }
    ++index;
    RunState::Message record;
    record.id = step.id;
    record.index = index;
    // The catalogue says how the answer comes, and so whether one can come at all.
    if (const catalogue::HostMessage* served = catalogue::FindHostMessage(step.id)) {
      if (served->answer == catalogue::Answer::kReplyCallback) record.expects = step.with_callback;
      if (served->answer == catalogue::Answer::kNotification && scenario_.components.notify_mgr) {
        record.expects = true;
        record.notify_id = served->notification;
      }
    }
    state->AddMessage(record);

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
    if (handler == nullptr) continue;

    // The bytes are followed by a zero byte, so a text stays terminated whatever it holds.
    std::vector<char> buffer = step.data;
    buffer.push_back('\0');
    Zelk::ReplyCallback callback;
    if (step.with_callback) {
      const int32_t id = step.id;
      callback = [state, index, id](const char* text, uint32_t length) {
        state->OnReply(index, id, text != nullptr ? std::string(text, length) : std::string());
      };
    }
    std::string what;
    bool raised = false;
    try {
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
  }

  if (on_time && scenario_.release == ReleaseMode::kWhenQuiet) {
    on_time = WaitSettled(*state, backend, options_.quiet, deadline, true);
  }
  if (plugin != nullptr) {
    plugin->Release();
    Event released;
    released["event"] = "released";
    state->Emit(released);
  }
  // After Release the plug-in no longer calls the host, but the back-end still owes it
  // the answers to what it asked; they must all arrive, exactly once.
  if (on_time) on_time = WaitSettled(*state, backend, Clock::duration::zero(), deadline, false);
  if (!on_time) {
    Event e;
    e["event"] = "timeout";
    e["after_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    e["outstanding"] = backend.Outstanding();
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
