// Messages of the living-info call (kGetLivingInfo of catalogue.h).
// Every field is optional when read: an absent tag keeps the field's default.
//
// The response and its parts exist twice, with one field list: with owning texts
// (GetLivingInfoRsp, StreamInfo, ...: Text = std::string) and read in place
// (GetLivingInfoRspView, StreamInfoView, ...: Text = std::string_view), whose texts are
// views into the bytes they were read from and valid only as long as those are. The
// reply handler reads the reply in place and builds its record before the reply is
// released, so no text of a reply is copied that the record does not keep; the views
// are only read, never written.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/jce_fields.h"
#include "protocol/user_identity.h"

namespace ZELK {

// Caller identity: a copy of the host's user-identity record (user_identity.h).
struct UserId : replay::IdentityFields<7> {
  // Assigns a whole fresh object, so the fields of the base return to their defaults together with
  // the rest.
  void resetDefaults() { *this = UserId(); }
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

// Request of the call. Its tags run from 0 to 7, so every head is a single byte. A presenterUid of
// 300, for example, is written as 0x31 0x01 0x2C: tag 3 with type Short, then the value in
// big-endian order.
struct GetLivingInfoReq {
  static std::string className() { return "ZELK.GetLivingInfoReq"; }

  // Nested struct at tag 0: its fields stand between the bytes 0x0A (StructBegin, tag 0) and 0x0B
  // (StructEnd).
  UserId userId;
  int64_t field1 = 0;
  int64_t field2 = 0;
  int64_t presenterUid = 0;
  std::string text4;
  std::string text5;
  int64_t field6 = 0;
  int32_t field7 = 0;

  // One field list serves both directions: Self is deduced as const from writeTo and as mutable
  // from readFrom. Keep the tags ascending, because a reader looking for a tag skips the lower
  // ones and cannot go back to them. A new field therefore belongs at the end, with a higher tag.
  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit(0, "userId", self.userId);
    visit(1, "field1", self.field1);
    visit(2, "field2", self.field2);
    visit(3, "presenterUid", self.presenterUid);
    visit(4, "text4", self.text4);
    visit(5, "text5", self.text5);
    visit(6, "field6", self.field6);
    visit(7, "field7", self.field7);
  }

  void resetDefaults() { *this = GetLivingInfoReq(); }
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

// One stream line of a broadcast.
template <class Text>
struct BasicStreamInfo {
  // In the view variant a text points into the middle of the message and has no terminating zero,
  // so use it with its size and never as a C string. A text whose tag is absent stays empty.
  Text cdnType;
  // The declared width is the widest integer the reader accepts for the tag. Widening a field to
  // int64_t still reads older data, while narrowing one refuses values that used to be accepted.
  int32_t field1 = 0;
  int64_t field2 = 0;
  int64_t field3 = 0;
  int64_t field4 = 0;
  Text streamName;
  Text urlBase;
  Text urlSuffix;
  Text urlQuery;
  Text text9;
  Text text10;
  Text text11;
  int32_t field12 = 0;
  int32_t field13 = 0;
  int32_t priority = 0;
  int32_t field15 = 0;
  int32_t field16 = 0;
  // Even in the view variant the vector itself is owned; only the texts in it point into the
  // message.
  std::vector<Text> list17;
  int32_t field18 = 0;
  Text text19;
  Text text20;
  Text text21;
  int64_t field22 = 0;
  int32_t field23 = 0;
  std::vector<Text> list24;
  // In the view variant the keys are views as well, and a lookup compares their characters. Even
  // searching the map therefore needs the message bytes to be still alive.
  std::map<Text, Text> map25;

  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit(0, "cdnType", self.cdnType);
    visit(1, "field1", self.field1);
    visit(2, "field2", self.field2);
    visit(3, "field3", self.field3);
    visit(4, "field4", self.field4);
    visit(5, "streamName", self.streamName);
    visit(6, "urlBase", self.urlBase);
    visit(7, "urlSuffix", self.urlSuffix);
    visit(8, "urlQuery", self.urlQuery);
    visit(9, "text9", self.text9);
    visit(10, "text10", self.text10);
    visit(11, "text11", self.text11);
    visit(12, "field12", self.field12);
    visit(13, "field13", self.field13);
    visit(14, "priority", self.priority);
    // From tag 15 on the tag no longer fits the high nibble and the head takes two bytes. The
    // value 5 is 0xE0 0x05 at tag 14, but 0xF0 0x0F 0x05 here.
    visit(15, "field15", self.field15);
    visit(16, "field16", self.field16);
    visit(17, "list17", self.list17);
    visit(18, "field18", self.field18);
    visit(19, "text19", self.text19);
    visit(20, "text20", self.text20);
    visit(21, "text21", self.text21);
    visit(22, "field22", self.field22);
    visit(23, "field23", self.field23);
    visit(24, "list24", self.list24);
    visit(25, "map25", self.map25);
  }

