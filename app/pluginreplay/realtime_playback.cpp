// Real-time playback (kRealTimePlayback of catalogue.h): where the recording of a time
// window can be replayed.
#include <utility>

#include "json/result_records.h"
#include "protocol/anchor_trans_record_messages.h"
#include "realtime_playback.h"
#include "replay_logic.h"
#include "replay_task.h"
#include "service_request.h"
#include "window_rules.h"

using LocalJsonStruct::RealTimePlaybackInfo;

namespace {

// Widens a reply time with its sign: 0 to 2147483647 stay as they are, but -1 becomes
// 18446744073709551615, not 4294967295.
uint64_t SignExtend(int32_t value) { return static_cast<uint64_t>(static_cast<int64_t>(value)); }

}  // namespace

void replay::catalogue::entry::RealTimePlayback::Start(ReplayLogic& core, const TimeWindowParams& params,
                                                const Delivery& delivery) {
  core.RequestNewestRealTimePlaybackInfo(params.start_time, params.end_time, std::move(delivery.callback));
}

// Only hands the callback and the window to a task; PlaybackCall ties that task to the two steps
// below through kRequest and kProcess.
void ReplayLogic::RequestNewestRealTimePlaybackInfo(uint64_t start_time, uint64_t end_time,
                                                    Zelk::ReplyCallback callback) {
  REPLAY_OPERATION(ReplayLogic, RequestNewestRealTimePlaybackInfo);
  SubmitSingleResultTask<PlaybackCall>(REPLAY_HERE, std::move(callback), start_time, end_time);
}

std::future<RealTimePlaybackInfo> ReplayLogic::DoRequestNewestRealTimePlaybackInfo(
    Promise<RealTimePlaybackInfo> promise, uint64_t start_time, uint64_t end_time) {
  REPLAY_OPERATION(ReplayLogic, DoRequestNewestRealTimePlaybackInfo);
  ServiceRequest<PlaybackCall> call(*this, REPLAY_HERE, std::move(promise));
  if (!call.ready()) return call.future();
  const uint64_t uid = call.presenter_uid();
  ZELKVIDEO::AnchorTransRecordHlsReq request;
  request.uid = static_cast<int64_t>(uid);
  request.startTime = replay::window::PlaybackTime(start_time);
  request.endTime = replay::window::PlaybackTime(end_time);
  if (!call.Encode(request, REPLAY_HERE)) return call.Fail();
  CORE_LOG(*this, Zelk::LogLevelInfo,
           L"send AnchorTransRecordHlsReq [uid:%llu][start_time:%llu][end_time:%llu]",
           replay::LogArgLlu(uid), replay::LogArgLlu(start_time), replay::LogArgLlu(end_time));
  return call.Send(REPLAY_HERE, start_time, end_time);
}

// Reaching this step is what makes a record valid: the flag is set without looking at the reply's
// fields, so an empty URL still counts. An update document takes its own validity from this flag.
RealTimePlaybackInfo ReplayLogic::ProcessNewestRealTimePlaybackInfoRsp(
    ZELKVIDEO::AnchorTransRecordHlsRspView response, uint64_t start_time, uint64_t end_time) {
  REPLAY_OPERATION(ReplayLogic, ProcessNewestRealTimePlaybackInfoRsp);
  RealTimePlaybackInfo record;
  record.valid = true;
  record.req_start_time = start_time;
  record.req_end_time = end_time;
  // The view's text lies in the reply's bytes, so the record needs its own copy to outlive them.
  record.replay_url = std::string(response.replayUrl);
  record.start_time = SignExtend(response.startTime);
  record.end_time = SignExtend(response.endTime);
  record.width = response.width;
  record.height = response.height;
  CORE_LOG(*this, Zelk::LogLevelInfo,
           L"AnchorTransRecordHlsRsp success[req_start_time:%llu][req_end_time:%llu][start_time:%llu][end_time:%llu][replay_url:%s]",
           replay::LogArgLlu(record.req_start_time), replay::LogArgLlu(record.req_end_time),
           replay::LogArgLlu(record.start_time), replay::LogArgLlu(record.end_time),
           replay::LogText<4096>(record.replay_url).arg());
  return record;
}
