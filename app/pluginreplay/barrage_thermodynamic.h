// The heat-curve call: what barrage_thermodynamic.cpp sends and logs, and what the
// aggregates read of it.
#pragma once

#include "catalogue.h"
#include "json/written_values.h"
#include "replay_logic.h"

struct ReplayLogic::ThermodynamicCall {
  static constexpr auto kService = replay::catalogue::kGetLiveBarrageThermodynamic;
  using Record = LocalJsonStruct::BarrageThermodynamicInfo;
  static constexpr const wchar_t* kRetCodeError =
      L"decode LiveBarrageThermodynamicRsp ret_code error[%d]";
  static constexpr const wchar_t* kDecodeException = L"decode LiveBarrageThermodynamicRsp exception";
  static constexpr const wchar_t* kEncodeException = L"encode LiveBarrageThermodynamicReq exception";
  static constexpr bool kByPresenter = true;
  static constexpr auto kProcess = &ReplayLogic::ProcessLiveBarrageThermodynamicRsp;
  static constexpr const wchar_t* kInvalid = L"barrage_thermodynamic_info invalid";
  static constexpr const wchar_t* kDelivery = L"notify barrage_thermodynamic_info";
  static constexpr auto kRequest = &ReplayLogic::DoRequestLiveBarrageThermodynamic;
  // What the aggregates log when this part is invalid.
  static constexpr const wchar_t* kPartInvalid = kInvalid;
};