  // The class name without arguments means the same Text variant, so a view object is reset to a
  // view object.
  void resetDefaults() { *this = BasicStreamInfo(); }
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};
using StreamInfo = BasicStreamInfo<std::string>;
using StreamInfoView = BasicStreamInfo<std::string_view>;

// Element of list17 in BasicLivingDetail. The text field keeps its lists off the path
// JceFieldCursor has for structs made of integers alone.
template <class Text>
struct BasicLivingDetailEntry {
  Text text0;
  int32_t field1 = 0;
  int32_t field2 = 0;
  int32_t field3 = 0;
  // The one number here whose default is not 0: an absent tag reads as -1 and can be told from a 0
  // that was sent. A written -1 takes two bytes, 0x40 0xFF.
  int32_t field4 = -1;

  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit(0, "text0", self.text0);
    visit(1, "field1", self.field1);
    visit(2, "field2", self.field2);
    visit(3, "field3", self.field3);
    visit(4, "field4", self.field4);
  }

  void resetDefaults() { *this = BasicLivingDetailEntry(); }
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};
using LivingDetailEntry = BasicLivingDetailEntry<std::string>;
using LivingDetailEntryView = BasicLivingDetailEntry<std::string_view>;

// The presenter's broadcast. Fields the plug-in does not use are still read with
// their kinds, so a wrong kind anywhere fails the reply as a whole.
template <class Text>
struct BasicLivingDetail {
  int64_t presenterUid = 0;
  int32_t field1 = 0;
  Text text2;
  int32_t field3 = 0;
  int32_t field4 = 0;
  // Each element is a whole struct with tag 0 inside the list. An empty list is written as 0x59
  // 0x0C: the List head with tag 5, then a count of 0 as ZeroTag.
  std::vector<BasicStreamInfo<Text>> streamInfoList;
  std::vector<Text> list6;
  int64_t liveId = 0;
  int32_t field8 = 0;
  int32_t field9 = 0;
  int32_t field10 = 0;
  int64_t field11 = 0;
  Text text12;
  int64_t field13 = 0;
  int64_t field14 = 0;
  int32_t field15 = 0;
  int32_t field16 = 0;
  std::vector<BasicLivingDetailEntry<Text>> list17;
  Text text18;
  int64_t field19 = 0;
  Text text20;
  int32_t field21 = 0;
  Text text22;
  Text text23;
  int32_t startTime = 0;
  int64_t field25 = 0;
  int64_t field26 = 0;
  Text text27;
  int32_t field28 = 0;
  int32_t field29 = 0;
  // Written in ascending key order, as std::map iterates. An empty map is 0xF8 0x1E 0x0C: the
  // two-byte head for tag 30, then the count 0.
  std::map<Text, Text> map30;
  int32_t field31 = 0;
  int32_t field32 = 0;
  int32_t field33 = 0;
  int32_t field34 = 0;
  int64_t field35 = 0;
  int32_t field36 = 0;
  int32_t field37 = 0;

  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    // The numbers are the wire contract and the names are not: renaming a member leaves the bytes
    // as they are, while changing its tag or type breaks the exchange with the peer.
    visit(0, "presenterUid", self.presenterUid);
    visit(1, "field1", self.field1);
    visit(2, "text2", self.text2);
    visit(3, "field3", self.field3);
    visit(4, "field4", self.field4);
    visit(5, "streamInfoList", self.streamInfoList);
    visit(6, "list6", self.list6);
    visit(7, "liveId", self.liveId);
    visit(8, "field8", self.field8);
    visit(9, "field9", self.field9);
    visit(10, "field10", self.field10);
    visit(11, "field11", self.field11);
    visit(12, "text12", self.text12);
    visit(13, "field13", self.field13);
    visit(14, "field14", self.field14);
    visit(15, "field15", self.field15);
    visit(16, "field16", self.field16);
    visit(17, "list17", self.list17);
    visit(18, "text18", self.text18);
    visit(19, "field19", self.field19);
    visit(20, "text20", self.text20);
    visit(21, "field21", self.field21);
    visit(22, "text22", self.text22);
    visit(23, "text23", self.text23);
    visit(24, "startTime", self.startTime);
    visit(25, "field25", self.field25);
    visit(26, "field26", self.field26);
    visit(27, "text27", self.text27);
    visit(28, "field28", self.field28);
    visit(29, "field29", self.field29);
    visit(30, "map30", self.map30);
    visit(31, "field31", self.field31);
    visit(32, "field32", self.field32);
    visit(33, "field33", self.field33);
    visit(34, "field34", self.field34);
    visit(35, "field35", self.field35);
    visit(36, "field36", self.field36);
    visit(37, "field37", self.field37);
  }

  void resetDefaults() { *this = BasicLivingDetail(); }
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};
using LivingDetail = BasicLivingDetail<std::string>;
using LivingDetailView = BasicLivingDetail<std::string_view>;

