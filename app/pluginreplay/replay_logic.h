// ReplayLogic: the plug-in's core. One process-wide instance holds the host services,
// runs every host request as a task on the utility library's worker pool, sends the
// service requests through the host's signal service and hands finished records back
// to the host.
//
// The road of a request: Request… (host thread, queues a task) → task on a worker →
// DoRequest… (encode, SendRequest) → reply handler on the signal service's thread
// (decode, Process…, set the promise) → task (serialise, deliver). Each flow's file
// holds its whole road (living_info.cpp, realtime_playback.cpp, barrage_thermodynamic.cpp,
// highlight_replay.cpp, barrage_soaring.cpp, replay_aggregation.cpp), and the header of
// the same name holds its call description (the catalogue's row it calls, its record,
// its texts, its operations), which the aggregate reads too. A new flow can be a type of
// its own instead (replay::catalogue::Flow<id>, its header and source only), which this
// header lets use the skeleton without naming it. The skeleton the
// single-result flows share is service_request.h (request and reply) and replay_task.h
// (the task), and it takes everything flow-specific from the call description.
//
// This header names the flows' message structs without their fields (catalogue.h), and
// the result records without theirs (json/written_values.h), so that a change to a
// flow's messages or to a record rebuilds what uses them and not the whole core.
//
// Lifetime: tasks and reply handlers own the instance through shared pointers, so it
// outlives all of them; DestroyInstance closes the host gate first, so nothing calls
// into the host once the plug-in has been released.
#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "catalogue.h"
#include "host/plugin_host.h"
#include "host/signal.h"
#include "host_gate.h"
#include "json/written_values.h"
#include "log.h"
#include "task_threads.h"

namespace replay {

// Where a request's record is promised to its task. The signal service calls each reply
// handler exactly once by its contract; one that calls it again is not let through to a
// promise already satisfied (which would throw into its thread): the first call claims
// the slot, any later one is ignored.
template <class Record>
class ReplySlot : public std::promise<Record> {
 public:
  bool Claim() { return !claimed_.exchange(true, std::memory_order_acq_rel); }

 private:
  std::atomic<bool> claimed_{false};
};

}  // namespace replay

// A pushed barrage-soaring moment as stored: already moved 60 s earlier.
struct BarrageSoaringMoment {
  int32_t type = 0;
  uint64_t timeStamp = 0;
};

class ReplayLogic : public QObject, public std::enable_shared_from_this<ReplayLogic> {
  Q_OBJECT

 public:
  template <class Record>
  using Promise = std::shared_ptr<replay::ReplySlot<Record>>;

  // The instance, created on the first call (thread-safe, once until destroyed).
  static ReplayLogic* GetInstance();
  // A share of the instance that exists now, or null; never creates one. Whoever holds
  // the share keeps the instance alive, also across a DestroyInstance on another thread.
  static std::shared_ptr<ReplayLogic> CurrentInstance();
  // Closes the host gate and lets go of the instance; it is deleted when the last
  // task or reply handler that holds it ends. Null does nothing.
  static void DestroyInstance(ReplayLogic* instance);

  ~ReplayLogic() override;

  // Looks up the host services; null does nothing. Called before any message arrives,
  // and again by a repeated InitPlugin: the new components are published as one set,
  // and Init returns once no host call begun with the old set is still under way.
  void Init(Zelk::IPluginHost* host);

  // Entry operations (host thread): queue one task and return at once.
  void RequestLivingInfo(Zelk::ReplyCallback callback);
  void RequestNewestRealTimePlaybackInfo(uint64_t start_time, uint64_t end_time,
                                         Zelk::ReplyCallback callback);
  void RequestLiveBarrageThermodynamic(uint64_t start_time, uint64_t end_time, uint32_t interval,
                                       Zelk::ReplyCallback callback);
  void RequestHighlightReplay(uint64_t start_time, uint64_t end_time, Zelk::ReplyCallback callback);
  void RequestAllReplayInfoInStreaming(const std::string& material_id, uint64_t req_end_time,
                                       uint32_t type, uint64_t seek_time_stamp);
  void RequestUpdateReplayInfoInStreaming(const std::string& material_id, uint64_t req_start_time,
                                          uint64_t req_end_time);

  // Request operations (workers): return the promise's future; the promise is set
  // exactly once, here when the request cannot be sent, else by the reply handler.
  std::future<LocalJsonStruct::LivingInfo> DoRequestLivingInfo(
      Promise<LocalJsonStruct::LivingInfo> promise);
  std::future<LocalJsonStruct::RealTimePlaybackInfo> DoRequestNewestRealTimePlaybackInfo(
      Promise<LocalJsonStruct::RealTimePlaybackInfo> promise, uint64_t start_time, uint64_t end_time);
  std::future<LocalJsonStruct::BarrageThermodynamicInfo> DoRequestLiveBarrageThermodynamic(
      Promise<LocalJsonStruct::BarrageThermodynamicInfo> promise, uint64_t start_time,
      uint64_t end_time, uint32_t interval);
  std::future<LocalJsonStruct::HighlightReplayInfo> DoRequestHighlightReplay(
      Promise<LocalJsonStruct::HighlightReplayInfo> promise, uint64_t start_time, uint64_t end_time);

