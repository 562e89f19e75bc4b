// All replay info and update replay info (messages 38 and 39): the whole replay picture
// in one document, sent as host notifications 15045 and 15046.
#include <QDateTime>

#include <utility>

#include <nlohmann/json.hpp>

#include "json/documents.h"
#include "json/json_text.h"
#include "replay_logic.h"

using LocalJsonStruct::AllReplayInfo;
using LocalJsonStruct::BarrageThermodynamicInfo;
using LocalJsonStruct::HighlightReplayInfo;
using LocalJsonStruct::LivingInfo;
using LocalJsonStruct::RealTimePlaybackInfo;
using LocalJsonStruct::UpdateReplayInfo;

namespace {

// An all-replay-info window reaches back two hours at most.
constexpr uint64_t kMaxWindowSeconds = 7200;
// Every aggregated heat curve uses half-minute buckets.
constexpr uint32_t kAggregateInterval = 30;
constexpr int32_t kAllReplayInfoNotification = 15045;
constexpr int32_t kUpdateReplayInfoNotification = 15046;

// The three window results; each part stays default when its answer was not valid.
struct WindowResults {
  RealTimePlaybackInfo playback_info;
  BarrageThermodynamicInfo barrage_thermodynamic_info;
  HighlightReplayInfo highlight_replay_info;
  bool playback_valid = false;
};

template <class Record>
ReplayLogic::Promise<Record> NewPromise() {
  return std::make_shared<std::promise<Record>>();
}

// All three requests are in flight before the first wait, so the aggregate costs about
// one reply time; the answers are then taken in a fixed order.
WindowResults CollectWindow(ReplayLogic& core, uint64_t start_time, uint64_t end_time) {
  auto playback = core.DoRequestNewestRealTimePlaybackInfo(NewPromise<RealTimePlaybackInfo>(),
                                                           start_time, end_time);
  auto thermodynamic = core.DoRequestLiveBarrageThermodynamic(
      NewPromise<BarrageThermodynamicInfo>(), start_time, end_time, kAggregateInterval);
  auto highlights =
      core.DoRequestHighlightReplay(NewPromise<HighlightReplayInfo>(), start_time, end_time);

  WindowResults results;
  RealTimePlaybackInfo playback_info = playback.get();
  results.playback_valid = playback_info.valid;
  if (playback_info.valid) {
    results.playback_info = std::move(playback_info);
  } else {
    CORE_LOG(core, Zelk::LogLevelInfo, L"playback_info invalid");
  }
  BarrageThermodynamicInfo thermodynamic_info = thermodynamic.get();
  if (thermodynamic_info.valid) {
    results.barrage_thermodynamic_info = std::move(thermodynamic_info);
  } else {
    CORE_LOG(core, Zelk::LogLevelInfo, L"barrage_thermodynamic_info invalid");
  }
  HighlightReplayInfo highlight_info = highlights.get();
  core.FillBarrageSoaringHighlight(highlight_info);
  if (highlight_info.valid) {
    results.highlight_replay_info = std::move(highlight_info);
  } else {
    CORE_LOG(core, Zelk::LogLevelInfo, L"highlight_replay_info invalid");
  }
  return results;
}

}  // namespace

