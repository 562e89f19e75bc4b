// All replay info and update replay info (kAllReplayInfo and kUpdateReplayInfo of
// catalogue.h): the whole replay picture in one document, sent as a host notification.
#include <QDateTime>

#include <utility>

#include "barrage_thermodynamic.h"
#include "catalogue.h"
#include "highlight_replay.h"
#include "json/documents.h"
#include "json/json_writer.h"
#include "living_info.h"
#include "realtime_playback.h"
#include "replay_logic.h"
#include "replay_task.h"
#include "window_rules.h"

using LocalJsonStruct::AllReplayInfo;
using LocalJsonStruct::BarrageThermodynamicInfo;
using LocalJsonStruct::HighlightReplayInfo;
using LocalJsonStruct::LivingInfo;
using LocalJsonStruct::RealTimePlaybackInfo;
using LocalJsonStruct::UpdateReplayInfo;

namespace {

template <class Record>
ReplayLogic::Promise<Record> NewPromise() {
  return std::make_shared<replay::ReplySlot<Record>>();
}

}  // namespace

void replay::catalogue::entry::AllReplayInfo::Start(ReplayLogic& core, const AllReplayInfoParams& params,
                                             const Delivery& /*delivery*/) {
  core.RequestAllReplayInfoInStreaming(params.material_id, params.req_end_time, params.type,
                                       params.seek_time_stamp);
}

void replay::catalogue::entry::UpdateReplayInfo::Start(ReplayLogic& core, const UpdateReplayInfoParams& params,
                                                const Delivery& /*delivery*/) {
  core.RequestUpdateReplayInfoInStreaming(params.material_id, params.req_start_time, params.req_end_time);
}

void ReplayLogic::RequestAllReplayInfoInStreaming(const std::string& material_id,
                                                  uint64_t req_end_time, uint32_t type,
                                                  uint64_t seek_time_stamp) {
  REPLAY_OPERATION(ReplayLogic, RequestAllReplayInfoInStreaming);
  std::shared_ptr<ReplayLogic> self = shared_from_this();
  auto on_raise = [self, site = REPLAY_HERE] {
    self->Log(site, Zelk::LogLevelError, replay::kTaskException);
  };
  replay::SubmitTask(task_threads_, [self = std::move(self), material_id, req_end_time, type, seek_time_stamp] {
    const AllReplayInfo result = self->DoRequestAllReplayInfoInStreaming(req_end_time);
    // The document goes out even when invalid: the host waits for its answer.
    if (!result.valid) CORE_LOG(*self, Zelk::LogLevelInfo, L"all_replay_info invalid");
    // The document echoes the message's own end time, 0 included.
    self->SendDocument(REPLAY_HERE, replay::catalogue::kAllReplayInfo.notification,
                       LocalJsonStruct::AllReplayInfoDocument(result, material_id, type,
                                                              seek_time_stamp, req_end_time),
                       nullptr, L"send all_replay_info");
  }, std::move(on_raise));
}

void ReplayLogic::RequestUpdateReplayInfoInStreaming(const std::string& material_id,
                                                     uint64_t req_start_time,
                                                     uint64_t req_end_time) {
  REPLAY_OPERATION(ReplayLogic, RequestUpdateReplayInfoInStreaming);
  std::shared_ptr<ReplayLogic> self = shared_from_this();
  auto on_raise = [self, site = REPLAY_HERE] {
    self->Log(site, Zelk::LogLevelError, replay::kTaskException);
  };
  replay::SubmitTask(task_threads_, [self = std::move(self), material_id, req_start_time, req_end_time] {
    const UpdateReplayInfo result =
        self->DoRequestUpdateReplayInfoInStreaming(req_start_time, req_end_time);
    if (!self->ValidElseLog(REPLAY_HERE, result, L"update_replay_info invalid")) return;
    self->SendDocument(REPLAY_HERE, replay::catalogue::kUpdateReplayInfo.notification,
                       LocalJsonStruct::UpdateReplayInfoDocument(result, material_id,
                                                                 req_start_time, req_end_time),
                       L"notify update_replay_info", L"send update_replay_info");
  }, std::move(on_raise));
}