  // Barrage-soaring payloads (host thread, the two pushes of catalogue.h); never raise.
  void OnGetLiveExpandInfoRsp(const char* data, uint32_t size);
  void OnLiveExpandInfoUpdate(const char* data, uint32_t size);

  // Reply processing (signal service's threads), for replies whose return code is 0:
  // response in, record out, with log lines (and, for the living info, the login proxy
  // asked for the presenter's uid). Only the reply handlers call them; they are public
  // so that the benchmarks can measure a reply's processing on its own.
  LocalJsonStruct::LivingInfo ProcessLivingInfoRsp(ZELK::GetLivingInfoRspView response);
  LocalJsonStruct::RealTimePlaybackInfo ProcessNewestRealTimePlaybackInfoRsp(
      ZELKVIDEO::AnchorTransRecordHlsRspView response, uint64_t start_time, uint64_t end_time);
  LocalJsonStruct::BarrageThermodynamicInfo ProcessLiveBarrageThermodynamicRsp(
      ZELKVIDEO::LiveBarrageThermodynamicRsp response, uint64_t start_time, uint64_t end_time,
      uint32_t interval);
  LocalJsonStruct::HighlightReplayInfo ProcessHighlightReplayRsp(
      ZELKVIDEO::HighlightReplayRspView response, uint64_t start_time, uint64_t end_time);
  // Adds the stored moments inside the record's window and decides its `valid`; the
  // step between a highlight record and its text (public for the same benchmarks).
  void FillBarrageSoaringHighlight(LocalJsonStruct::HighlightReplayInfo& record);

  // How a flow of its own (replay::catalogue::Flow<id>) hands its request and processing
  // to the skeleton, which calls them as operations of the core: its kRequest is
  // &ReplayLogic::Run<&Flow::DoRequest, Promise<Record>, Values...>, its kProcess
  // &ReplayLogic::Run<&Flow::Process, Response, Values...>; each takes the core first.
  template <auto Operation, class... Args>
  auto Run(Args... args) -> decltype(Operation(std::declval<ReplayLogic&>(), std::move(args)...)) {
    return Operation(*this, std::move(args)...);
  }

 private:
  ReplayLogic();

  // A flow of its own uses the skeleton and the log below as the core's own flows do.
  template <int32_t Id>
  friend struct replay::catalogue::Flow;

  // The four call descriptions: each names its row of the catalogue, its record, its
  // texts and its request and processing operations; defined in its flow's header.
  struct LivingInfoCall;
  struct PlaybackCall;
  struct ThermodynamicCall;
  struct HighlightCall;

  // The skeleton every service call shares (service_request.h, replay_task.h).
  template <class Call>
  class ServiceRequest;
  template <class Call, class... Args>
  void SubmitSingleResultTask(const replay::LogSite& site, Zelk::ReplyCallback callback,
                              Args... args);
  // The verdict on a record, the same for the single-result tasks and the aggregates:
  // an invalid record is logged with `invalid_text` and goes no further.
  template <class Record>
  bool ValidElseLog(const replay::LogSite& site, const Record& record, const wchar_t* invalid_text);
  // The verdict on the record of `Call`, with the call's step before it (kBeforeCheck),
  // if it names one.
  template <class Call>
  bool Judge(const replay::LogSite& site, typename Call::Record& record, const wchar_t* invalid_text);

  // Aggregates (workers): block until every answer is in.
  LocalJsonStruct::AllReplayInfo DoRequestAllReplayInfoInStreaming(uint64_t req_end_time);
  LocalJsonStruct::UpdateReplayInfo DoRequestUpdateReplayInfoInStreaming(uint64_t req_start_time,
                                                                        uint64_t req_end_time);
  template <class Aggregate>
  void CollectWindow(const replay::LogSite& site, uint64_t start_time, uint64_t end_time,
                     Aggregate& result);
  // The end every answer shares, the single results' and the documents': the text written
  // from `record` (invalid UTF-8 replaced, and said so in an error line), then `ready()`
  // asked whether it goes out (it logs why not), the delivery line and `deliver(text)` as
  // a host call admitted on its own, so that a Release from inside the line stops it. A
  // record handed over as an rvalue is freed once its text is written: the host's callback
  // may take its time, and the record of a large answer is larger than its text.
  template <class Record, class Ready, class Deliver>
  void DeliverAnswer(const replay::LogSite& site, Record&& record, Ready ready,
                     const wchar_t* delivery_line, Deliver deliver);
  // The tail of both aggregate tasks: `document` goes out as notification `id`.
  template <class Document>
  void SendDocument(const replay::LogSite& site, int32_t id, const Document& document,
                    const wchar_t* announce, const wchar_t* send_text);
  // Sends a document through the notification manager; the caller holds a pass of the
  // host gate.
  void Notify(Zelk::INotifyMgr& notify_mgr, int32_t id, std::string_view text);

