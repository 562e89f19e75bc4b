// Hostile input: lying counts and lengths, nesting deep enough to overflow a naive
// recursive decoder, and broken fields a tag search must not read into. Each case must
// fail at once, with its error, and allocate nothing large. Allocations are watched by
// replacing the global operator new (heap_counter.h): the largest single one, and the
// bytes in use with their high-water mark.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "heap_counter.h"
#include "protocol/anchor_trans_record_messages.h"
#include "protocol/jce_exception.h"
#include "protocol/jce_reader.h"
#include "protocol/live_expand_info.h"
#include "protocol/living_info_messages.h"
#include "protocol/service_call.h"
#include "protocol/video_messages.h"
#include "protocol_test_util.h"


namespace {

constexpr size_t kMegabyte = 1024 * 1024;
using heapcount::PeakAbove;
using protocol_test::Bytes;
using protocol_test::ExpectThrow;

// Watches one decode: no allocation above the limit, and a bounded run time.
class Watch {
 public:
  explicit Watch(size_t limit = 64 * 1024) : limit_(limit), start_(std::chrono::steady_clock::now()) {
    heapcount::largest_block = 0;
  }
  ~Watch() {
    EXPECT_LT(heapcount::largest_block.load(), limit_) << "a hostile count or length was allocated";
    EXPECT_LT(std::chrono::steady_clock::now() - start_, std::chrono::seconds(5));
  }

