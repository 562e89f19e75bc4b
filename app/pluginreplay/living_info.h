// The living-info call: what living_info.cpp sends and logs, and what the all-replay-info
// aggregate reads of it.
#pragma once

#include "catalogue.h"
#include "json/written_values.h"
#include "replay_logic.h"

struct ReplayLogic::LivingInfoCall {
  static constexpr auto kService = replay::catalogue::kGetLivingInfo;
  // Read in place (the catalogue's response with its texts as views): the record is
  // built while the reply is still there.
  using Response = ZELK::GetLivingInfoRspView;
  using Record = LocalJsonStruct::LivingInfo;
  static constexpr const wchar_t* kRetCodeError = L"decode GetLivingInfoRsp ret_code error[%d]";
  static constexpr const wchar_t* kDecodeException = L"decode GetLivingInfoRsp exception";
  static constexpr const wchar_t* kEncodeException = L"encode GetLivingInfoReq exception";
  static constexpr auto kProcess = &ReplayLogic::ProcessLivingInfoRsp;
  static constexpr const wchar_t* kInvalid = L"living_info invalid";
  static constexpr const wchar_t* kDelivery = L"notify living_info";
  static constexpr auto kRequest = &ReplayLogic::DoRequestLivingInfo;
  // What the all-replay-info aggregate logs when this part is invalid.
  static constexpr const wchar_t* kPartInvalid = kInvalid;
};
