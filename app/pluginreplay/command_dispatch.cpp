// Command dispatch: every host message the plug-in subscribed to arrives here, on a
// host thread. Request messages only parse their parameters and queue a task; nothing
// here blocks, logs or reports a failure through the result. The JSON library's parse
// and type errors for bad parameters are deliberately left to reach the host.
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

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

// The parameter text ends at its zero byte; the message length is not used for it.
// Exactly one JSON value, nothing but white space after it, no comments.
nlohmann::json ParseParameters(const char* text) {
  return nlohmann::json::parse(text, text + std::strlen(text), nullptr, true, false);
}

}  // namespace

bool CReplayMgr::OnMessage(int32_t id, const char* data, uint32_t length,
                           Zelk::ReplyCallback callback) {
  using replay::HasMember;
  using replay::ReadString;
  using replay::ReadUnsigned32;
  using replay::ReadUnsigned64;
  // A share, not a pointer: Release on another thread may destroy the core while this
  // delivery runs. Nothing of the manager itself is touched, for the same reason. A
  // delivery that finds no core (the plug-in is already released) does nothing.
  const std::shared_ptr<ReplayLogic> core = ReplayLogic::CurrentInstance();
  if (!core) return true;

  switch (id) {
    case kRealTimePlayback:
    case kHighlightReplay: {
      if (data == nullptr) break;
      const nlohmann::json params = ParseParameters(data);
      if (!HasMember(params, "start_time") || !HasMember(params, "end_time")) break;
      const uint64_t start_time = ReadUnsigned64(params["start_time"]);
      const uint64_t end_time = ReadUnsigned64(params["end_time"]);
      if (id == kRealTimePlayback) {
        core->RequestNewestRealTimePlaybackInfo(start_time, end_time, callback);
      } else {
        core->RequestHighlightReplay(start_time, end_time, callback);
      }
      break;
    }
    case kBarrageThermodynamic: {
      if (data == nullptr) break;
      const nlohmann::json params = ParseParameters(data);
      if (!HasMember(params, "start_time") || !HasMember(params, "end_time") ||
          !HasMember(params, "interval")) {
        break;
      }
      const uint64_t start_time = ReadUnsigned64(params["start_time"]);
      const uint64_t end_time = ReadUnsigned64(params["end_time"]);
      const uint32_t interval = ReadUnsigned32(params["interval"]);
      core->RequestLiveBarrageThermodynamic(start_time, end_time, interval, callback);
      break;
    }
    case kLivingInfo:
      core->RequestLivingInfo(callback);
      break;
    case kAllReplayInfo:
    case kUpdateReplayInfo: {
      // A null text is taken as an empty one: every parameter keeps its default.
      const char* text = data != nullptr ? data : "";
      std::string material_id;
      uint64_t first = 0;   // 38: type; 39: req_start_time
      uint64_t second = 0;  // 38: seek_time_stamp; 39: req_end_time
      uint64_t third = 0;   // 38: req_end_time
      if (*text != '\0') {
        const nlohmann::json params = ParseParameters(text);
        if (HasMember(params, "material_id")) material_id = ReadString(params["material_id"]);
        if (id == kAllReplayInfo) {
          if (HasMember(params, "type")) first = ReadUnsigned32(params["type"]);
          if (HasMember(params, "seek_time_stamp")) second = ReadUnsigned64(params["seek_time_stamp"]);
          if (HasMember(params, "req_end_time")) third = ReadUnsigned64(params["req_end_time"]);
        } else {
          if (HasMember(params, "req_start_time")) first = ReadUnsigned64(params["req_start_time"]);
          if (HasMember(params, "req_end_time")) second = ReadUnsigned64(params["req_end_time"]);
        }
      }
      if (id == kAllReplayInfo) {
        core->RequestAllReplayInfoInStreaming(material_id, third, static_cast<uint32_t>(first), second);
      } else {
        core->RequestUpdateReplayInfoInStreaming(material_id, first, second);
      }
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