 private:
  size_t limit_;
  std::chrono::steady_clock::time_point start_;
};

struct Tree {
  std::vector<Tree> children;
  void resetDefaults() { children.clear(); }
  void readFrom(taf::JceReader& reader) { reader.read(children, 0, false); }
};

struct Probe {
  int32_t first = 0;
  std::string fifth;
  void resetDefaults() { *this = Probe(); }
  void readFrom(taf::JceReader& reader) {
    reader.read(first, 0, false);
    reader.read(fifth, 5, false);
  }
};

// A count beyond the elements that follow costs nothing up front; the read ends with the
// error of the first element that is not there (or, for a SimpleList, the overflow of
// copying its bytes).
TEST(JceHostile, HugeCountsFailAtTheFirstMissingElement) {
  enum Error { kRequire, kOverflow };
  struct {
    const char* hex;
    int kind;  // 0 struct list, 1 string list, 2 byte list, 3 map, 4 map of maps, 5 byte map, 6 string
    const char* text;
    Error error;
  } cases[] = {
      {"09 02 7F FF FF FF 0A 0B 0A 0B", 0, "require field not exist, tag: 0", kRequire},
      {"09 02 7F FF FF FF 06 00 06 00", 1, "require field not exist, tag: 0", kRequire},
      {"09 02 7F FF FF FF 00 01 00 01", 2, "require field not exist, tag: 0.", kRequire},
      {"0D 00 02 7F FF FF FF 01 02 03", 2, "buffer overflow when peekBuf, over 10.", kOverflow},
      {"08 02 7F FF FF FF 06 00 16 00", 3, "require field not exist, tag: 0", kRequire},
      {"08 02 7F FF FF FF 06 00 18 0C", 4, "require field not exist, tag: 0", kRequire},
      {"08 02 7F FF FF FF 06 00 1D 00 0C", 5, "require field not exist, tag: 0", kRequire},
      // Just one element more than the data holds.
      {"09 00 03 06 00 06 00", 1, "require field not exist, tag: 0", kRequire},
      {"0D 00 00 03 01 02", 2, "buffer overflow when peekBuf, over 6.", kOverflow},
      {"08 00 02 06 00 16 00", 3, "require field not exist, tag: 0", kRequire},
      // The elements run out at the next field of the struct, not at the end of the data.
      {"09 00 03 0A 0B 1C", 0, "require field not exist, tag: 0", kRequire},
      {"09 00 03 0A 0B 0B", 0, "require field not exist, tag: 0", kRequire},
      // A String4 claiming the largest allowed length, with a handful of bytes behind it.
      {"07 06 40 00 00 61 62 63", 6, "buffer overflow when peekBuf, over 8.", kOverflow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    const std::vector<char> bytes = Bytes(c.hex);
    taf::JceReader reader(bytes.data(), bytes.size());
    std::vector<Probe> structs;
    std::vector<std::string> strings;
    std::vector<char> byte_list;
    std::map<std::string, std::string> map;
    std::map<std::string, std::map<std::string, std::vector<char>>> map_of_maps;
    std::map<std::string, std::vector<char>> byte_map;
    std::string text;
    Watch watch;
    auto run = [&] {
      switch (c.kind) {
        case 0: reader.read(structs, 0, true); break;
        case 1: reader.read(strings, 0, true); break;
        case 2: reader.read(byte_list, 0, true); break;
        case 3: reader.read(map, 0, true); break;
        case 4: reader.read(map_of_maps, 0, true); break;
        case 5: reader.read(byte_map, 0, true); break;
        default: reader.read(text, 0, true); break;
      }
    };
    if (c.error == kRequire) {
      ExpectThrow<taf::JceDecodeRequireNotExist>(run, c.text);
    } else {
      ExpectThrow<taf::JceDecodeException>(run, c.text);
    }
  }
}

TEST(JceHostile, HugeCountInsideAReplyFailsTheDecodeAtOnce) {
  // A LiveExpandInfo payload of 10 bytes declaring 2^31-1 soaring items.
  const std::vector<char> payload = Bytes("09 02 7F FF FF FF 0A 0B 0A 0B");
  ZELK::LiveExpandInfo info;
  taf::JceReader reader(payload.data(), payload.size());
  Watch watch;
  ExpectThrow<taf::JceDecodeRequireNotExist>([&] { info.readFrom(reader); }, "require field not exist, tag: 0");
  // What was there was decoded, and the element that failed is left as the read left it.
  EXPECT_EQ(info.barrageSoaringList.size(), 3u);
}

// A list that is short in memory is reserved whole, in one block; a count that lies
// gets no more than such a block, whatever it declares.
TEST(JceHostile, AShortListIsOneBlockAndALyingCountGetsNoMore) {
  struct Case {
    size_t buckets;
    size_t capacity;  // after the decode
  } cases[] = {{1, 1}, {100, 100}, {170, 170}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buckets);
    ZELKVIDEO::LiveBarrageThermodynamicRsp sent;
    for (size_t i = 0; i < c.buckets; ++i) {
      sent.items.push_back({static_cast<int64_t>(1717200000 + 30 * i), static_cast<int64_t>(1717200030 + 30 * i), 7});
    }
    taf::JceWriter writer;
    sent.writeTo(writer);
    taf::JceReader reader(writer.data(), writer.size());
    ZELKVIDEO::LiveBarrageThermodynamicRsp received;
    received.readFrom(reader);
    EXPECT_EQ(received.items.size(), c.buckets);
    EXPECT_EQ(received.items.capacity(), c.capacity);
  }
  // Two empty structs behind a count of 2^31-1: at most a short list's 4 KiB up front.
  const std::vector<char> lie = Bytes("09 02 7F FF FF FF 0A 0B 0A 0B");
  taf::JceReader reader(lie.data(), lie.size());
  std::vector<ZELKVIDEO::BarrageThermodynamicItem> items;
  Watch watch(4096 + 1);
  ExpectThrow<taf::JceDecodeRequireNotExist>([&] { reader.read(items, 0, true); }, "require field not exist, tag: 0");
}

std::vector<char> Repeat(const std::string& hex, size_t times, const std::string& prefix = "") {
  std::vector<char> out = Bytes(prefix);
  const std::vector<char> unit = Bytes(hex);
  out.reserve(out.size() + unit.size() * times);
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}


TEST(JceHostile, DeepNestingWhileSkippingIsBounded) {
  const std::vector<char> structs = Repeat("1A", kMegabyte);
  {
    taf::JceReader reader(structs.data(), structs.size());
    Watch watch;
    ExpectThrow<taf::JceDecodeException>([&] { reader.skipToStructEnd(); }, "nesting too deep, tag: 1");
  }
  {
    // Inside a tag search too: the limit is never taken for an absent field.
    taf::JceReader reader(structs.data(), structs.size());
    int32_t value = 4;
    Watch watch;
    ExpectThrow<taf::JceDecodeException>([&] { reader.read(value, 2, false); }, "nesting too deep, tag: 1");
    EXPECT_EQ(value, 4);
    taf::JceReader required(structs.data(), structs.size());
    ExpectThrow<taf::JceDecodeException>([&] { required.read(value, 2, true); }, "nesting too deep, tag: 1");
  }
  {
    // Nested inside a struct whose reader does not know tag 1: the search for tag 5
    // gives up, then closing the struct meets the same nesting.
    const std::vector<char> inside = Repeat("1A", kMegabyte, "0A");
    taf::JceReader reader(inside.data(), inside.size());
    Probe probe;
    Watch watch;
    ExpectThrow<taf::JceDecodeException>([&] { reader.read(probe, 0, true); }, "nesting too deep, tag: 1");
  }
  {
    const std::vector<char> lists = Repeat("09 00 01", kMegabyte / 3);
    taf::JceReader reader(lists.data(), lists.size());
    uint8_t type = 0;
    uint8_t tag = 0;
    reader.readHead(type, tag);
    Watch watch;
    ExpectThrow<taf::JceDecodeException>([&] { reader.skipField(type, tag); }, "nesting too deep, tag: 0");
  }
  {
    const std::vector<char> maps = Repeat("0C 18 00 01", kMegabyte / 4, "08 00 01");
    taf::JceReader reader(maps.data(), maps.size());
    uint8_t type = 0;
    uint8_t tag = 0;
    reader.readHead(type, tag);
    Watch watch;
    ExpectThrow<taf::JceDecodeException>([&] { reader.skipField(type, tag); }, "nesting too deep, tag: 1");
  }
}

// A reply packet with return code 0 and value bytes of our own under "tRsp", typed as
// type_name: for responses no message struct would write.
std::vector<char> ReplyWithValue(const std::vector<char>& value, const std::string& type_name) {
  const UniAttribute::Table2 table = {{"", {{"int32", {'\x0C'}}}}, {"tRsp", {{type_name, value}}}};
  taf::JceWriter writer;
  writer.write(table, 0);
  return protocol_test::HandWrittenPacketAround(writer);
}

std::string Times(const std::string& hex, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += hex + " ";
  return out;
}

// levels alternate struct (odd) and list (even), innermost closed properly.
std::vector<char> Nest(int levels) {
  std::string hex;
  int structs = 0;
  for (int level = 1; level <= levels; ++level) {
    if (level % 2 == 1) {
      hex += "0A ";
      ++structs;
    } else {
      hex += level == levels ? "09 0C " : "09 00 01 ";
    }
  }
  for (int i = 0; i < structs; ++i) hex += "0B ";
  return Bytes(hex);
}

TEST(JceHostile, ReadingNestsExactlyOneHundredLevels) {
  for (int levels : {1, 2, 3, 99, 100}) {
    const std::vector<char> bytes = Nest(levels);
    taf::JceReader reader(bytes.data(), bytes.size());
    Tree tree;
    ASSERT_NO_THROW(reader.read(tree, 0, true)) << levels;
    EXPECT_EQ(reader.position(), bytes.size());
    int depth = 1;
    for (const Tree* node = &tree; !node->children.empty(); node = &node->children[0]) depth += 2;
    EXPECT_EQ(depth, levels - (levels % 2 == 0 ? 1 : 0)) << levels;
  }
  for (int levels : {101, 102, 5000}) {
    const std::vector<char> bytes = Nest(levels);
    taf::JceReader reader(bytes.data(), bytes.size());
    Tree tree;
    ExpectThrow<taf::JceDecodeException>([&] { reader.read(tree, 0, true); }, "nesting too deep, tag: 0");
  }
  // Skipping follows the same bound.
  for (int levels : {100, 101}) {
    const std::vector<char> bytes = Nest(levels);
    taf::JceReader reader(bytes.data(), bytes.size());
    uint8_t type = 0;
    uint8_t tag = 0;
    reader.readHead(type, tag);
    if (levels == 100) {
      EXPECT_NO_THROW(reader.skipField(type, tag));
      EXPECT_EQ(reader.position(), bytes.size());
    } else {
      ExpectThrow<taf::JceDecodeException>([&] { reader.skipField(type, tag); }, "nesting too deep, tag: 0");
    }
  }
  // A failed deep read leaves the reader usable for the next one.
  const std::vector<char> deep = Nest(101);
  taf::JceReader reader(deep.data(), deep.size());
  Tree tree;
  EXPECT_THROW(reader.read(tree, 0, true), taf::JceDecodeException);
  const std::vector<char> fine = Nest(100);
  reader.setBuffer(fine.data(), fine.size());
  EXPECT_NO_THROW(reader.read(tree, 0, true));
}

TEST(JceHostile, NestedStructBeginsInsideReplies) {
  // The reply's header itself opens a megabyte of structs before its first field.
  std::vector<char> packet = Repeat("0A", kMegabyte, "00 10 00 04");
  ZELK::GetLivingInfoRsp rsp;
  {
    Watch watch;
    ExpectThrow<taf::JceDecodeException>([&] { DecodeTupResponse(rsp, packet.data(), packet.size()); },
                                         "nesting too deep, tag: 0");
  }
  // The response struct carries the nesting in a field it does not know (tag 5).
  const std::vector<char> big = ReplyWithValue(Repeat("5A", kMegabyte, "0A"), "ZELK.GetLivingInfoRsp");
  Watch watch;  // the reply is read in place: nothing of its size is copied
  ExpectThrow<taf::JceDecodeException>([&] { DecodeTupResponse(rsp, big.data(), big.size()); },
                                       "nesting too deep, tag: 5");
}

// A field the reader skips, nesting past the limit, fails the reply: taken for an absent
// field, it lost the fields after it or let them be read from inside it. Depths count
// the levels of the reply: "tRsp" is level 1, its head level 2.
TEST(JceHostile, NestingLimitFailsTheWholeReply) {
  const std::string highlight = ZELKVIDEO::HighlightReplayRsp::className();
  const int limit = taf::kJceMaxNesting;
  struct {
    const char* what;
    std::string value;
    const char* text;
  } cases[] = {
      // After anchorUid 1000 a second field with tag 1 opens structs down to level 101;
      // anchorNick "good" follows it. Taken for absence, anchorNick came out empty.
      {"fields after the deep one", "0A 0A 0B 11 03 E8 1A " + Times("0A", limit - 1) + Times("0B", limit) +
                                        "26 04 67 6F 6F 64 0B",
       "nesting too deep, tag: 0"},
      // Inside the head, a second head field nests to level 101 and hides anchorUid 666
      // in it; the real anchorUid 1000 follows the head. Taken for absence, the search
      // stopped inside the deep field and the reply read anchorUid 666.
      {"a field read from inside the deep one",
       "0A 0A 0A 0B 0A " + Times("0A", limit - 2) + "0B 11 02 9A " + Times("0B", limit - 2) + "0B 11 03 E8 0B",
       "nesting too deep, tag: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<char> reply = ReplyWithValue(Bytes(c.value), highlight);
    ZELKVIDEO::HighlightReplayRsp rsp;
    ExpectThrow<taf::JceDecodeException>([&] { DecodeTupResponse(rsp, reply.data(), reply.size()); }, c.text);
  }
  // One level less is a valid reply and reads whole.
  const std::vector<char> fine = ReplyWithValue(
      Bytes("0A 0A 0B 11 03 E8 1A " + Times("0A", limit - 2) + Times("0B", limit - 1) + "26 04 67 6F 6F 64 0B"),
      highlight);
  ZELKVIDEO::HighlightReplayRsp rsp;
  ASSERT_NO_THROW(DecodeTupResponse(rsp, fine.data(), fine.size()));
  EXPECT_EQ(rsp.anchorUid, 1000);
  EXPECT_EQ(rsp.anchorNick, "good");
}

// A tag search that meets a field it cannot parse reports the tag absent and leaves the
// position where it began; the struct's close then meets the broken field, so the reply
// fails. Before, the next search resumed inside the broken field (a second field with
// tag 1 holding an invalid type code 14) and read liveId 7 from it.
TEST(JceHostile, AFailedSearchNeverReadsFromInsideAField) {
  const std::vector<char> body = Bytes("11 03 E8 1A 0E 30 07 0B 30 09");
  {
    std::vector<char> value = Bytes("0A");
    value.insert(value.end(), body.begin(), body.end());
    value.push_back('\x0B');
    const std::vector<char> reply = ReplyWithValue(value, ZELKVIDEO::HighlightReplayRsp::className());
    ZELKVIDEO::HighlightReplayRsp rsp;
    ExpectThrow<taf::JceDecodeMismatch>([&] { DecodeTupResponse(rsp, reply.data(), reply.size()); },
                                        "skipField with invalid type, type value:14.");
    EXPECT_NE(rsp.liveId, 7);
  }
  {
    // Read as a bare field sequence there is no close to fail: the fields behind the
    // broken one are absent, none is taken from inside it.
    taf::JceReader reader(body.data(), body.size());
    ZELKVIDEO::HighlightReplayRsp rsp;
    rsp.readFrom(reader);
    EXPECT_EQ(rsp.anchorUid, 1000);
    EXPECT_EQ(rsp.liveId, 0);
    EXPECT_EQ(reader.position(), 3u);
  }
  {
    // The reader itself: the failed search leaves the position at its start, and an
    // optional read keeps its destination.
    const std::vector<char> bytes = Bytes("0A 0E 30 07 0B 10 05");
    taf::JceReader reader(bytes.data(), bytes.size());
    int32_t value = 4;
    EXPECT_FALSE(reader.skipToTag(1));
    EXPECT_EQ(reader.position(), 0u);
    EXPECT_EQ(reader.read(value, 3, false), 0);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(reader.position(), 0u);
  }
}

// The response value of a living-info reply whose detail opens a stream list declaring
// `declared` lines, then one string field with tag 1 that fills the value to `size`.
std::vector<char> DeclaredStreamLines(int32_t declared, size_t size) {
  taf::JceWriter head;
  head.writeHead(taf::JceType::StructBegin, 0);
  head.writeHead(taf::JceType::StructBegin, 1);
  head.writeHead(taf::JceType::List, 5);
  head.write(declared, 0);
  std::vector<char> value(head.data(), head.data() + head.size());
  const size_t filler = size - value.size() - 5 - 2;
  taf::JceWriter field;
  field.write(std::string(filler, 'x'), 1);
  value.insert(value.end(), field.data(), field.data() + field.size());
  value.push_back('\x0B');
  value.push_back('\x0B');
  return value;
}

// Memory follows what a reply holds, not what it declares. Before, the list was sized
// from its count: this 1 MiB reply cost over 500 MB before its first element failed.
TEST(JceHostile, DeclaredCountsCostWhatIsDecoded) {
  const std::vector<char> reply =
      ReplyWithValue(DeclaredStreamLines(1000000, kMegabyte), ZELK::GetLivingInfoRsp::className());
  ZELK::GetLivingInfoRsp rsp;
  const size_t peak = PeakAbove([&] {
    ExpectThrow<taf::JceDecodeRequireNotExist>([&] { DecodeTupResponse(rsp, reply.data(), reply.size()); },
                                               "require field not exist, tag: 0");
  });
  EXPECT_LT(peak, 2 * kMegabyte) << "peak heap above the reply: " << peak;

  // Lines that are there are decoded, however many the count promised.
  std::vector<char> some = Bytes("59 02 00 0F 42 40" + Times("0A 0B", 3000));
  taf::JceReader reader(some.data(), some.size());
  std::vector<ZELK::StreamInfo> lines;
  const size_t lines_peak = PeakAbove([&] {
    ExpectThrow<taf::JceDecodeRequireNotExist>([&] { reader.read(lines, 5, true); }, "require field not exist, tag: 0");
  });
  EXPECT_EQ(lines.size(), 3001u);  // the 3000 lines and the one that failed
  EXPECT_LT(lines_peak, 3 * 4096 * sizeof(ZELK::StreamInfo));  // the doubling of 3000, not 10^6
}

// A valid reply is read in place: besides the reply's bytes the decode costs the value it
// yields, not a copy of the reply for each layer of the envelope (before: three).
TEST(JceHostile, ALargeReplyCostsItsValueOnce) {
  ZELKVIDEO::AnchorTransRecordHlsRsp sent;
  sent.replayUrl.assign(16 * kMegabyte, 'a');
  sent.startTime = 1;
  std::vector<char> reply;
  {
    TupPacket packet;
    packet.servantName = "s";
    packet.funcName = "f";
    packet.put("", int32_t{0});
    packet.put("tRsp", sent);
    packet.encode(reply);
  }
  ZELKVIDEO::AnchorTransRecordHlsRsp received;
  const size_t peak = PeakAbove([&] { EXPECT_EQ(DecodeTupResponse(received, reply.data(), reply.size()), 0); });
  EXPECT_EQ(received.replayUrl, sent.replayUrl);
  EXPECT_EQ(received.startTime, 1);
  EXPECT_LT(peak, sent.replayUrl.size() + kMegabyte) << "peak heap above the reply: " << peak;
}

}  // namespace