AllReplayInfo ReplayLogic::DoRequestAllReplayInfoInStreaming(uint64_t req_end_time) {
  REPLAY_OPERATION(ReplayLogic, DoRequestAllReplayInfoInStreaming);
  AllReplayInfo result;
  LivingInfo living_info =
      replay::FutureOrDefault([&] { return DoRequestLivingInfo(NewPromise<LivingInfo>()); },
                              [&] { CORE_LOG(*this, Zelk::LogLevelError, replay::kRequestException); })
          .get();
  if (!Judge<LivingInfoCall>(REPLAY_HERE, living_info, LivingInfoCall::kPartInvalid)) return result;
  result.valid = true;
  result.living_info = std::move(living_info);
  if (!result.living_info.is_living) {
    CORE_LOG(*this, Zelk::LogLevelInfo, L"not in living ,no need to request other info");
    return result;
  }

  uint64_t start_time = result.living_info.start_time;
  req_end_time = replay::window::AllReplayWindowEnd(req_end_time, [] { return QDateTime::currentSecsSinceEpoch(); });
  if (replay::window::ReachesTooFarBack(start_time, req_end_time)) {
    CORE_LOG(*this, Zelk::LogLevelInfo,
             L"living start time from req_end_time more then 2hours, fix request start time [living_start_time:%llu][now:%llu]",
             replay::LogArgLlu(start_time), replay::LogArgLlu(req_end_time));
    start_time = replay::window::AllReplayWindowStart(start_time, req_end_time);
  }
  CORE_LOG(*this, Zelk::LogLevelInfo, L"request all info between time[req_start_time:%llu][req_end_time:%llu]",
           replay::LogArgLlu(start_time), replay::LogArgLlu(req_end_time));
  CollectWindow(REPLAY_HERE, start_time, req_end_time, result);
  return result;
}

UpdateReplayInfo ReplayLogic::DoRequestUpdateReplayInfoInStreaming(uint64_t req_start_time,
                                                                  uint64_t req_end_time) {
  REPLAY_OPERATION(ReplayLogic, DoRequestUpdateReplayInfoInStreaming);
  UpdateReplayInfo result;
  CORE_LOG(*this, Zelk::LogLevelInfo,
           L"request update info between time[req_start_time:%llu][req_end_time:%llu]",
           replay::LogArgLlu(req_start_time), replay::LogArgLlu(req_end_time));
  CollectWindow(REPLAY_HERE, req_start_time, req_end_time, result);
  // Without a recording there is nothing to update.
  result.valid = result.playback_info.valid;
  return result;
}

// All three requests are in flight before the first wait, so the aggregate costs about
// one reply time; the answers are then taken in a fixed order, and each part is kept
// only when valid (else it stays default), after the same step before the verdict that
// the call's own task takes. The lines carry the aggregate's own place.
template <class Aggregate>
void ReplayLogic::CollectWindow(const replay::LogSite& site, uint64_t start_time,
                                uint64_t end_time, Aggregate& result) {
  // A request that raises is a failed part: its line, and the default record.
  const auto raised = [this, &site] { Log(site, Zelk::LogLevelError, replay::kRequestException); };
  auto playback = replay::FutureOrDefault(
      [&] {
        return DoRequestNewestRealTimePlaybackInfo(NewPromise<RealTimePlaybackInfo>(), start_time,
                                                   end_time);
      },
      raised);
  auto thermodynamic = replay::FutureOrDefault(
      [&] {
        return DoRequestLiveBarrageThermodynamic(NewPromise<BarrageThermodynamicInfo>(), start_time,
                                                 end_time, replay::window::kAggregateInterval);
      },
      raised);
  auto highlights = replay::FutureOrDefault(
      [&] { return DoRequestHighlightReplay(NewPromise<HighlightReplayInfo>(), start_time, end_time); },
      raised);

  RealTimePlaybackInfo playback_info = playback.get();
  if (Judge<PlaybackCall>(site, playback_info, PlaybackCall::kPartInvalid)) {
    result.playback_info = std::move(playback_info);
  }
  BarrageThermodynamicInfo thermodynamic_info = thermodynamic.get();
  if (Judge<ThermodynamicCall>(site, thermodynamic_info, ThermodynamicCall::kPartInvalid)) {
    result.barrage_thermodynamic_info = std::move(thermodynamic_info);
  }
  HighlightReplayInfo highlight_info = highlights.get();
  if (Judge<HighlightCall>(site, highlight_info, HighlightCall::kPartInvalid)) {
    result.highlight_replay_info = std::move(highlight_info);
  }
}

// Nothing goes out without a notification manager; otherwise `announce` (if any) is
// logged, the document written (text that is not UTF-8 is replaced, and said so in an
// error line) and sent. The manager is the one published when the check is made; the
// notification goes to the one published when it is sent.
template <class Document>
void ReplayLogic::SendDocument(const replay::LogSite& site, int32_t id, const Document& document,
                               const wchar_t* announce, const wchar_t* send_text) {
  bool has_notify_mgr = false;
  if (!gate_.Admit([&] { has_notify_mgr = Host().notify_mgr != nullptr; })) return;
  if (!has_notify_mgr) {
    Log(site, Zelk::LogLevelInfo, L"notify_mgr_ null");
    return;
  }
  if (announce != nullptr) Log(site, Zelk::LogLevelInfo, announce);
  DeliverAnswer(site, document, [] { return true; }, send_text, [&](std::string_view text) {
    if (Zelk::INotifyMgr* notify_mgr = Host().notify_mgr) Notify(*notify_mgr, id, text);
  });
}

void ReplayLogic::Notify(Zelk::INotifyMgr& notify_mgr, int32_t id, std::string_view text) {
  notify_mgr.Notify(id, text.data(), static_cast<uint32_t>(text.size()), Zelk::ReplyCallback());
}