AllReplayInfo ReplayLogic::DoRequestAllReplayInfoInStreaming(uint64_t req_end_time) {
  AllReplayInfo result;
  LivingInfo living_info = DoRequestLivingInfo(NewPromise<LivingInfo>()).get();
  if (!living_info.valid) {
    CORE_LOG(*this, Zelk::LogLevelInfo, L"living_info invalid");
    return result;
  }
  result.valid = true;
  result.living_info = std::move(living_info);
  if (!result.living_info.is_living) {
    CORE_LOG(*this, Zelk::LogLevelInfo, L"not in living ,no need to request other info");
    return result;
  }

  uint64_t start_time = result.living_info.start_time;
  if (req_end_time == 0) {
    // The host's clock is a 32-bit unsigned seconds counter.
    req_end_time = static_cast<uint32_t>(QDateTime::currentSecsSinceEpoch());
  }
  // Unsigned on purpose: an end before the start wraps and is capped like a long window.
  if (req_end_time - start_time > kMaxWindowSeconds) {
    CORE_LOG(*this, Zelk::LogLevelInfo,
             L"living start time from req_end_time more then 2hours, fix request start time "
             L"[living_start_time:%llu][now:%llu]",
             replay::LogArgLlu(start_time), replay::LogArgLlu(req_end_time));
    start_time = req_end_time - kMaxWindowSeconds;
  }
  CORE_LOG(*this, Zelk::LogLevelInfo, L"request all info between time[req_start_time:%llu][req_end_time:%llu]",
           replay::LogArgLlu(start_time), replay::LogArgLlu(req_end_time));

  WindowResults window = CollectWindow(*this, start_time, req_end_time);
  result.playback_info = std::move(window.playback_info);
  result.barrage_thermodynamic_info = std::move(window.barrage_thermodynamic_info);
  result.highlight_replay_info = std::move(window.highlight_replay_info);
  return result;
}

UpdateReplayInfo ReplayLogic::DoRequestUpdateReplayInfoInStreaming(uint64_t req_start_time,
                                                                  uint64_t req_end_time) {
  UpdateReplayInfo result;
  CORE_LOG(*this, Zelk::LogLevelInfo,
           L"request update info between time[req_start_time:%llu][req_end_time:%llu]",
           replay::LogArgLlu(req_start_time), replay::LogArgLlu(req_end_time));
  WindowResults window = CollectWindow(*this, req_start_time, req_end_time);
  // Without a recording there is nothing to update.
  result.valid = window.playback_valid;
  result.playback_info = std::move(window.playback_info);
  result.barrage_thermodynamic_info = std::move(window.barrage_thermodynamic_info);
  result.highlight_replay_info = std::move(window.highlight_replay_info);
  return result;
}

void ReplayLogic::RunAllReplayInfoTask(const std::string& material_id, uint64_t req_end_time,
                                       uint32_t type, uint64_t seek_time_stamp) {
  AllReplayInfo result = DoRequestAllReplayInfoInStreaming(req_end_time);
  // The document goes out even when invalid: the host waits for an answer to 38.
  if (!result.valid) CORE_LOG(*this, Zelk::LogLevelInfo, L"all_replay_info invalid");
  if (notify_mgr_ == nullptr) {
    CORE_LOG(*this, Zelk::LogLevelInfo, L"notify_mgr_ null");
    return;
  }
  // The document echoes the message's own end time, 0 included.
  const std::string text = LocalJsonStruct::DumpCompact(LocalJsonStruct::AllReplayInfoDocument(
      result, material_id, type, seek_time_stamp, req_end_time));
  replay::HostGate::Pass pass = gate_.Enter();
  if (!pass) return;
  CORE_LOG(*this, Zelk::LogLevelInfo, L"send all_replay_info");
  Notify(kAllReplayInfoNotification, text);
}

void ReplayLogic::RunUpdateReplayInfoTask(const std::string& material_id, uint64_t req_start_time,
                                          uint64_t req_end_time) {
  UpdateReplayInfo result = DoRequestUpdateReplayInfoInStreaming(req_start_time, req_end_time);
  if (!result.valid) {
    CORE_LOG(*this, Zelk::LogLevelInfo, L"update_replay_info invalid");
    return;
  }
  if (notify_mgr_ == nullptr) {
    CORE_LOG(*this, Zelk::LogLevelInfo, L"notify_mgr_ null");
    return;
  }
  CORE_LOG(*this, Zelk::LogLevelInfo, L"notify update_replay_info");
  const std::string text = LocalJsonStruct::DumpCompact(LocalJsonStruct::UpdateReplayInfoDocument(
      result, material_id, req_start_time, req_end_time));
  replay::HostGate::Pass pass = gate_.Enter();
  if (!pass) return;
  CORE_LOG(*this, Zelk::LogLevelInfo, L"send update_replay_info");
  Notify(kUpdateReplayInfoNotification, text);
}
