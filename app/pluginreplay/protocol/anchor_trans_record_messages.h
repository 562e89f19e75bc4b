// Messages of the real-time playback call (servant "zelkVideoUI", function
// "getAnchorTransRecordHls"). Unlike the other video requests this one has no head struct.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/jce_reader.h"
#include "protocol/jce_writer.h"

namespace ZELKVIDEO {

// Times travel as 32 bits: callers put the low 32 bits of their 64-bit times here.
struct AnchorTransRecordHlsReq {
  static std::string className() { return "zelkproto.ZELKVIDEO.AnchorTransRecordHlsReq"; }

  int32_t field0 = 66;
  int64_t uid = 0;
  int32_t field2 = 0;
  int32_t startTime = 0;
  int32_t endTime = 0;
  int32_t field5 = 0;
  std::string text6;
  std::string text7;

  void resetDefaults();
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

// Tag 4 is the height and tag 5 the width.
struct AnchorTransRecordHlsRsp {
  static std::string className() { return "zelkproto.ZELKVIDEO.AnchorTransRecordHlsRsp"; }

  std::string replayUrl;
  int32_t startTime = 0;
  int32_t endTime = 0;
  std::string text3;
  int32_t height = 0;
  int32_t width = 0;
  std::string text6;
  std::map<std::string, std::string> map7;

  void resetDefaults();
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

}  // namespace ZELKVIDEO
