// Messages of the real-time playback call (kGetAnchorTransRecordHls of catalogue.h).
// Unlike the other video requests this one has no head struct.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/jce_fields.h"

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

  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit(0, "field0", self.field0);
    visit(1, "uid", self.uid);
    visit(2, "field2", self.field2);
    visit(3, "startTime", self.startTime);
    visit(4, "endTime", self.endTime);
    visit(5, "field5", self.field5);
    visit(6, "text6", self.text6);
    visit(7, "text7", self.text7);
  }

  void resetDefaults() { *this = AnchorTransRecordHlsReq(); }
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

  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit(0, "replayUrl", self.replayUrl);
    visit(1, "startTime", self.startTime);
    visit(2, "endTime", self.endTime);
    visit(3, "text3", self.text3);
    visit(4, "height", self.height);
    visit(5, "width", self.width);
    visit(6, "text6", self.text6);
    visit(7, "map7", self.map7);
  }

  void resetDefaults() { *this = AnchorTransRecordHlsRsp(); }
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

// The same response read in place: its texts are views into the bytes it was read from,
// valid only as long as those are. The reply handler reads the reply this way and builds
// the record before the reply is released, so the address, which may be as long as a
// string can be, is copied once, into the record, and never held twice by the decode.
struct AnchorTransRecordHlsRspView {
  static std::string className() { return AnchorTransRecordHlsRsp::className(); }

  std::string_view replayUrl;
  int32_t startTime = 0;
  int32_t endTime = 0;
  std::string_view text3;
  int32_t height = 0;
  int32_t width = 0;
  std::string_view text6;
  std::map<std::string_view, std::string_view> map7;

  // The fields of AnchorTransRecordHlsRsp, listed there once.
  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    AnchorTransRecordHlsRsp::visitFields(self, visit);
  }

  void resetDefaults() { *this = AnchorTransRecordHlsRspView(); }
  void readFrom(taf::JceReader& reader);
};

}  // namespace ZELKVIDEO
