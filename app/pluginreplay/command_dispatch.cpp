// Command dispatch: every host message the plug-in subscribed to arrives here, on a
// host thread. Request messages only parse their parameters and queue a task; nothing
// here blocks, logs or reports a failure through the result. The JSON library's parse
// and type errors for bad parameters are deliberately left to reach the host.
#include <memory>
#include <optional>

#include "catalogue.h"
#include "message_params.h"
#include "plugin-replay.h"
#include "replay_logic.h"

namespace {

using replay::catalogue::kAllReplayInfo;
using replay::catalogue::kBarrageThermodynamic;
using replay::catalogue::kGetLiveExpandInfoRsp;
using replay::catalogue::kHighlightReplay;
using replay::catalogue::kLiveExpandInfoUpdate;
using replay::catalogue::kLivingInfo;
using replay::catalogue::kRealTimePlayback;
using replay::catalogue::kUpdateReplayInfo;
using replay::catalogue::Message;

// The parameter record of `message`'s row, read from its text.
template <class Params>
std::optional<Params> ReadFor(const Message<Params>& /*message*/, const char* data) {
  return replay::ReadParams<Params>(data);
}

}  // namespace

bool CReplayMgr::OnMessage(int32_t id, const char* data, uint32_t length,
                           Zelk::ReplyCallback callback) {
  // A share, not a pointer: Release on another thread may destroy the core while this
  // delivery runs. Nothing of the manager itself is touched, for the same reason. A
  // delivery that finds no core (the plug-in is already released) does nothing.
  const std::shared_ptr<ReplayLogic> core = ReplayLogic::CurrentInstance();
  if (!core) return true;

  switch (id) {
    case kRealTimePlayback.id:
      if (const auto p = ReadFor(kRealTimePlayback, data)) {
        core->RequestNewestRealTimePlaybackInfo(p->start_time, p->end_time, callback);
      }
      break;
    case kBarrageThermodynamic.id:
      if (const auto p = ReadFor(kBarrageThermodynamic, data)) {
        core->RequestLiveBarrageThermodynamic(p->start_time, p->end_time, p->interval, callback);
      }
      break;
    case kHighlightReplay.id:
      if (const auto p = ReadFor(kHighlightReplay, data)) {
        core->RequestHighlightReplay(p->start_time, p->end_time, callback);
      }
      break;
    case kLivingInfo.id:
      core->RequestLivingInfo(callback);
      break;
    case kAllReplayInfo.id:
      if (const auto p = ReadFor(kAllReplayInfo, data)) {
        core->RequestAllReplayInfoInStreaming(p->material_id, p->req_end_time, p->type,
                                              p->seek_time_stamp);
      }
      break;
    case kUpdateReplayInfo.id:
      if (const auto p = ReadFor(kUpdateReplayInfo, data)) {
        core->RequestUpdateReplayInfoInStreaming(p->material_id, p->req_start_time, p->req_end_time);
      }
      break;
    case kGetLiveExpandInfoRsp.id:
      core->OnGetLiveExpandInfoRsp(data, length);
      break;
    case kLiveExpandInfoUpdate.id:
      core->OnLiveExpandInfoUpdate(data, length);
      break;
    default:
      break;
  }
  return true;
}
