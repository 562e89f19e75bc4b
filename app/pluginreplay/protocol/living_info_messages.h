// Messages of the living-info call (servant "liveui", function "getLivingInfo").
// Every field is optional when read: an absent tag keeps the field's default.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/jce_reader.h"
#include "protocol/jce_writer.h"

namespace ZELK {

// Caller identity: a field-by-field copy of the host's user-identity record.
struct UserId {
  int64_t uid = 0;
  std::string text1;
  std::string text2;
  std::string text3;
  std::string text4;
  int32_t number = 0;
  std::string text6;

  void resetDefaults();
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

struct GetLivingInfoReq {
  static std::string className() { return "ZELK.GetLivingInfoReq"; }

  UserId userId;
  int64_t field1 = 0;
  int64_t field2 = 0;
  int64_t presenterUid = 0;
  std::string text4;
  std::string text5;
  int64_t field6 = 0;
  int32_t field7 = 0;

  void resetDefaults();
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

// One stream line of a broadcast.
struct StreamInfo {
  std::string cdnType;
  int32_t field1 = 0;
  int64_t field2 = 0;
  int64_t field3 = 0;
  int64_t field4 = 0;
  std::string streamName;
  std::string urlBase;
  std::string urlSuffix;
  std::string urlQuery;
  std::string text9;
  std::string text10;
  std::string text11;
  int32_t field12 = 0;
  int32_t field13 = 0;
  int32_t priority = 0;
  int32_t field15 = 0;
  int32_t field16 = 0;
  std::vector<std::string> list17;
  int32_t field18 = 0;
  std::string text19;
  std::string text20;
  std::string text21;
  int64_t field22 = 0;
  int32_t field23 = 0;
  std::vector<std::string> list24;
  std::map<std::string, std::string> map25;

  void resetDefaults();
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

struct LivingDetailEntry {
  std::string text0;
  int32_t field1 = 0;
  int32_t field2 = 0;
  int32_t field3 = 0;
  int32_t field4 = -1;

  void resetDefaults();
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

// The presenter's broadcast. Fields the plug-in does not use are still read with
// their kinds, so a wrong kind anywhere fails the reply as a whole.
struct LivingDetail {
  int64_t presenterUid = 0;
  int32_t field1 = 0;
  std::string text2;
  int32_t field3 = 0;
  int32_t field4 = 0;
  std::vector<StreamInfo> streamInfoList;
  std::vector<std::string> list6;
  int64_t liveId = 0;
  int32_t field8 = 0;
  int32_t field9 = 0;
  int32_t field10 = 0;
  int64_t field11 = 0;
  std::string text12;
  int64_t field13 = 0;
  int64_t field14 = 0;
  int32_t field15 = 0;
  int32_t field16 = 0;
  std::vector<LivingDetailEntry> list17;
  std::string text18;
  int64_t field19 = 0;
  std::string text20;
  int32_t field21 = 0;
  std::string text22;
  std::string text23;
  int32_t startTime = 0;
  int64_t field25 = 0;
  int64_t field26 = 0;
  std::string text27;
  int32_t field28 = 0;
  int32_t field29 = 0;
  std::map<std::string, std::string> map30;
  int32_t field31 = 0;
  int32_t field32 = 0;
  int32_t field33 = 0;
  int32_t field34 = 0;
  int64_t field35 = 0;
  int32_t field36 = 0;
  int32_t field37 = 0;

  void resetDefaults();
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

struct LivingExtraInfo {
  int64_t field0 = 0;
  int32_t field1 = 0;
  int32_t field2 = 0;
  int32_t field3 = 0;
  int64_t field4 = 0;
  std::string text5;

  void resetDefaults();
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

struct GetLivingInfoRsp {
  static std::string className() { return "ZELK.GetLivingInfoRsp"; }

  int32_t isLiving = 0;
  LivingDetail detail;
  LivingExtraInfo extra;
  int32_t field3 = 0;
  std::string text4;

  void resetDefaults();
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

}  // namespace ZELK