// Nested in the response at tag 2, after the detail.
template <class Text>
struct BasicLivingExtraInfo {
  int64_t field0 = 0;
  int32_t field1 = 0;
  int32_t field2 = 0;
  int32_t field3 = 0;
  int64_t field4 = 0;
  Text text5;

  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit(0, "field0", self.field0);
    visit(1, "field1", self.field1);
    visit(2, "field2", self.field2);
    visit(3, "field3", self.field3);
    visit(4, "field4", self.field4);
    visit(5, "text5", self.text5);
  }

  void resetDefaults() { *this = BasicLivingExtraInfo(); }
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};
using LivingExtraInfo = BasicLivingExtraInfo<std::string>;
using LivingExtraInfoView = BasicLivingExtraInfo<std::string_view>;

// Top level of the reply, a bare field sequence in which detail and extra are nested structs. The
// deepest path runs through detail, its stream list, one stream and that stream's list or map:
// four levels, far below kJceMaxNesting.
template <class Text>
struct BasicGetLivingInfoRsp {
  // Both Text variants return the same name, since they read the same wire message.
  static std::string className() { return "ZELK.GetLivingInfoRsp"; }

  int32_t isLiving = 0;
  // Held by value, so there is no null to test: if the tag is absent, this is a default detail
  // with presenterUid 0 and no streams.
  BasicLivingDetail<Text> detail;
  BasicLivingExtraInfo<Text> extra;
  int32_t field3 = 0;
  Text text4;

  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit(0, "isLiving", self.isLiving);
    visit(1, "detail", self.detail);
    visit(2, "extra", self.extra);
    visit(3, "field3", self.field3);
    visit(4, "text4", self.text4);
  }

  // Resets the nested detail and extra too, including the -1 default rule for entries, as their
  // lists become empty.
  void resetDefaults() { *this = BasicGetLivingInfoRsp(); }
  // Declared for both variants but instantiated for std::string alone.
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};
using GetLivingInfoRsp = BasicGetLivingInfoRsp<std::string>;
using GetLivingInfoRspView = BasicGetLivingInfoRsp<std::string_view>;

}  // namespace ZELK
