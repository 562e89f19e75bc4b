// Command dispatch: every host message the plug-in subscribed to arrives here, on a
// host thread. Request messages only parse their parameters and queue a task; nothing
// here blocks, logs or reports a failure through the result. The JSON library's parse
// and type errors for bad parameters are deliberately left to reach the host.
#include <memory>

#include "message_params.h"
#include "plugin-replay.h"
#include "replay_logic.h"

namespace {

enum MessageId : int32_t {
  kRealTimePlayback = 34,
  kBarrageThermodynamic = 35,
  kHighlightReplay = 36,
  kLivingInfo = 37,
  kAllReplayInfo = 38,
  kUpdateReplayInfo = 39,
  kGetLiveExpandInfoRsp = 15047,
  kLiveExpandInfoUpdate = 15048,
};

}  // namespace

bool CReplayMgr::OnMessage(int32_t id, const char* data, uint32_t length,
                           Zelk::ReplyCallback callback) {
  // A share, not a pointer: Release on another thread may destroy the core while this
  // delivery runs. Nothing of the manager itself is touched, for the same reason. A
  // delivery that finds no core (the plug-in is already released) does nothing.
  const std::shared_ptr<ReplayLogic> core = ReplayLogic::CurrentInstance();
  if (!core) return true;

  switch (id) {
    case kRealTimePlayback:
      if (const auto p = replay::ReadTimeWindowParams(data)) {
        core->RequestNewestRealTimePlaybackInfo(p->start_time, p->end_time, callback);
      }
      break;
    case kBarrageThermodynamic:
      if (const auto p = replay::ReadHeatCurveParams(data)) {
        core->RequestLiveBarrageThermodynamic(p->start_time, p->end_time, p->interval, callback);
      }
      break;
    case kHighlightReplay:
      if (const auto p = replay::ReadTimeWindowParams(data)) {
        core->RequestHighlightReplay(p->start_time, p->end_time, callback);
      }
      break;
    case kLivingInfo:
      core->RequestLivingInfo(callback);
      break;
    case kAllReplayInfo: {
      const replay::AllReplayInfoParams p = replay::ReadAllReplayInfoParams(data);
      core->RequestAllReplayInfoInStreaming(p.material_id, p.req_end_time, p.type, p.seek_time_stamp);
      break;
    }
    case kUpdateReplayInfo: {
      const replay::UpdateReplayInfoParams p = replay::ReadUpdateReplayInfoParams(data);
      core->RequestUpdateReplayInfoInStreaming(p.material_id, p.req_start_time, p.req_end_time);
      break;
    }
    case kGetLiveExpandInfoRsp:
      core->OnGetLiveExpandInfoRsp(data, length);
      break;
    case kLiveExpandInfoUpdate:
      core->OnLiveExpandInfoUpdate(data, length);
      break;
    default:
      break;
  }
  return true;
}
