/*
 * Builds repeatable sample replies in the plug-in's message structs and converts three of the four
 * kinds to protobuf. A Make function fills a struct from literals, its arguments and index
 * arithmetic, and all but the playback one also draw varied numbers from a local generator with a
 * fixed seed. A finished struct then goes to the ToProtobuf overload chosen by its type, which
 * copies scalars, nested lists and maps one by one. Nothing mutable is shared between calls, so
 * the makers can run in any order and repeated calls with the same arguments give equal replies.
 */
#include "sample_values.h"

#include <string>

namespace bench {
namespace {

// Deterministic, varied numbers without <random>'s distribution differences between
// standard libraries.
class Sequence {
 public:
  // The seed is the whole starting state, so two sequences with the same seed yield the same draws
  // in the same order.
  explicit Sequence(uint32_t seed) : state_(seed) {}
  uint32_t Next(uint32_t bound) {
    // Unsigned arithmetic wraps modulo 2^32 by definition, which serves as the generator's
    // modulus; a signed type would overflow here.
    state_ = state_ * 1664525u + 1013904223u;
    // The low bits of such a generator repeat with short periods, so eight are dropped before the
    // remainder is taken. The bound must not be zero. Only 24 bits remain, so a result stays below
    // 16777216 even for a larger bound: seed 36 gives state 1073827123, hence 4194637 for a bound
    // of 100000000.
    return (state_ >> 8) % bound;
  }

