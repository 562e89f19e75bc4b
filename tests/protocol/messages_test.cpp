/*
 * Checks that the message structs write and read the expected bytes, start from and return to
 * their defaults, reject wrong wire types and skip unknown fields. Body and ReadBody work on the
 * bare field sequence, while ReadAsField wraps it as a struct at tag 0. The first tests pin fields
 * with hand-written hex. The typed suite at the end then sends a sample built by Fill through both
 * reading paths for the types in MessageTypes, and compares messages by encoding them again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/anchor_trans_record_messages.h"
#include "protocol/jce_exception.h"
#include "protocol/jce_reader.h"
#include "protocol/jce_writer.h"
#include "protocol/live_expand_info.h"
#include "protocol/living_info_messages.h"
#include "protocol/video_messages.h"
#include "protocol_test_util.h"

namespace {

using protocol_test::Bytes;
using protocol_test::ExpectThrow;
using protocol_test::Hex;

// Writes the fields without the 0A and 0B that writer.write(value, tag) would put around them, so
// the result can go straight into ReadBody or ReadAsField.
template <class T>
std::string Body(const T& value) {
  taf::JceWriter writer;
  value.writeTo(writer);
  return Hex(writer);
}

// The position check catches a body whose last fields were ignored, which the field values alone
// would not show. T has to own its data: bytes is destroyed on return, so a view type would be
// left pointing at freed memory.
template <class T>
T ReadBody(const std::string& hex) {
  const std::vector<char> bytes = Bytes(hex);
  taf::JceReader reader(bytes.data(), bytes.size());
  T value;
  value.readFrom(reader);
  EXPECT_EQ(reader.position(), bytes.size()) << "not every byte of the body was read";
  return value;
}

// Reads a body wrapped as a struct field, as the envelope delivers it.
template <class T>
void ReadAsField(const std::string& body_hex, T& value) {
  // The value comes from the caller, so it may hold old contents that the read has to replace. The
  // bytes live only until this function returns, so a view filled here must not be looked at
  // afterwards.
  const std::vector<char> bytes = Bytes("0A " + body_hex + " 0B");
  taf::JceReader reader(bytes.data(), bytes.size());
  reader.read(value, 0, true);
}

// A head with nothing set, framed as a struct at tag 0. The inner 0A to 0B is the user: 0C for the
// zero uid, four empty strings at tags 1 to 4 and 5C for the zero number. 16 00 is the cleared
// label at tag 1. Defaults are written out, so none of these bytes may be dropped.
const char* const kRequestHead = "0A 0A 0C 16 00 26 00 36 00 46 00 5C 0B 16 00 0B";

// A fresh head carries the label "default", which would be written at tag 1 and no longer match
// kRequestHead.
ZELKVIDEO::VideoRequestHead SentHead() {
  ZELKVIDEO::VideoRequestHead head;
  head.label.clear();
  return head;
}

TEST(Messages, RequestsWriteTheirExactBytesAndReadBack) {
  ZELK::GetLivingInfoReq living;
  living.userId.uid = 1000;
  living.presenterUid = 1000;

  // These values pick the forms seen in the expected bytes: 985 is 03 D9 and 2015 is 07 DF, two
  // bytes each, while 30 fits one byte as 40 1E at tag 4.
  ZELKVIDEO::LiveBarrageThermodynamicReq heat;
  heat.head = SentHead();
  heat.uid = 1000;
  heat.startTime = 985;
  heat.endTime = 2015;
  heat.interval = 30;

  ZELKVIDEO::HighlightReplayReq highlight;
  highlight.head = SentHead();
  highlight.uid = 1000;

  ZELKVIDEO::AnchorTransRecordHlsReq playback;
  playback.uid = 1000;
  playback.startTime = 100;
  playback.endTime = 200;

  const std::string head = kRequestHead;
  struct {
    const char* name;
    std::string written;
    std::string expected;
    std::string reread;  // the expected bytes read back and written again
  } cases[] = {
      {"GetLivingInfoReq", Body(living), "0A 01 03 E8 16 00 26 00 36 00 46 00 5C 66 00 0B 1C 2C 31 03 E8 46 00 56 00 6C 7C",
       Body(ReadBody<ZELK::GetLivingInfoReq>(Body(living)))},
      {"LiveBarrageThermodynamicReq", Body(heat), head + " 11 03 E8 21 03 D9 31 07 DF 40 1E",
       Body(ReadBody<ZELKVIDEO::LiveBarrageThermodynamicReq>(head + " 11 03 E8 21 03 D9 31 07 DF 40 1E"))},
      {"HighlightReplayReq", Body(highlight), head + " 11 03 E8 2C",
       Body(ReadBody<ZELKVIDEO::HighlightReplayReq>(head + " 11 03 E8 2C"))},
      {"AnchorTransRecordHlsReq", Body(playback), "00 42 11 03 E8 2C 30 64 41 00 C8 5C 66 00 76 00",
       Body(ReadBody<ZELKVIDEO::AnchorTransRecordHlsReq>("00 42 11 03 E8 2C 30 64 41 00 C8 5C 66 00 76 00"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written, Hex(c.expected));
    EXPECT_EQ(c.reread, Hex(c.expected));
  }

  // Written as a field instead of through Body, the head gains its own 0A and 0B. That is why the
  // request bodies above can start with kRequestHead directly.
  taf::JceWriter writer;
  writer.write(SentHead(), 0);
  EXPECT_EQ(Hex(writer), Hex(head));

  const auto reread = ReadBody<ZELK::GetLivingInfoReq>(Body(living));
  EXPECT_EQ(reread.userId.uid, 1000);
  EXPECT_EQ(reread.presenterUid, 1000);
  const auto heat_back = ReadBody<ZELKVIDEO::LiveBarrageThermodynamicReq>(Body(heat));
  EXPECT_EQ(heat_back.head.label, "");
  EXPECT_EQ(heat_back.interval, 30);
  const auto playback_back = ReadBody<ZELKVIDEO::AnchorTransRecordHlsReq>(Body(playback));
  // field0 was never set by this test. 66 is its default and appears in the body as 00 42.
  EXPECT_EQ(playback_back.field0, 66);
  EXPECT_EQ(playback_back.endTime, 200);
}

TEST(Messages, PlaybackTimesTravelAsTheirLowThirtyTwoBits) {
  struct {
    uint64_t time;
    const char* start_field;  // as written at tag 3
  } cases[] = {
      {1700000000u, "32 65 53 F1 00"},
      {2147483648u, "32 80 00 00 00"},
      {(1ULL << 32) + 5, "30 05"},
      {0, "3C"},
  };
  for (const auto& c : cases) {
    ZELKVIDEO::AnchorTransRecordHlsReq request;
    // The cast to uint32_t keeps the value modulo 2^32, and the cast to int32_t reuses those bits
    // as a signed number. 2^32 + 5 becomes 5 and is written as 30 05, while 2147483648 becomes
    // negative yet still travels as 80 00 00 00.
    request.startTime = static_cast<int32_t>(static_cast<uint32_t>(c.time));
    request.endTime = static_cast<int32_t>(static_cast<uint32_t>(1700003600u));
    EXPECT_EQ(Body(request), Hex("00 42 1C 2C " + std::string(c.start_field) + " 42 65 53 FF 10 5C 66 00 76 00"));
  }
}

TEST(Messages, DefaultsOfAFreshStructAndAfterReset) {
  EXPECT_EQ(ZELK::LivingDetailEntry().field4, -1);
  EXPECT_EQ(ZELKVIDEO::VideoRequestHead().label, "default");
  EXPECT_EQ(ZELKVIDEO::AnchorTransRecordHlsReq().field0, 66);

  // Changes the fields first, since a reset of an untouched struct would prove nothing. field4 has
  // to come back as -1, so clearing the struct to zeros would not be enough.
  ZELK::LivingDetailEntry entry;
  entry.field4 = 3;
  entry.text0 = "x";
  entry.resetDefaults();
  EXPECT_EQ(entry.field4, -1);
  EXPECT_EQ(entry.text0, "");

  // The changes lie up to two structs deep (head.head.user.uid), so the reset has to reach the
  // nested structs and restore the label to "default" rather than to an empty text.
  ZELKVIDEO::VideoResponseHead head;
  head.head.label = "other";
  head.head.user.uid = 5;
  head.code = 9;
  head.resetDefaults();
  EXPECT_EQ(head.head.label, "default");
  EXPECT_EQ(head.head.user.uid, 0);
  EXPECT_EQ(head.code, 0);

  ZELKVIDEO::AnchorTransRecordHlsReq request;
  request.field0 = 1;
  request.resetDefaults();
  EXPECT_EQ(request.field0, 66);

  // The prefix differs between the namespaces: the ZELK names stand alone, while the ZELKVIDEO
  // names start with "zelkproto.".
  EXPECT_EQ(ZELK::GetLivingInfoReq::className(), "ZELK.GetLivingInfoReq");
  EXPECT_EQ(ZELK::GetLivingInfoRsp::className(), "ZELK.GetLivingInfoRsp");
  EXPECT_EQ(ZELKVIDEO::AnchorTransRecordHlsReq::className(), "zelkproto.ZELKVIDEO.AnchorTransRecordHlsReq");
  EXPECT_EQ(ZELKVIDEO::AnchorTransRecordHlsRsp::className(), "zelkproto.ZELKVIDEO.AnchorTransRecordHlsRsp");
  EXPECT_EQ(ZELKVIDEO::LiveBarrageThermodynamicReq::className(), "zelkproto.ZELKVIDEO.LiveBarrageThermodynamicReq");
  EXPECT_EQ(ZELKVIDEO::LiveBarrageThermodynamicRsp::className(), "zelkproto.ZELKVIDEO.LiveBarrageThermodynamicRsp");
  EXPECT_EQ(ZELKVIDEO::HighlightReplayReq::className(), "zelkproto.ZELKVIDEO.HighlightReplayReq");
  EXPECT_EQ(ZELKVIDEO::HighlightReplayRsp::className(), "zelkproto.ZELKVIDEO.HighlightReplayRsp");
}

TEST(Messages, LivingInfoResponse) {
  {
    // Without tag 1 the broadcast stays at its defaults.
    const auto rsp = ReadBody<ZELK::GetLivingInfoRsp>("00 01 30 07");
    // The body holds just tag 0 (00 01) and tag 3 (30 07), so the fields at the tags in between
    // are optional for the reader.
    EXPECT_EQ(rsp.isLiving, 1);
    EXPECT_EQ(rsp.field3, 7);
    EXPECT_EQ(rsp.detail.presenterUid, 0);
    EXPECT_EQ(rsp.detail.liveId, 0);
    EXPECT_EQ(rsp.detail.startTime, 0);
    EXPECT_TRUE(rsp.detail.streamInfoList.empty());
  }
  {
    // The used fields, among them two-byte heads from tag 15 on, and an entry without tag 4.
    const std::string stream = "0A 06 04 5A 45 4C 4B 56 01 6E 66 01 75 76 03 66 6C 76 86 01 71 E1 01 2C F9 18 00 01 06 01 7A 0B";
    // 1A opens the detail at tag 1. Inside, 59 00 01 is a list at tag 5 with one stream, 73 is
    // liveId as an Int64 at tag 7, F9 11 is the list at tag 17 and F2 18 is startTime at tag 24.
    // The last 0B closes the detail before 2A opens the extra struct.
    const std::string detail = "1A 01 03 E8 59 00 01 " + stream +
                               " 73 00 00 00 02 00 00 00 01 F9 11 00 01 0A 06 01 65 0B F2 18 5F 5E 10 00 0B";
    const auto rsp = ReadBody<ZELK::GetLivingInfoRsp>("00 01 " + detail + " 2A 56 01 78 0B");
    EXPECT_EQ(rsp.detail.presenterUid, 1000);
    EXPECT_EQ(rsp.detail.liveId, 0x200000001LL);
    EXPECT_EQ(rsp.detail.startTime, 1600000000);
    ASSERT_EQ(rsp.detail.streamInfoList.size(), 1u);
    const ZELK::StreamInfo& line = rsp.detail.streamInfoList[0];
    EXPECT_EQ(line.cdnType, "ZELK");
    EXPECT_EQ(line.streamName, "n");
    EXPECT_EQ(line.urlBase, "u");
    EXPECT_EQ(line.urlSuffix, "flv");
    EXPECT_EQ(line.urlQuery, "q");
    EXPECT_EQ(line.priority, 300);
    EXPECT_EQ(line.list24, std::vector<std::string>{"z"});
    ASSERT_EQ(rsp.detail.list17.size(), 1u);
    EXPECT_EQ(rsp.detail.list17[0].text0, "e");
    // The element has just its text, so field4 must come from the defaults of a new entry and not
    // from zeroed memory.
    EXPECT_EQ(rsp.detail.list17[0].field4, -1);
    EXPECT_EQ(rsp.extra.text5, "x");
  }

  // Wire types are checked against the declared field even where the value would fit: priority
  // sent as an Int64 holding 1 is refused. The zero form, type 12, stands for a number and is not
  // taken as an empty struct. The message names the expected kind, the innermost tag and the type
  // found.
  struct {
    const char* body;  // of GetLivingInfoRsp
    const char* text;
  } mismatches[] = {
      // priority (tag 14) as Int64
      {"1A 59 00 01 0A E3 00 00 00 00 00 00 00 01 0B 0B", "read 'Int32' type mismatch, tag: 14, get type: 3."},
      // text12, unused, as Int32
      {"1A C2 00 00 00 01 0B", "read 'string' type mismatch, tag: 12, get type: 2."},
      // a stream list element that is not a struct
      {"1A 59 00 01 0C 0B", "read 'struct' type mismatch, tag: 0, get type: 12."},
      {"1C", "read 'struct' type mismatch, tag: 1, get type: 12."},
      {"26 00", "read 'struct' type mismatch, tag: 2, get type: 6."},
      {"1A 56 00 0B", "read 'vector' type mismatch, tag: 5, get type: 6."},
      {"1A F9 1E 0C 0B", "read 'map' type mismatch, tag: 30, get type: 9."},
  };
  for (const auto& c : mismatches) {
    SCOPED_TRACE(c.body);
    // A new struct for each row keeps what a failed read has already stored out of the next one.
    ZELK::GetLivingInfoRsp rsp;
    ExpectThrow<taf::JceDecodeMismatch>([&] { ReadAsField(c.body, rsp); }, c.text);
  }
}

TEST(Messages, VideoResponses) {
  {
    // A response head without tags 0 and 1: the echoed head reads label "default", code 0.
    ZELKVIDEO::LiveBarrageThermodynamicRsp rsp;
    // The head ends at the first 0B. 11 01 00 is 256 at tag 1, and 29 00 02 announces two items:
    // the first holds 1, 2 and 3, the second sends its three zeros as 0C 1C 2C.
    ReadAsField("0A 26 02 6F 6B 0B 11 01 00 29 00 02 0A 00 01 10 02 20 03 0B 0A 0C 1C 2C 0B", rsp);
    EXPECT_EQ(rsp.head.head.label, "default");
    EXPECT_EQ(rsp.head.code, 0);
    EXPECT_EQ(rsp.head.msg, "ok");
    EXPECT_EQ(rsp.field1, 256);
    ASSERT_EQ(rsp.items.size(), 2u);
    EXPECT_EQ(rsp.items[0].from, 1);
    EXPECT_EQ(rsp.items[0].to, 2);
    EXPECT_EQ(rsp.items[0].count, 3);
    EXPECT_EQ(rsp.items[1].count, 0);
  }
  {
    ZELKVIDEO::HighlightReplayRsp rsp;
    // Some numbers arrive wider than they need to be, such as code 5 as 11 00 05 and vid 99 as 11
    // 00 63. The reader must take them although the writer would use one byte. The item also skips
    // tags 2 to 4, which leaves those texts at their defaults.
    ReadAsField(
        "0A 0A 16 01 6C 0B 11 00 05 26 01 6D 0B 11 03 E8 26 02 E5 A5 30 07 49 00 01 "
        "0A 00 03 11 00 63 56 02 31 35 61 01 E0 71 01 68 80 6F 96 01 6B A6 01 68 B0 04 0B",
        rsp);
    EXPECT_EQ(rsp.head.head.label, "l");
    EXPECT_EQ(rsp.head.code, 5);
    EXPECT_EQ(rsp.head.msg, "m");
    EXPECT_EQ(rsp.anchorUid, 1000);
    // E5 A5 is a UTF-8 character cut short. Strings are carried as raw bytes, so it must come
    // through unchanged rather than be refused or repaired.
    EXPECT_EQ(rsp.anchorNick, "\xE5\xA5");
    EXPECT_EQ(rsp.liveId, 7);
    ASSERT_EQ(rsp.items.size(), 1u);
    const ZELKVIDEO::HighlightReplayItem& item = rsp.items[0];
    EXPECT_EQ(item.type, 3);
    EXPECT_EQ(item.vid, 99);
    EXPECT_EQ(item.duration, "15");
    EXPECT_EQ(item.width, 480);
    EXPECT_EQ(item.height, 360);
    EXPECT_EQ(item.eventTime, 111);
    EXPECT_EQ(item.eventName, "k");
    EXPECT_EQ(item.heroName, "h");
    EXPECT_EQ(item.markUserCount, 4);
  }
  {
    ZELKVIDEO::AnchorTransRecordHlsRsp rsp;
    // 10 FF is a single signed byte and has to widen to -1, not 255. The height at tag 4 comes
    // before the width at tag 5, so 02 D0 is 720 and 05 00 is 1280.
    ReadAsField("06 01 75 10 FF 20 05 41 02 D0 51 05 00 78 00 01 06 01 61 16 00", rsp);
    EXPECT_EQ(rsp.replayUrl, "u");
    EXPECT_EQ(rsp.startTime, -1);
    EXPECT_EQ(rsp.endTime, 5);
    EXPECT_EQ(rsp.height, 720);
    EXPECT_EQ(rsp.width, 1280);
    EXPECT_EQ(rsp.map7.at("a"), "");
  }
  ZELKVIDEO::LiveBarrageThermodynamicRsp heat;
  ExpectThrow<taf::JceDecodeMismatch>([&] { ReadAsField("29 00 01 00 05", heat); },
                                      "read 'struct' type mismatch, tag: 0, get type: 0.");
  ZELKVIDEO::HighlightReplayRsp highlight;
  ExpectThrow<taf::JceDecodeMismatch>([&] { ReadAsField("49 00 01 06 00", highlight); },
                                      "read 'struct' type mismatch, tag: 0, get type: 6.");
  // The wrong type sits inside the nested head, so the error reports tag 1 of the inner field and
  // not tag 0 of the struct around it.
  ExpectThrow<taf::JceDecodeMismatch>([&] { ReadAsField("0A 13 00 00 00 01 00 00 00 00 0B", highlight); },
                                      "read 'Int32' type mismatch, tag: 1, get type: 3.");
}

// The playback response read in place holds the same values as the owning one, its texts
// pointing into the bytes it was read from; a missing required field or a wrong type
// fails it the same way.
TEST(Messages, PlaybackResponseViewReadsInPlace) {
  ZELKVIDEO::AnchorTransRecordHlsRsp sent;
  sent.replayUrl = std::string(300, 'u');  // a String4
  sent.startTime = -1;
  sent.endTime = 5;
  sent.text3 = "t3";
  sent.height = 720;
  sent.width = 1280;
  sent.text6 = "t6";
  sent.map7 = {{"a", ""}, {"b", "x"}};
  taf::JceWriter writer;
  writer.write(sent, 0);
  // The view's texts will point into this vector, so it must outlive the view's use and must not
  // be resized while the texts are read.
  const std::vector<char> bytes(writer.data(), writer.data() + writer.size());

  taf::JceReader reader(bytes.data(), bytes.size());
  ZELKVIDEO::AnchorTransRecordHlsRspView view;
  // Old contents make sure the read replaces what the view already held.
  view.text3 = "stale";
  ASSERT_EQ(reader.read(view, 0, true), 1);
  EXPECT_EQ(view.replayUrl, sent.replayUrl);
  // Both ends of the text must lie within bytes. A copy made by the reader would have equal
  // contents but an address elsewhere.
  EXPECT_GE(view.replayUrl.data(), bytes.data());
  EXPECT_LE(view.replayUrl.data() + view.replayUrl.size(), bytes.data() + bytes.size());
  EXPECT_EQ(view.startTime, -1);
  EXPECT_EQ(view.endTime, 5);
  EXPECT_EQ(view.text3, "t3");
  EXPECT_EQ(view.height, 720);
  EXPECT_EQ(view.width, 1280);
  EXPECT_EQ(view.text6, "t6");
  ASSERT_EQ(view.map7.size(), 2u);
  EXPECT_EQ(view.map7.at("b"), "x");
  EXPECT_EQ(ZELKVIDEO::AnchorTransRecordHlsRspView::className(), ZELKVIDEO::AnchorTransRecordHlsRsp::className());

  // Absent fields keep the defaults of a fresh read, whatever the view held before.
  taf::JceReader empty_reader("\x0A\x0B", 2);
  // The struct itself is present, though it has no fields, so the read still returns 1.
  ASSERT_EQ(empty_reader.read(view, 0, true), 1);
  EXPECT_TRUE(view.replayUrl.empty());
  EXPECT_TRUE(view.map7.empty());
  EXPECT_EQ(view.width, 0);

  // Checks just the exception: the bytes behind this view are gone once ReadAsField has been left.
  ZELKVIDEO::AnchorTransRecordHlsRspView wrong;
  ExpectThrow<taf::JceDecodeMismatch>([&] { ReadAsField("02 00 00 00 01", wrong); },
                                      "read 'string' type mismatch, tag: 0, get type: 2.");
}

TEST(Messages, LiveExpandInfoIsABareFieldSequence) {
  // 160 and 220 exceed the signed byte limit of 127, so they travel in two bytes as 11 00 A0 and
  // 11 00 DC.
  const auto info = ReadBody<ZELK::LiveExpandInfo>("09 00 02 0A 00 01 11 00 A0 0B 0A 00 02 11 00 DC 0B");
  ASSERT_EQ(info.barrageSoaringList.size(), 2u);
  EXPECT_EQ(info.barrageSoaringList[0].type, 1);
  EXPECT_EQ(info.barrageSoaringList[0].timeStamp, 160);
  EXPECT_EQ(info.barrageSoaringList[1].type, 2);
  EXPECT_EQ(info.barrageSoaringList[1].timeStamp, 220);
  EXPECT_EQ(Body(info), "09 00 02 0A 00 01 11 00 A0 0B 0A 00 02 11 00 DC 0B");

  EXPECT_TRUE(ReadBody<ZELK::LiveExpandInfo>("").barrageSoaringList.empty());
  // 09 0C is a list whose count is written in the zero form, and it has to read as an empty list.
  EXPECT_TRUE(ReadBody<ZELK::LiveExpandInfo>("09 0C").barrageSoaringList.empty());

  // The count is a signed integer, so FF means -1 and not 255. It has to be refused before it is
  // used as a length.
  const std::vector<char> bytes = Bytes("09 00 FF");
  taf::JceReader reader(bytes.data(), bytes.size());
  ZELK::LiveExpandInfo negative;
  ExpectThrow<taf::JceDecodeInvalidValue>([&] { negative.readFrom(reader); },
                                          "invalid size, tag: 0, type: 9, size: -1");
}

// A sample of each struct with no field at its default, so a field that is written but
// not read (or read at the wrong tag or kind) shows up in the round trip.
void Fill(ZELK::UserId& v) {
  v.uid = -2;
  v.text1 = "a";
  v.text2 = "b";
  v.text3 = "c";
  v.text4 = "d";
  v.number = 70000;
  v.text6 = std::string(300, 'f');
}
void Fill(ZELK::GetLivingInfoReq& v) {
  Fill(v.userId);
  v.field1 = 1;
  // 2^40 does not fit in 32 bits, so this field travels as an Int64.
  v.field2 = 1LL << 40;
  v.presenterUid = 3;
  v.text4 = "4";
  v.text5 = "5";
  v.field6 = -6;
  v.field7 = 7;
}
void Fill(ZELK::StreamInfo& v) {
  // One counter runs through the three loops, so no two of these fields share a value and a swap
  // of two tags shows up. The int32_t fields get 1000 to 8000, the int64_t fields 9 to 12 times
  // 10^11, beyond 32 bits, and the texts "s13" to "s23".
  int n = 1;
  for (int32_t* p : {&v.field1, &v.field12, &v.field13, &v.priority, &v.field15, &v.field16, &v.field18, &v.field23}) {
    *p = n++ * 1000;
  }
  for (int64_t* p : {&v.field2, &v.field3, &v.field4, &v.field22}) *p = (n++) * 100000000000LL;
  for (std::string* p : {&v.cdnType, &v.streamName, &v.urlBase, &v.urlSuffix, &v.urlQuery, &v.text9, &v.text10,
                         &v.text11, &v.text19, &v.text20, &v.text21}) {
    *p = "s" + std::to_string(n++);
  }
  v.list17 = {"x", "y"};
  v.list24 = {""};
  v.map25 = {{"k", "v"}};
}
void Fill(ZELK::LivingDetailEntry& v) {
  v.text0 = "t";
  v.field1 = 1;
  v.field2 = 2;
  v.field3 = 3;
  v.field4 = 4;
}
void Fill(ZELK::LivingDetail& v) {
  int n = 1;
  for (int32_t* p : {&v.field1, &v.field3, &v.field4, &v.field8, &v.field9, &v.field10, &v.field15, &v.field16,
                     &v.field21, &v.startTime, &v.field28, &v.field29, &v.field31, &v.field32, &v.field33,
                     &v.field34, &v.field36, &v.field37}) {
    *p = n++;
  }
  // The counter goes on from 19 with the sign turned, so these fields run from -19 to -27 and also
  // test that a negative value stays negative when widened to 64 bits.
  for (int64_t* p : {&v.presenterUid, &v.liveId, &v.field11, &v.field13, &v.field14, &v.field19, &v.field25,
                     &v.field26, &v.field35}) {
    *p = -(n++);
  }
  for (std::string* p : {&v.text2, &v.text12, &v.text18, &v.text20, &v.text22, &v.text23, &v.text27}) {
    *p = std::to_string(n++);
  }
  // Only the first stream is filled. The second keeps its defaults, so the list mixes both kinds
  // and must keep their order.
  v.streamInfoList.resize(2);
  Fill(v.streamInfoList[0]);
  v.list6 = {"six"};
  v.list17.resize(1);
  Fill(v.list17[0]);
  v.map30 = {{"a", "1"}, {"b", "2"}};
}
void Fill(ZELK::LivingExtraInfo& v) {
  v.field0 = 1;
  v.field1 = 2;
  v.field2 = 3;
  v.field3 = 4;
  v.field4 = 5;
  v.text5 = "6";
}
void Fill(ZELK::GetLivingInfoRsp& v) {
  v.isLiving = 1;
  Fill(v.detail);
  Fill(v.extra);
  v.field3 = 3;
  v.text4 = "4";
}
void Fill(ZELKVIDEO::VideoUserId& v) {
  v.uid = 1;
  v.text1 = "1";
  v.text2 = "2";
  v.text3 = "3";
  v.text4 = "4";
  v.number = 5;
}
void Fill(ZELKVIDEO::VideoRequestHead& v) {
  Fill(v.user);
  v.label = "l";
}
void Fill(ZELKVIDEO::VideoResponseHead& v) {
  Fill(v.head);
  v.code = -3;
  v.msg = "m";
}
void Fill(ZELKVIDEO::LiveBarrageThermodynamicReq& v) {
  Fill(v.head);
  v.uid = 1;
  v.startTime = 2;
  v.endTime = 3;
  v.interval = 4;
}
void Fill(ZELKVIDEO::BarrageThermodynamicItem& v) {
  v.from = 1;
  v.to = 2;
  v.count = 3;
}
void Fill(ZELKVIDEO::LiveBarrageThermodynamicRsp& v) {
  Fill(v.head);
  v.field1 = 9;
  // The filled item stands between two default ones, so a lost or moved element changes the bytes.
  v.items.resize(3);
  Fill(v.items[1]);
}
void Fill(ZELKVIDEO::HighlightReplayReq& v) {
  Fill(v.head);
  v.uid = 1;
  v.field2 = 2;
}
void Fill(ZELKVIDEO::HighlightReplayItem& v) {
  v.type = 1;
  v.vid = 2;
  v.vurl = "3";
  v.title = "4";
  v.cover = "5";
  v.duration = "6";
  v.width = 7;
  v.height = 8;
  v.eventTime = 9;
  v.eventName = "10";
  v.heroName = "11";
  v.markUserCount = 12;
}
void Fill(ZELKVIDEO::HighlightReplayRsp& v) {
  Fill(v.head);
  v.anchorUid = 1;
  v.anchorNick = "2";
  v.liveId = 3;
  v.items.resize(2);
  Fill(v.items[0]);
}
void Fill(ZELKVIDEO::AnchorTransRecordHlsReq& v) {
  // Must differ from 66, the default of this field.
  v.field0 = 1;
  v.uid = 2;
  v.field2 = 3;
  v.startTime = 4;
  v.endTime = 5;
  v.field5 = 6;
  v.text6 = "7";
  v.text7 = "8";
}
void Fill(ZELKVIDEO::AnchorTransRecordHlsRsp& v) {
  v.replayUrl = "1";
  v.startTime = 2;
  v.endTime = 3;
  v.text3 = "4";
  v.height = 5;
  v.width = 6;
  v.text6 = "7";
  v.map7 = {{"8", "9"}};
}
void Fill(ZELK::BarrageSoaringItem& v) {
  v.type = 1;
  v.timeStamp = 2;
}
void Fill(ZELK::LiveExpandInfo& v) {
  v.barrageSoaringList.resize(2);
  Fill(v.barrageSoaringList[0]);
}

// The fixture holds no state. A new message type needs a Fill overload above and an entry in
// MessageTypes. A type that points into its input cannot join the list, because ReadBody frees the
// bytes before the result is used.
template <class T>
class EveryMessage : public ::testing::Test {};

// Names the typed cases by position (gtest's default generator trips -Wpedantic).
struct ByIndex {
  template <class T>
  static std::string GetName(int index) {
    return std::to_string(index);
  }
};

using MessageTypes =
    ::testing::Types<ZELK::UserId, ZELK::GetLivingInfoReq, ZELK::StreamInfo, ZELK::LivingDetailEntry,
                     ZELK::LivingDetail, ZELK::LivingExtraInfo, ZELK::GetLivingInfoRsp, ZELKVIDEO::VideoUserId,
                     ZELKVIDEO::VideoRequestHead, ZELKVIDEO::VideoResponseHead,
                     ZELKVIDEO::LiveBarrageThermodynamicReq, ZELKVIDEO::BarrageThermodynamicItem,
                     ZELKVIDEO::LiveBarrageThermodynamicRsp, ZELKVIDEO::HighlightReplayReq,
                     ZELKVIDEO::HighlightReplayItem, ZELKVIDEO::HighlightReplayRsp,
                     ZELKVIDEO::AnchorTransRecordHlsReq, ZELKVIDEO::AnchorTransRecordHlsRsp,
                     ZELK::BarrageSoaringItem, ZELK::LiveExpandInfo>;
TYPED_TEST_SUITE(EveryMessage, MessageTypes, ByIndex);

TYPED_TEST(EveryMessage, RoundTripsAndSkipsUnknownTrailingFields) {
  TypeParam sample;
  Fill(sample);
  const std::string body = Body(sample);
  // A sample equal to the defaults would pass the checks below even if the reader stored nothing.
  ASSERT_NE(body, Body(TypeParam())) << "the sample must differ from the defaults";

  // Read back from the bare body, and as a struct field followed by unknown fields of a
  // newer peer (a struct, a map and a list at tags above every known one).
  EXPECT_EQ(Body(ReadBody<TypeParam>(body)), body);
  TypeParam again;
  // FA C8 is a struct at tag 200 holding a 1, F8 C9 a map at 201 with one entry and F9 CA a list
  // at 202 with one zero. The 0B inside the struct must not be taken for the end of the message,
  // which is the 0B just before 10 2A.
  const std::vector<char> bytes =
      Bytes("0A " + body + " FA C8 00 01 0B F8 C9 00 01 06 00 16 00 F9 CA 00 01 0C 0B 10 2A");
  taf::JceReader reader(bytes.data(), bytes.size());
  reader.read(again, 0, true);
  EXPECT_EQ(Body(again), body);
  int32_t after = 0;
  // The 42 sits right behind the message. It can be read at tag 1 only if the unknown fields were
  // skipped to their exact end and the closing 0B was consumed.
  reader.read(after, 1, true);
  EXPECT_EQ(after, 42);

  // Reading the defaults' bytes over a filled struct field resets it.
  TypeParam reset;
  Fill(reset);
  // The default bytes carry lists and maps with a count of zero, so the read has to empty the
  // filled ones instead of adding to them.
  ReadAsField(Body(TypeParam()), reset);
  EXPECT_EQ(Body(reset), Body(TypeParam()));
  // Filled again because the read above has already brought the struct back to its defaults.
  Fill(reset);
  reset.resetDefaults();
  EXPECT_EQ(Body(reset), Body(TypeParam()));
}

}  // namespace