  // Both payload handlers; the lines carry the handler's own place.
  void HandleLiveExpandInfo(const replay::LogSite& site, const char* data, uint32_t size,
                            const wchar_t* item_format);

  // A log line, skipped without a logger and once the plug-in is released.
  template <class... Args>
  void Log(const replay::LogSite& site, int level, const wchar_t* format, Args... args) {
    if (!MayLog()) return;
    if (replay::HostGate::Pass pass = gate_.Enter()) {
      replay::LogLine(Host().logger, site, level, format, args...);
    }
  }

  // The host's components as one Init found them, never changed once published.
  struct HostComponents {
    Zelk::IZelkLogger* logger = nullptr;
    Zelk::INotifyMgr* notify_mgr = nullptr;
    Zelk::ILiveCore* live_core = nullptr;
  };
  // The set published last. Read only under a pass of the gate: Init frees a superseded
  // set once the gate has drained the passes that could still be using it.
  const HostComponents& Host() const { return *components_.load(std::memory_order_acquire); }
  // Whether the set published last has a logger. Read without a pass: a line that no
  // logger would take makes no host call, so it needs no pass either, and a host
  // without a logger pays nothing for the plug-in's lines, not even the gate's lock.
  // A line racing a repeated Init goes by the set before or after it, as it would
  // under a pass.
  bool MayLog() const { return may_log_.load(std::memory_order_acquire); }
  // The pass a run of lines holds (CORE_LOG_IN_RUN); none without a logger, so a host
  // without one still pays nothing for the lines.
  replay::HostGate::Pass LogRun() { return MayLog() ? gate_.Enter() : replay::HostGate::Pass(); }

  Zelk::IPluginHost* host_ = nullptr;
  std::atomic<const HostComponents*> components_;
  std::atomic<bool> may_log_{false};
  std::vector<std::unique_ptr<const HostComponents>> component_sets_;  // Init's thread only
  std::recursive_mutex barrage_soaring_mutex_;
  std::vector<BarrageSoaringMoment> barrage_soaring_list_;
  replay::HostGate gate_;
  // The threads that run the core's tasks, and whether a reply handler on one of them
  // (outside a task) has been named in the log yet.
  replay::TaskThreads task_threads_;
  std::atomic<bool> named_reply_on_task_thread_{false};
};

// A log line of the core at this place of the operation named by REPLAY_OPERATION.
// The logger is looked for before the arguments are built (log.h), under the same pass
// of the host gate that writes the line, as Log does; without one, no pass is taken.
#define CORE_LOG(core, level, ...)                                               \
  do {                                                                           \
    if (!(core).MayLog()) break;                                                 \
    if (::replay::HostGate::Pass replay_log_pass = (core).gate_.Enter()) {       \
      if (Zelk::IZelkLogger* const replay_log_logger = (core).Host().logger) {   \
        ::replay::LogLine(replay_log_logger, REPLAY_HERE, (level), __VA_ARGS__); \
      }                                                                          \
    }                                                                            \
  } while (false)

// A line of a run of lines (one per item of a reply) under `run`, a pass the calling
// thread took for the run with LogRun(): the same line, admitted or refused as CORE_LOG
// would, but without a pass of its own. Without a run pass (no logger when the run
// began, or a closed gate), each line is a CORE_LOG.
#define CORE_LOG_IN_RUN(run, core, level, ...)                                          \
  do {                                                                                \
    if (!(core).MayLog()) break;                                                      \
    if (!(run)) {                                                                     \
      CORE_LOG(core, level, __VA_ARGS__);                                             \
    } else if ((run).StillAdmits()) {                                                 \
      if (Zelk::IZelkLogger* const replay_log_logger = (core).Host().logger) {        \
        ::replay::LogLine(replay_log_logger, REPLAY_HERE, (level), __VA_ARGS__);      \
      }                                                                               \
    }                                                                                 \
  } while (false)

namespace replay {

// Whether a call names a step on its record before the verdict (Call::kBeforeCheck).
template <class Call, class = void>
struct HasBeforeCheck : std::false_type {};
template <class Call>
struct HasBeforeCheck<Call, std::void_t<decltype(Call::kBeforeCheck)>> : std::true_type {};

}  // namespace replay

template <class Record>
bool ReplayLogic::ValidElseLog(const replay::LogSite& site, const Record& record,
                               const wchar_t* invalid_text) {
  if (!record.valid) Log(site, Zelk::LogLevelInfo, invalid_text);
  return record.valid;
}

template <class Call>
bool ReplayLogic::Judge(const replay::LogSite& site, typename Call::Record& record,
                        const wchar_t* invalid_text) {
  if constexpr (replay::HasBeforeCheck<Call>::value) (this->*Call::kBeforeCheck)(record);
  return ValidElseLog(site, record, invalid_text);
}
