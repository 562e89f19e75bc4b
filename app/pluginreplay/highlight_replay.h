// The highlight call: what highlight_replay.cpp sends and logs, and what the aggregates
// read of it.
#pragma once

#include "catalogue.h"
#include "json/written_values.h"
#include "replay_logic.h"

struct ReplayLogic::HighlightCall {
  static constexpr auto kService = replay::catalogue::kGetHighlightReplay;
  // Read in place: the record copies what it keeps (protocol/video_messages.h).
  using Response = ZELKVIDEO::HighlightReplayRspView;
  using Record = LocalJsonStruct::HighlightReplayInfo;
  static constexpr const wchar_t* kRetCodeError = L"decode HighlightReplayRsp ret_code error[%d]";
  static constexpr const wchar_t* kDecodeException = L"decode HighlightReplayRsp exception";
  static constexpr const wchar_t* kEncodeException = L"encode HighlightReplayReq exception";
  static constexpr bool kByPresenter = true;
  static constexpr auto kProcess = &ReplayLogic::ProcessHighlightReplayRsp;
  static constexpr const wchar_t* kInvalid = L"highlight_replay_info invalid";
  static constexpr const wchar_t* kDelivery = L"notify highlight_replay_info";
  static constexpr auto kRequest = &ReplayLogic::DoRequestHighlightReplay;
  // The pushed barrage-soaring moments join the service's highlights on every path,
  // before validity is judged: they can make a record valid or invalid. The aggregates
  // take the same step (Judge).
  static constexpr auto kBeforeCheck = &ReplayLogic::FillBarrageSoaringHighlight;
  // What the aggregates log when this part is invalid.
  static constexpr const wchar_t* kPartInvalid = kInvalid;
};
