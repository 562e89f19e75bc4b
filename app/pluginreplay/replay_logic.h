// ReplayLogic: the plug-in's core. One process-wide instance holds the host services,
// runs every host request as a task on the utility library's worker pool, sends the
// service requests through the host's signal service and hands finished records back
// to the host.
//
// The road of a request: Request… (host thread, queues a task) → task on a worker →
// DoRequest… (encode, SendRequest) → reply handler on the signal service's thread
// (decode, Process…, set the promise) → task (serialise, deliver).
//
// Lifetime: tasks and reply handlers own the instance through shared pointers, so it
// outlives all of them; DestroyInstance closes the host gate first, so nothing calls
// into the host once the plug-in has been released.
#pragma once

#include <QObject>

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/plugin_host.h"
#include "host/signal.h"
#include "host_gate.h"
#include "json/result_records.h"
#include "log.h"
#include "protocol/anchor_trans_record_messages.h"
#include "protocol/living_info_messages.h"
#include "protocol/video_messages.h"

// A pushed barrage-soaring moment as stored: already moved 60 s earlier.
struct BarrageSoaringMoment {
  int32_t type = 0;
  uint64_t timeStamp = 0;
};

class ReplayLogic : public QObject, public std::enable_shared_from_this<ReplayLogic> {
  Q_OBJECT

 public:
  template <class Record>
  using Promise = std::shared_ptr<std::promise<Record>>;

  // The instance, created on the first call (thread-safe, once until destroyed).
  static ReplayLogic* GetInstance();
  // A share of the instance that exists now, or null; never creates one. Whoever holds
  // the share keeps the instance alive, also across a DestroyInstance on another thread.
  static std::shared_ptr<ReplayLogic> CurrentInstance();
  // Closes the host gate and lets go of the instance; it is deleted when the last
  // task or reply handler that holds it ends. Null does nothing.
  static void DestroyInstance(ReplayLogic* instance);

  ~ReplayLogic() override;

  // Looks up the host services; null does nothing. Called before any message arrives.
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

  // Aggregates (workers): block until every answer is in.
  LocalJsonStruct::AllReplayInfo DoRequestAllReplayInfoInStreaming(uint64_t req_end_time);
  LocalJsonStruct::UpdateReplayInfo DoRequestUpdateReplayInfoInStreaming(uint64_t req_start_time,
                                                                        uint64_t req_end_time);

  // Reply processing (signal service's threads), for replies whose return code is 0.
  LocalJsonStruct::LivingInfo ProcessLivingInfoRsp(ZELK::GetLivingInfoRsp response);
  LocalJsonStruct::RealTimePlaybackInfo ProcessNewestRealTimePlaybackInfoRsp(
      ZELKVIDEO::AnchorTransRecordHlsRsp response, uint64_t start_time, uint64_t end_time);
  LocalJsonStruct::BarrageThermodynamicInfo ProcessLiveBarrageThermodynamicRsp(
      ZELKVIDEO::LiveBarrageThermodynamicRsp response, uint64_t start_time, uint64_t end_time,
      uint32_t interval);
  LocalJsonStruct::HighlightReplayInfo ProcessHighlightReplayRsp(
      ZELKVIDEO::HighlightReplayRsp response, uint64_t start_time, uint64_t end_time);

  // Barrage-soaring payloads (host thread, messages 15047 and 15048); never raise.
  void OnGetLiveExpandInfoRsp(const char* data, uint32_t size);
  void OnLiveExpandInfoUpdate(const char* data, uint32_t size);
  // Adds the stored moments inside the record's window and decides its `valid`.
  void FillBarrageSoaringHighlight(LocalJsonStruct::HighlightReplayInfo& record);

  // Shared machinery of the flows.
  template <class... Args>
  void LogLine(int level, const char* file, int line, const char* function, const wchar_t* format,
               Args... args) {
    if (logger_ == nullptr) return;
    if (replay::HostGate::Pass pass = gate_.Enter()) {
      replay::LogLine(logger_, level, file, line, function, format, args...);
    }
  }
  replay::HostGate& gate() { return gate_; }
  Zelk::ILiveCore* live_core() const { return live_core_; }

 private:
  ReplayLogic();

  void HandleLiveExpandInfo(const char* data, uint32_t size, const wchar_t* item_format);
  void RunAllReplayInfoTask(const std::string& material_id, uint64_t req_end_time, uint32_t type,
                            uint64_t seek_time_stamp);
  void RunUpdateReplayInfoTask(const std::string& material_id, uint64_t req_start_time,
                               uint64_t req_end_time);
  // Sends a document through notify_mgr_; the caller holds a pass of the host gate.
  void Notify(int32_t id, const std::string& text);

  Zelk::IPluginHost* host_ = nullptr;
  Zelk::IZelkLogger* logger_ = nullptr;
  Zelk::INotifyMgr* notify_mgr_ = nullptr;
  Zelk::ILiveCore* live_core_ = nullptr;
  std::recursive_mutex barrage_soaring_mutex_;
  std::vector<BarrageSoaringMoment> barrage_soaring_list_;
  replay::HostGate gate_;
};

// A log line of the core, skipped without a logger and once the plug-in is released.
#define CORE_LOG(core, level, ...) \
  (core).LogLine((level), __FILE__, __LINE__, PLUGIN_FUNCTION, __VA_ARGS__)
