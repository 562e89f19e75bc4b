// The soak run's books: answers every back-end request (as the simulated back-end's
// responder), watches every request, log line, reply callback and notification, and at
// the end of a session proves that each host message had exactly the outcome its
// parameters and its back-end answers allow.
//
// Who speaks is read from each log line: it names the operation that logged it and that
// operation's file (ReplayLogic::RequestLivingInfo for a single-result task's verdict,
// ReplayLogic::DoRequestAllReplayInfoInStreaming for the all-info aggregate's, the
// payload handler for 15047 or 15048), and the ledger checks both. Tying a result to
// the answer it was built from still needs the thread: a task runs on one pool worker
// from start to end and sends its requests from there, and that worker logs the task's
// final line and calls its callback, so a final line and a callback are charged to the
// last request sent from the same thread. The all-info task's first own line marks the
// living-info request before it as the aggregate's; an aggregate's line announcing its
// window marks the next three requests of its thread (playback, heat curve, highlights,
// in that order) as its window requests. Each single-result request then owns at most
// one final line, and the class of the answer it got says which lines are allowed; a
// request without any is a record that could not be serialised, which only an answer
// with invalid UTF-8 in a kept text may cause. Each aggregate task is followed from its
// first own line to its last in the same way: its living-info answer fixes which way a
// 38 goes, a failed playback answer makes a 39 invalid, and it may end without a
// document exactly when a part it keeps holds such text.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakehost/fake_logger.h"
#include "sim/simulated_backend.h"
#include "soak_traffic.h"

namespace soak {

// Outcome name -> count, printed one per line.
using Outcomes = std::map<std::string, uint64_t>;

class Ledger final : public sim::Responder, public sim::BackendObserver {
 public:
  // `host_thread` is the thread that delivers the host messages.
  Ledger(uint64_t seed, std::thread::id host_thread);

  // sim::Responder: the seeded answer to each request.
  sim::Answer Respond(const sim::RecordedRequest& request) override;
  // sim::BackendObserver: every request must be one the plug-in may send.
  void OnRequest(const sim::RecordedRequest& request) override;
  void OnAnswered(const sim::RecordedRequest& request, const sim::Answer& answer, bool handler_raised) override;

  // The host's side.
  void OnLog(const fakehost::LogLine& line);
  void OnReply(size_t message, int32_t id, const char* text, uint32_t length);
  void OnNotify(int32_t id, const std::string& text, bool has_callback);

  // The driver: a message is about to be delivered; what left OnMessage afterwards.
  void Sent(size_t message, const HostMessage& m);
  enum class Raised { kNothing, kParseError, kTypeError, kOtherJsonError, kForeign };
  void Delivered(size_t message, bool returned_true, Raised raised, const std::string& what);

  // Release has returned: from now on the plug-in must not call the host at all.
  void Released();

  // After the session has drained: checks the books and adds the outcomes to `totals`.
  void Settle(Outcomes& totals);

  void Fault(const std::string& text);
  std::vector<std::string> Faults() const;
  size_t FaultCount() const;

 private:
  struct AnswerRecord {
    Flow flow = Flow::kLiving;
    AnswerClass cls = AnswerClass::kOk;
    bool poison = false;
    bool maybe_poison = false;
    std::string label;
    nlohmann::json facts;
    bool aggregate = false;
    std::vector<std::string> lines;  // final lines charged to it
    bool replaced = false;           // its task said it replaced text that is not UTF-8
    int callbacks = 0;
  };
  // One aggregate task, from its first own line to its last.
  struct AggregateRecord {
    int32_t id = 0;             // 38 or 39
    std::string branch;         // 38: "invalid", "not living" or "living"
    int64_t living = -1;        // the answers it got (38 only for living)
    int64_t playback = -1;
    int64_t heat = -1;
    int64_t highlight = -1;
    std::string end;            // "sent", "invalid" (39), or empty: ended silently
    bool replaced = false;      // its task said it replaced text that is not UTF-8
    bool window_open = false;   // its window is announced and not all three requests are in
  };
  struct ThreadContext {
    int64_t current = -1;    // the last answer given to a request from this thread
    int64_t aggregate = -1;  // the aggregate task this thread runs or ran last
  };
  struct MessageRecord {
    int32_t id = 0;
    bool with_callback = false;
    MessageFate fate = MessageFate::kUnknownId;
    int callbacks = 0;
  };

  void FaultLocked(const std::string& text);
  void OnHostLine(const std::string& function, const std::string& text);
  void OnWorkerLine(ThreadContext& ctx, const std::string& function, const std::string& text);
  void AssignWindowRequest(ThreadContext& ctx, Flow flow, int64_t id);
  void CheckRecordText(const AnswerRecord& answer, int32_t id, const std::string& text);
  AggregateRecord* OpenAggregate(ThreadContext& ctx, int32_t id);
  void SettleAggregate(const AggregateRecord& aggregate);
  void Count(const std::string& name, uint64_t n = 1) { counts_[name] += n; }
  uint64_t Counted(const std::string& name) const;

  const uint64_t seed_;
  const std::thread::id host_thread_;
  mutable std::mutex mutex_;
  uint64_t next_index_[kFlowCount] = {};
  std::deque<AnswerRecord> answers_;
  std::deque<AggregateRecord> aggregates_;
  std::unordered_map<std::thread::id, ThreadContext> threads_;
  std::vector<MessageRecord> messages_;
  std::map<std::string, uint64_t> counts_;  // lines, notifications, expectations
  std::vector<std::string> faults_;
  size_t fault_count_ = 0;
  bool released_ = false;
};

}  // namespace soak