 private:
  uint32_t state_;
};

// Pads with zeros on the left up to `width` and leaves longer numbers uncut: Padded(7, 4) is
// "0007" and Padded(12345, 4) is "12345". The size test also keeps the unsigned subtraction from
// wrapping.
std::string Padded(uint64_t value, size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// The makers index these tables with literal moduli (5, 6 and 8), so a change in a table's length
// needs the same change there. The non-ASCII names must be compiled as UTF-8, or protobuf's string
// fields would refuse them when parsing.
const char* const kEventNames[] = {"五杀", "三杀", "团灭", "超神", "逆风翻盘"};
const char* const kHeroNames[] = {"李白", "貂蝉", "孙悟空", "诸葛亮", "后羿", "Arthur"};
const char* const kCdnTypes[] = {"ZELK", "AL", "TX", "HW", "WS", "BD", "KS", "QN"};

// Shared by the two replies that have a head. The user's text1 to text4 and number keep whatever
// the struct's construction gave them.
void FillHead(ZELKVIDEO::VideoResponseHead& head) {
  head.head.user.uid = 0;
  head.head.label = "default";
  head.code = 0;
  head.msg = "ok";
}

// A template because the string and bytes twins have unrelated generated head types; Head is
// deduced from what mutable_head() returns.
template <class Head>
void CopyHead(const ZELKVIDEO::VideoResponseHead& from, Head& to) {
  // The mutable accessors create the nested messages and mark them present, even when the values
  // copied into them are defaults.
  auto* user = to.mutable_head()->mutable_user();
  user->set_uid(from.head.user.uid);
  user->set_text1(from.head.user.text1);
  user->set_text2(from.head.user.text2);
  user->set_text3(from.head.user.text3);
  user->set_text4(from.head.user.text4);
  user->set_number(from.head.user.number);
  to.mutable_head()->set_label(from.head.label);
  to.set_code(from.code);
  to.set_msg(from.msg);
}

}  // namespace

ZELKVIDEO::HighlightReplayRsp MakeHighlightReplayRsp(size_t items, int64_t first_event_time) {
  // A fresh generator per call keeps the reply independent of earlier calls. Each item takes three
  // draws, for vurl, cover and markUserCount in that order, so adding or moving one changes the
  // values that follow.
  Sequence sequence(36);
  ZELKVIDEO::HighlightReplayRsp rsp;
  FillHead(rsp.head);
  rsp.anchorUid = 1234567890123;
  rsp.anchorNick = "主播小明Ming";
  rsp.liveId = 7000000000123;
  rsp.items.resize(items);
  for (size_t i = 0; i < items; ++i) {
    ZELKVIDEO::HighlightReplayItem& item = rsp.items[i];
    // The ids need more than 32 bits and have ten digits, so the addresses show them with two
    // leading zeros: item 1 has 9000000017, written "009000000017".
    const uint64_t vid = 9000000000ull + i * 17;
    item.type = static_cast<int32_t>(1 + i % 3);
    item.vid = static_cast<int64_t>(vid);
    // About 100 bytes each, like the service's CDN addresses.
    item.vurl = "https://vod-zelk.example.com/record/2024/06/01/highlight/" + Padded(vid, 12) +
                "/index.m3u8?sign=" + Padded(sequence.Next(100000000), 8);
    // The number in the title counts from 1. Because 6 and 5 have no common factor, a pair of
    // names comes back only after 30 items.
    item.title = "精彩时刻 第" + std::to_string(i + 1) + "段：" + kHeroNames[i % 6] + kEventNames[i % 5] + "！";
    item.cover = "https://img-zelk.example.com/cover/2024/06/01/" + Padded(vid, 12) + "_1920x1080.jpg?x-oss=" +
                 Padded(sequence.Next(100000000), 8) + "&w=1";
    item.duration = "95";
    item.width = 1920;
    item.height = 1080;
    // The index is widened before the multiplication, so the offset is computed in 64 bits. With
    // the default first time, item 3 happens at 1717200021.
    item.eventTime = first_event_time + static_cast<int64_t>(i) * 7;
    item.eventName = kEventNames[i % 5];
    // The hero moves on once per five items while the event moves on with each, so all 30 pairs
    // occur before one repeats: item 12 gets event 2 and hero 2.
    item.heroName = kHeroNames[(i / 5) % 6];
    item.markUserCount = static_cast<int32_t>(sequence.Next(5000));
  }
  return rsp;
}

ZELK::GetLivingInfoRsp MakeGetLivingInfoRsp(size_t stream_lines, int32_t start_time) {
  Sequence sequence(37);
  ZELK::GetLivingInfoRsp rsp;
  rsp.isLiving = 1;
  rsp.field3 = 3;
  rsp.text4 = "liveui-7";
  ZELK::LivingDetail& detail = rsp.detail;
  detail.presenterUid = 1234567890123;
  detail.field1 = 1;
  detail.text2 = "今晚八点 排位上分 直播间";
  detail.field3 = 2;
  detail.field4 = 100;
  detail.streamInfoList.resize(stream_lines);
  for (size_t i = 0; i < stream_lines; ++i) {
    ZELK::StreamInfo& line = detail.streamInfoList[i];
    line.cdnType = kCdnTypes[i % 8];
    line.field1 = static_cast<int32_t>(i);
    line.field2 = 1234567890123;
    line.field3 = 7000000000123;
    line.field4 = static_cast<int64_t>(sequence.Next(1000000));
    // The four-digit index keeps the name's length constant for up to 10000 lines while making
    // each name distinct.
    line.streamName = "1234567890123-1234567890123-5394389221938266112-" + Padded(i, 4) + "-10057-A-0-1";
    // One operand has to be a std::string, since two C strings cannot be joined with +.
    line.urlBase = "https://" + std::string(kCdnTypes[i % 8]) + "-flv.example.com/src";
    line.urlSuffix = "flv";
    // Fixed widths give each query the same length whatever is drawn, so the drawn values do not
    // alter the message's size.
    line.urlQuery = "wsSecret=" + Padded(sequence.Next(1000000000), 10) + "a1b2c3d4e5f6&wsTime=66" +
                    Padded(sequence.Next(100000000), 8) + "&fm=RFdxOEJjSjNoNkRKdDZUWV8kMF8kMV8kMl8kMw%3D%3D&ctype=zelk_live";
    line.text9 = "h264";
    line.text10 = "1080p";
    line.text11 = "";
    line.field12 = 8000;
    line.field13 = 60;
    line.priority = static_cast<int32_t>(100 - 10 * i);
    line.field15 = 1;
    line.field16 = 0;
    line.list17 = {"rtmp", "flv", "hls"};
    line.field18 = 3;
    line.text19 = "zh-CN";
    line.text20 = "https://" + std::string(kCdnTypes[i % 8]) + "-hls.example.com/src";
    line.text21 = "m3u8";
    line.field22 = 1717200000123;
    line.field23 = 2;
    line.list24 = {"1080p", "720p"};
    line.map25 = {{"codec", "h264"}, {"fps", "60"}, {"ratio", "8000"}};
  }
  detail.list6 = {"tag-a", "tag-b", "英雄联盟"};
  detail.liveId = 7000000000123;
  // From here to field37 most values repeat their field's number, so a value copied into the wrong
  // field stands out.
  detail.field8 = 8;
  detail.field9 = 9;
  detail.field10 = 10;
  // Values such as this one exceed 32 bits, so a copy or codec that narrowed them would change the
  // number.
  detail.field11 = 11000000000;
  detail.text12 = "room-12";
  detail.field13 = 13;
  detail.field14 = 14000000000;
  detail.field15 = 15;
  detail.field16 = 16;
  // Always three entries, whatever `stream_lines` is; text0 and field1 tell them apart.
  detail.list17.resize(3);
  for (size_t i = 0; i < detail.list17.size(); ++i) {
    detail.list17[i].text0 = "entry-" + std::to_string(i);
    detail.list17[i].field1 = static_cast<int32_t>(i);
    detail.list17[i].field2 = 2;
    detail.list17[i].field3 = 3;
    detail.list17[i].field4 = 4;
  }
  detail.text18 = "text-18";
  detail.field19 = 19000000000;
  detail.text20 = "text-20";
  detail.field21 = 21;
  detail.text22 = "text-22";
  detail.text23 = "text-23";
  detail.startTime = start_time;
  detail.field25 = 25000000000;
  detail.field26 = 26;
  detail.text27 = "text-27";
  detail.field28 = 28;
  detail.field29 = 29;
  detail.map30 = {{"k1", "v1"}, {"k2", "值二"}, {"k3", "v3"}};
  detail.field31 = 31;
  detail.field32 = 32;
  detail.field33 = 33;
  detail.field34 = 34;
  detail.field35 = 35000000000;
  detail.field36 = 36;
  detail.field37 = 37;
  rsp.extra.field0 = 1;
  rsp.extra.field1 = 2;
  rsp.extra.field2 = 3;
  rsp.extra.field3 = 4;
  rsp.extra.field4 = 5000000000;
  rsp.extra.text5 = "extra";
  return rsp;
}

ZELKVIDEO::LiveBarrageThermodynamicRsp MakeLiveBarrageThermodynamicRsp(size_t buckets) {
  Sequence sequence(35);
  ZELKVIDEO::LiveBarrageThermodynamicRsp rsp;
  FillHead(rsp.head);
  rsp.field1 = 1717200000;
  rsp.items.resize(buckets);
  for (size_t i = 0; i < buckets; ++i) {
    // Neighbouring buckets share an edge: bucket 2 runs from 60 to 90. Each bucket takes two
    // draws, the first choosing between a burst of 200 to 999 and a quiet count of 0 to 59.
    rsp.items[i].from = static_cast<int64_t>(i) * 30;
    rsp.items[i].to = static_cast<int64_t>(i + 1) * 30;
    // Mostly a few dozen comments, now and then a burst of a few hundred.
    rsp.items[i].count = sequence.Next(10) == 0 ? 200 + sequence.Next(800) : sequence.Next(60);
  }
  return rsp;
}

ZELKVIDEO::AnchorTransRecordHlsRsp MakeAnchorTransRecordHlsRsp(int32_t start_time, int32_t end_time) {
  ZELKVIDEO::AnchorTransRecordHlsRsp rsp;
  // No generator is needed here. The start time is also part of the address, so replies with
  // different starts have different addresses.
  rsp.replayUrl = "https://vod-zelk.example.com/record/live/1234567890123/" + std::to_string(start_time) +
                  "/index.m3u8?sign=8c1f2a";
  rsp.startTime = start_time;
  rsp.endTime = end_time;
  rsp.text3 = "hls";
  rsp.height = 1080;
  rsp.width = 1920;
  rsp.text6 = "";
  rsp.map7 = {{"codec", "h264"}};
  return rsp;
}

// Out appears only as the return type and cannot be deduced, so callers name it and the argument
// picks the overload. One body serves both twins because string and bytes fields have the same
// setters.
template <class Out>
Out ToProtobuf(const ZELKVIDEO::HighlightReplayRsp& rsp) {
  Out out;
  CopyHead(rsp.head, *out.mutable_head());
  out.set_anchor_uid(rsp.anchorUid);
  out.set_anchor_nick(rsp.anchorNick);
  out.set_live_id(rsp.liveId);
  for (const ZELKVIDEO::HighlightReplayItem& item : rsp.items) {
    // The new element belongs to `out`; the pointer is only for filling it in place.
    auto* to = out.add_items();
    to->set_type(item.type);
    to->set_vid(item.vid);
    to->set_vurl(item.vurl);
    to->set_title(item.title);
    to->set_cover(item.cover);
    to->set_duration(item.duration);
    to->set_width(item.width);
    to->set_height(item.height);
    to->set_event_time(item.eventTime);
    to->set_event_name(item.eventName);
    to->set_hero_name(item.heroName);
    to->set_mark_user_count(item.markUserCount);
  }
  return out;
}

// The copy is written out by hand, so a field added to the struct must be added here too, or the
// two codecs no longer carry the same data.
template <class Out>
Out ToProtobuf(const ZELK::GetLivingInfoRsp& rsp) {
  Out out;
  out.set_is_living(rsp.isLiving);
  const ZELK::LivingDetail& d = rsp.detail;
  auto* to = out.mutable_detail();
  to->set_presenter_uid(d.presenterUid);
  to->set_field1(d.field1);
  to->set_text2(d.text2);
  to->set_field3(d.field3);
  to->set_field4(d.field4);
  for (const ZELK::StreamInfo& line : d.streamInfoList) {
    auto* s = to->add_stream_info_list();
    s->set_cdn_type(line.cdnType);
    s->set_field1(line.field1);
    s->set_field2(line.field2);
    s->set_field3(line.field3);
    s->set_field4(line.field4);
    s->set_stream_name(line.streamName);
    s->set_url_base(line.urlBase);
    s->set_url_suffix(line.urlSuffix);
    s->set_url_query(line.urlQuery);
    s->set_text9(line.text9);
    s->set_text10(line.text10);
    s->set_text11(line.text11);
    s->set_field12(line.field12);
    s->set_field13(line.field13);
    s->set_priority(line.priority);
    s->set_field15(line.field15);
    s->set_field16(line.field16);
    for (const std::string& text : line.list17) s->add_list17(text);
    s->set_field18(line.field18);
    s->set_text19(line.text19);
    s->set_text20(line.text20);
    s->set_text21(line.text21);
    s->set_field22(line.field22);
    s->set_field23(line.field23);
    for (const std::string& text : line.list24) s->add_list24(text);
    // Entries are inserted by key. Protobuf maps promise no iteration order, so their encoded
    // order may differ from the struct's.
    for (const auto& entry : line.map25) (*s->mutable_map25())[entry.first] = entry.second;
  }
  for (const std::string& text : d.list6) to->add_list6(text);
  to->set_live_id(d.liveId);
  to->set_field8(d.field8);
  to->set_field9(d.field9);
  to->set_field10(d.field10);
  to->set_field11(d.field11);
  to->set_text12(d.text12);
  to->set_field13(d.field13);
  to->set_field14(d.field14);
  to->set_field15(d.field15);
  to->set_field16(d.field16);
  for (const ZELK::LivingDetailEntry& entry : d.list17) {
    auto* e = to->add_list17();
    e->set_text0(entry.text0);
    e->set_field1(entry.field1);
    e->set_field2(entry.field2);
    e->set_field3(entry.field3);
    e->set_field4(entry.field4);
  }
  to->set_text18(d.text18);
  to->set_field19(d.field19);
  to->set_text20(d.text20);
  to->set_field21(d.field21);
  to->set_text22(d.text22);
  to->set_text23(d.text23);
  to->set_start_time(d.startTime);
  to->set_field25(d.field25);
  to->set_field26(d.field26);
  to->set_text27(d.text27);
  to->set_field28(d.field28);
  to->set_field29(d.field29);
  for (const auto& entry : d.map30) (*to->mutable_map30())[entry.first] = entry.second;
  to->set_field31(d.field31);
  to->set_field32(d.field32);
  to->set_field33(d.field33);
  to->set_field34(d.field34);
  to->set_field35(d.field35);
  to->set_field36(d.field36);
  to->set_field37(d.field37);
  auto* extra = out.mutable_extra();
  extra->set_field0(rsp.extra.field0);
  extra->set_field1(rsp.extra.field1);
  extra->set_field2(rsp.extra.field2);
  extra->set_field3(rsp.extra.field3);
  extra->set_field4(rsp.extra.field4);
  extra->set_text5(rsp.extra.text5);
  out.set_field3(rsp.field3);
  out.set_text4(rsp.text4);
  return out;
}

template <class Out>
Out ToProtobuf(const ZELKVIDEO::LiveBarrageThermodynamicRsp& rsp) {
  Out out;
  CopyHead(rsp.head, *out.mutable_head());
  out.set_field1(rsp.field1);
  // Makes room for the element pointers once instead of growing during the loop. Reserve takes an
  // int, so the bucket count must fit in one.
  out.mutable_items()->Reserve(static_cast<int>(rsp.items.size()));
  for (const ZELKVIDEO::BarrageThermodynamicItem& item : rsp.items) {
    auto* to = out.add_items();
    to->set_from(item.from);
    to->set_to(item.to);
    to->set_count(item.count);
  }
  return out;
}

// The header only declares the templates, so these instantiations, placed after the bodies, give
// other translation units something to link against. They cover three messages in two namespaces;
// another Out type needs its own line here.
template replaybench::HighlightReplayRsp ToProtobuf<replaybench::HighlightReplayRsp>(const ZELKVIDEO::HighlightReplayRsp&);
template replaybench::GetLivingInfoRsp ToProtobuf<replaybench::GetLivingInfoRsp>(const ZELK::GetLivingInfoRsp&);
template replaybench::LiveBarrageThermodynamicRsp ToProtobuf<replaybench::LiveBarrageThermodynamicRsp>(const ZELKVIDEO::LiveBarrageThermodynamicRsp&);
template replaybench_bytes::HighlightReplayRsp ToProtobuf<replaybench_bytes::HighlightReplayRsp>(const ZELKVIDEO::HighlightReplayRsp&);
template replaybench_bytes::GetLivingInfoRsp ToProtobuf<replaybench_bytes::GetLivingInfoRsp>(const ZELK::GetLivingInfoRsp&);
template replaybench_bytes::LiveBarrageThermodynamicRsp ToProtobuf<replaybench_bytes::LiveBarrageThermodynamicRsp>(const ZELKVIDEO::LiveBarrageThermodynamicRsp&);

}  // namespace bench
