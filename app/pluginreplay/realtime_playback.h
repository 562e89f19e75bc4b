// The real-time playback call: what realtime_playback.cpp sends and logs, and what the
// aggregates read of it.
#pragma once

#include "catalogue.h"
#include "json/written_values.h"
#include "replay_logic.h"

struct ReplayLogic::PlaybackCall {
  static constexpr auto kService = replay::catalogue::kGetAnchorTransRecordHls;
  // Read in place (the catalogue's response with its texts as views): the record is
  // built while the reply is still there.
  using Response = ZELKVIDEO::AnchorTransRecordHlsRspView;
  using Record = LocalJsonStruct::RealTimePlaybackInfo;
  static constexpr const wchar_t* kRetCodeError =
      L"decode AnchorTransRecordHlsRsp ret_code error[%d]";
  static constexpr const wchar_t* kDecodeException = L"decode AnchorTransRecordHlsRsp exception";
  static constexpr const wchar_t* kEncodeException = L"encode AnchorTransRecordHlsReq exception";
  static constexpr bool kByPresenter = true;
  static constexpr auto kProcess = &ReplayLogic::ProcessNewestRealTimePlaybackInfoRsp;
  static constexpr const wchar_t* kInvalid = L"real_time_playback_info invalid";
  static constexpr const wchar_t* kDelivery = L"notify real_time_playback_info";
  static constexpr auto kRequest = &ReplayLogic::DoRequestNewestRealTimePlaybackInfo;
  // The aggregates name this part of their document after its key, "playback_info".
  static constexpr const wchar_t* kPartInvalid = L"playback_info invalid";
};
