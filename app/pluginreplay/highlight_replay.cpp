// Highlight replay (kHighlightReplay of catalogue.h): the service's highlight moments
// inside a time window, with the pushed barrage-soaring moments (barrage_soaring.cpp).
#include <utility>

#include "highlight_lines.h"
#include "highlight_order.h"
#include "highlight_replay.h"
#include "json/result_records.h"
#include "protocol/video_messages.h"
#include "replay_logic.h"
#include "replay_task.h"
#include "service_request.h"

using LocalJsonStruct::HighlightListItem;
using LocalJsonStruct::HighlightReplayInfo;

namespace {

// The record's own copy of a highlight read in place: its texts are copied once, here.
HighlightListItem ToListItem(const ZELKVIDEO::HighlightReplayItemView& item) {
  HighlightListItem out;
  // The host knows two kinds of service highlight; anything unknown is shown as kind 0.
  out.type = item.type == 1 ? 1 : 0;
  out.vid = item.vid;
  out.vurl = item.vurl;
  out.title = item.title;
  out.cover = item.cover;
  out.duration = item.duration;
  out.width = item.width;
  out.height = item.height;
  out.event_time = item.eventTime;
  out.event_name = item.eventName;
  out.hero_name = item.heroName;
  out.mark_user_count = item.markUserCount;
  return out;
}

}  // namespace

void replay::catalogue::entry::HighlightReplay::Start(ReplayLogic& core, const TimeWindowParams& params,
                                               const Delivery& delivery) {
  core.RequestHighlightReplay(params.start_time, params.end_time, std::move(delivery.callback));
}

// Only queues the work. HighlightCall ties the steps together: its kRequest is
// DoRequestHighlightReplay, its kProcess is ProcessHighlightReplayRsp, and its kBeforeCheck merges
// the pushed moments.
void ReplayLogic::RequestHighlightReplay(uint64_t start_time, uint64_t end_time,
                                         Zelk::ReplyCallback callback) {
  REPLAY_OPERATION(ReplayLogic, RequestHighlightReplay);
  SubmitSingleResultTask<HighlightCall>(REPLAY_HERE, std::move(callback), start_time, end_time);
}

std::future<HighlightReplayInfo> ReplayLogic::DoRequestHighlightReplay(
    Promise<HighlightReplayInfo> promise, uint64_t start_time, uint64_t end_time) {
  REPLAY_OPERATION(ReplayLogic, DoRequestHighlightReplay);
  ServiceRequest<HighlightCall> call(*this, REPLAY_HERE, std::move(promise));
  if (!call.ready()) return call.future();
  const uint64_t uid = call.presenter_uid();
  // The service has no window parameter: it answers with all highlights of the
  // broadcast, and the window is applied to its answer.
  ZELKVIDEO::HighlightReplayReq request;
  request.head.label = "";
  request.uid = static_cast<int64_t>(uid);
  request.field2 = 0;
  if (!call.Encode(request, REPLAY_HERE)) return call.Fail();
  CORE_LOG(*this, Zelk::LogLevelInfo, L"send HighlightReplayReq [uid:%llu]", replay::LogArgLlu(uid));
  return call.Send(REPLAY_HERE, start_time, end_time);
}

HighlightReplayInfo ReplayLogic::ProcessHighlightReplayRsp(ZELKVIDEO::HighlightReplayRspView response,
                                                          uint64_t start_time, uint64_t end_time) {
  REPLAY_OPERATION(ReplayLogic, ProcessHighlightReplayRsp);
  if (response.head.code != 0) {
    CORE_LOG(*this, Zelk::LogLevelError, L"HighlightReplayRsp error, code:%d , msg:%s",
             replay::LogArgD(response.head.code), replay::LogText<4096>(response.head.msg).arg());
    return HighlightReplayInfo{};
  }
  HighlightReplayInfo record;
  record.valid = true;
  record.req_start_time = start_time;
  record.req_end_time = end_time;
  record.anchor_uid = static_cast<uint64_t>(response.anchorUid);
  record.anchor_nick = response.anchorNick;
  record.live_id = static_cast<uint64_t>(response.liveId);

  uint32_t kept = 0;
  record.highlight_list.reserve(response.items.size());
  {
    // One pass for the run of lines, a line per item.
    const replay::HostGate::Pass run = LogRun();
    for (const ZELKVIDEO::HighlightReplayItemView& item : response.items) {
      // Made first, so that its texts, the same bytes as the reply's and terminated, are
      // the line's.
      HighlightListItem listed = ToListItem(item);
      CORE_LOG_IN_RUN(run, *this, Zelk::LogLevelInfo, replay::kHighlightInfoLine,
               replay::LogArgLlu(static_cast<uint64_t>(item.eventTime)),
               replay::LogArgLu(static_cast<uint32_t>(item.type)),
               replay::LogArgLlu(static_cast<uint64_t>(item.vid)), replay::LogText<2048>(listed.vurl).arg(),
               replay::LogText<32>(listed.event_name).arg(), replay::LogText<512>(listed.title).arg(),
               replay::LogArgLu(static_cast<uint32_t>(item.markUserCount)));
      // Both ends belong to the window; a negative time counts as a huge one and drops out.
      const auto event_time = static_cast<uint64_t>(item.eventTime);
      if (event_time < start_time || event_time > end_time) {
        CORE_LOG_IN_RUN(run, *this, Zelk::LogLevelError,
                 L"HighlightReplay event time not match[eventTime: %llu][type:%lu][vid:%llu]",
                 replay::LogArgLlu(event_time), replay::LogArgLu(static_cast<uint32_t>(item.type)),
                 replay::LogArgLlu(static_cast<uint64_t>(item.vid)));
        continue;
      }
      record.highlight_list.push_back(std::move(listed));
      ++kept;
    }
  }
  if (kept > 0) replay::SortByEventTime(record.highlight_list);

  CORE_LOG(*this, Zelk::LogLevelInfo,
           L"HighlightReplayRsp success[req_start_time:%llu][req_end_time:%llu][anchor_uid:%llu][anchor_nick:%s][live_id:%llu][replays_count:%lu]",
           replay::LogArgLlu(record.req_start_time), replay::LogArgLlu(record.req_end_time),
           replay::LogArgLlu(record.anchor_uid), replay::LogText<64>(record.anchor_nick).arg(),
           replay::LogArgLlu(record.live_id), replay::LogArgLu(kept));
  return record;
}
