// Messages of the heat-curve and highlight calls (kGetLiveBarrageThermodynamic and
// kGetHighlightReplay of catalogue.h).
// Every field is optional when read: an absent tag keeps the field's default.
//
// The highlight response and its items exist twice, with one field list: with owning
// texts (HighlightReplayRsp, HighlightReplayItem: Text = std::string) and read in place
// (HighlightReplayRspView, HighlightReplayItemView: Text = std::string_view), whose texts
// are views into the bytes they were read from, as living_info_messages.h says of its own.
// A reply of a hundred thousand highlights then costs the texts its record keeps, once,
// and not a decoded copy of each besides.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/jce_fields.h"
#include "protocol/user_identity.h"

namespace ZELKVIDEO {

// User identity inside a request head (user_identity.h): the host's record without its
// fifth string. Requests send it at its defaults.
struct VideoUserId : replay::IdentityFields<6> {
  void resetDefaults() { *this = VideoUserId(); }
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

// First field of every video request, echoed inside the response head. Requests
// send an empty label; "default" is only what a reader assumes when the tag is absent.
struct VideoRequestHead {
  VideoUserId user;
  std::string label = "default";

  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit(0, "user", self.user);
    visit(1, "label", self.label);
  }

  void resetDefaults() { *this = VideoRequestHead(); }
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

// First field of every video response. code is the service's own result (0 is
// success, otherwise msg says why), distinct from the envelope's return code.
struct VideoResponseHead {
  VideoRequestHead head;
  int32_t code = 0;
  std::string msg;

  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit(0, "head", self.head);
    visit(1, "code", self.code);
    visit(2, "msg", self.msg);
  }

  void resetDefaults() { *this = VideoResponseHead(); }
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

  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit(0, "head", self.head);
    visit(1, "uid", self.uid);
    visit(2, "startTime", self.startTime);
    visit(3, "endTime", self.endTime);
    visit(4, "interval", self.interval);
  }

  void resetDefaults() { *this = LiveBarrageThermodynamicReq(); }
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

// One bucket of the heat curve; from and to are offsets from the window start.
struct BarrageThermodynamicItem {
  int64_t from = 0;
  int64_t to = 0;
  int64_t count = 0;

  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit(0, "from", self.from);
    visit(1, "to", self.to);
    visit(2, "count", self.count);
  }

  void resetDefaults() { *this = BarrageThermodynamicItem(); }
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

struct LiveBarrageThermodynamicRsp {
  static std::string className() { return "zelkproto.ZELKVIDEO.LiveBarrageThermodynamicRsp"; }

  VideoResponseHead head;
  int64_t field1 = 0;
  std::vector<BarrageThermodynamicItem> items;

  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit(0, "head", self.head);
    visit(1, "field1", self.field1);
    visit(2, "items", self.items);
  }

  void resetDefaults() { *this = LiveBarrageThermodynamicRsp(); }
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

struct HighlightReplayReq {
  static std::string className() { return "zelkproto.ZELKVIDEO.HighlightReplayReq"; }

  VideoRequestHead head;
  int64_t uid = 0;
  int32_t field2 = 0;

  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit(0, "head", self.head);
    visit(1, "uid", self.uid);
    visit(2, "field2", self.field2);
  }

  void resetDefaults() { *this = HighlightReplayReq(); }
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

// One highlight moment; duration is text on the wire and stays text.
template <class Text>
struct BasicHighlightReplayItem {
  int32_t type = 0;
  int64_t vid = 0;
  Text vurl;
  Text title;
  Text cover;
  Text duration;
  int32_t width = 0;
  int32_t height = 0;
  int64_t eventTime = 0;
  Text eventName;
  Text heroName;
  int32_t markUserCount = 0;

  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit(0, "type", self.type);
    visit(1, "vid", self.vid);
    visit(2, "vurl", self.vurl);
    visit(3, "title", self.title);
    visit(4, "cover", self.cover);
    visit(5, "duration", self.duration);
    visit(6, "width", self.width);
    visit(7, "height", self.height);
    visit(8, "eventTime", self.eventTime);
    visit(9, "eventName", self.eventName);
    visit(10, "heroName", self.heroName);
    visit(11, "markUserCount", self.markUserCount);
  }

  void resetDefaults() { *this = BasicHighlightReplayItem(); }
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};
using HighlightReplayItem = BasicHighlightReplayItem<std::string>;
using HighlightReplayItemView = BasicHighlightReplayItem<std::string_view>;

template <class Text>
struct BasicHighlightReplayRsp {
  static std::string className() { return "zelkproto.ZELKVIDEO.HighlightReplayRsp"; }

  VideoResponseHead head;
  int64_t anchorUid = 0;
  Text anchorNick;
  int64_t liveId = 0;
  std::vector<BasicHighlightReplayItem<Text>> items;

  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit(0, "head", self.head);
    visit(1, "anchorUid", self.anchorUid);
    visit(2, "anchorNick", self.anchorNick);
    visit(3, "liveId", self.liveId);
    visit(4, "items", self.items);
  }

  void resetDefaults() { *this = BasicHighlightReplayRsp(); }
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};
using HighlightReplayRsp = BasicHighlightReplayRsp<std::string>;
using HighlightReplayRspView = BasicHighlightReplayRsp<std::string_view>;

}  // namespace ZELKVIDEO
