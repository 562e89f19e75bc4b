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

namespace catalogue = replay::catalogue;

// The parameter record of `message`'s row, read from its text.
template <class Params>
std::optional<Params> ReadFor(const catalogue::Message<Params>& /*message*/, const char* data) {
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
    case catalogue::kRealTimePlayback.id:
      if (const auto p = ReadFor(catalogue::kRealTimePlayback, data)) {
        core->RequestNewestRealTimePlaybackInfo(p->start_time, p->end_time, callback);
      }
      break;
    case catalogue::kBarrageThermodynamic.id:
      if (const auto p = ReadFor(catalogue::kBarrageThermodynamic, data)) {
        core->RequestLiveBarrageThermodynamic(p->start_time, p->end_time, p->interval, callback);
      }
      break;
    case catalogue::kHighlightReplay.id:
      if (const auto p = ReadFor(catalogue::kHighlightReplay, data)) {
        core->RequestHighlightReplay(p->start_time, p->end_time, callback);
      }
      break;
    case catalogue::kLivingInfo.id:
      core->RequestLivingInfo(callback);
      break;
    case catalogue::kAllReplayInfo.id:
      if (const auto p = ReadFor(catalogue::kAllReplayInfo, data)) {
        core->RequestAllReplayInfoInStreaming(p->material_id, p->req_end_time, p->type,
                                              p->seek_time_stamp);
      }
      break;
    case catalogue::kUpdateReplayInfo.id:
      if (const auto p = ReadFor(catalogue::kUpdateReplayInfo, data)) {
        core->RequestUpdateReplayInfoInStreaming(p->material_id, p->req_start_time, p->req_end_time);
      }
      break;
    case catalogue::kGetLiveExpandInfoRsp.id:
      core->OnGetLiveExpandInfoRsp(data, length);
      break;
    case catalogue::kLiveExpandInfoUpdate.id:
      core->OnLiveExpandInfoUpdate(data, length);
      break;
    default:
      break;
  }
  return true;
}
