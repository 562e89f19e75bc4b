// Messages of the heat-curve and highlight calls (servant "zelkVideoUI").
// Every field is optional when read: an absent tag keeps the field's default.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/jce_reader.h"
#include "protocol/jce_writer.h"

namespace ZELKVIDEO {

// User identity inside a request head; requests send it at its defaults.
struct VideoUserId {
  int64_t uid = 0;
  std::string text1;
  std::string text2;
  std::string text3;
  std::string text4;
  int32_t number = 0;

  void resetDefaults();
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

// First field of every video request, echoed inside the response head. Requests
// send an empty label; "default" is only what a reader assumes when the tag is absent.
struct VideoRequestHead {
  VideoUserId user;
  std::string label = "default";

  void resetDefaults();
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

// First field of every video response. code is the service's own result (0 is
// success, otherwise msg says why), distinct from the envelope's return code.
struct VideoResponseHead {
  VideoRequestHead head;
  int32_t code = 0;
  std::string msg;

  void resetDefaults();
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

struct LiveBarrageThermodynamicReq {
  static std::string className() { return "zelkproto.ZELKVIDEO.LiveBarrageThermodynamicReq"; }

  VideoRequestHead head;
  int64_t uid = 0;
  int64_t startTime = 0;
  int64_t endTime = 0;
  int64_t interval = 0;

  void resetDefaults();
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

// One bucket of the heat curve; from and to are offsets from the window start.
struct BarrageThermodynamicItem {
  int64_t from = 0;
  int64_t to = 0;
  int64_t count = 0;

  void resetDefaults();
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

struct LiveBarrageThermodynamicRsp {
  static std::string className() { return "zelkproto.ZELKVIDEO.LiveBarrageThermodynamicRsp"; }

  VideoResponseHead head;
  int64_t field1 = 0;
  std::vector<BarrageThermodynamicItem> items;

  void resetDefaults();
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

struct HighlightReplayReq {
  static std::string className() { return "zelkproto.ZELKVIDEO.HighlightReplayReq"; }

  VideoRequestHead head;
  int64_t uid = 0;
  int32_t field2 = 0;

  void resetDefaults();
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

// One highlight moment; duration is text on the wire and stays text.
struct HighlightReplayItem {
  int32_t type = 0;
  int64_t vid = 0;
  std::string vurl;
  std::string title;
  std::string cover;
  std::string duration;
  int32_t width = 0;
  int32_t height = 0;
  int64_t eventTime = 0;
  std::string eventName;
  std::string heroName;
  int32_t markUserCount = 0;

  void resetDefaults();
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

struct HighlightReplayRsp {
  static std::string className() { return "zelkproto.ZELKVIDEO.HighlightReplayRsp"; }

  VideoResponseHead head;
  int64_t anchorUid = 0;
  std::string anchorNick;
  int64_t liveId = 0;
  std::vector<HighlightReplayItem> items;

  void resetDefaults();
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

}  // namespace ZELKVIDEO
