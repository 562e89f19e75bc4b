/*
 * Checks both ends of a service call: EncodeTupRequest turns a request struct into a framed
 * packet, and DecodeTupResponse turns a reply packet into a return code and a response struct.
 * Requests are compared as bytes and decoded again through TupPacket. Replies are put together by
 * hand: Reply fills an attribute table, serialises it and wraps a header around it, and it can
 * leave out or rename entries to reach the error cases. One typed test body runs over the response
 * types, using a Mark and Marked overload for each to set a value and recognise it after decoding.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/anchor_trans_record_messages.h"
#include "protocol/jce_exception.h"
#include "protocol/living_info_messages.h"
#include "protocol/service_call.h"
#include "protocol/video_messages.h"
#include "protocol_test_util.h"

namespace {

using protocol_test::Bytes;
using protocol_test::ExpectThrow;
using protocol_test::HandWrittenPacket;
using protocol_test::HandWrittenPacketAround;
using protocol_test::Hex;

TEST(ServiceCall, EncodeTupRequestFramesTheRequestUnderTReq) {
  ZELK::GetLivingInfoReq request;
  request.userId.uid = 1000;
  request.presenterUid = 1000;
  // The old content must leave no trace: encoding replaces the output vector instead of appending,
  // so both results are equal.
  std::vector<char> first{'o', 'l', 'd'};
  EncodeTupRequest(request, first, "liveui", "getLivingInfo");
  std::vector<char> second;
  EncodeTupRequest(request, second, "liveui", "getLivingInfo");
  EXPECT_EQ(Hex(first), Hex(second));

  // Prefix, header up to the servant: version 2, zero heads for packet type, message
  // type and request id.
  ASSERT_GT(first.size(), 12u);
  // 56 is the head of a short string at tag 5, 06 its length, and 6C the letter l of "liveui", not
  // another head. Putting the size into one byte works while the packet stays below 256 bytes.
  EXPECT_EQ(Hex(first.data(), 12), Hex("00 00 00 " + Hex(std::vector<char>{static_cast<char>(first.size())}) +
                                       " 10 02 2C 3C 4C 56 06 6C"));
  // and it ends with timeout 0 and the two empty maps.
  EXPECT_EQ(Hex(first.data() + first.size() - 5, 5), "8C 98 0C A8 0C");

  TupPacket packet;
  packet.decode(first.data(), first.size());
  EXPECT_EQ(packet.version, 2);
  EXPECT_EQ(packet.requestId, 0);
  EXPECT_EQ(packet.servantName, "liveui");
  EXPECT_EQ(packet.funcName, "getLivingInfo");
  // The value is a struct at tag 0. The struct nested in it is userId, where 01 03 E8 is 1000 as a
  // 16-bit number at tag 0; 31 03 E8 is the same number at tag 3, presenterUid. Zero and empty
  // fields are written too, as 5C or 46 00.
  EXPECT_EQ(Hex(packet.table2().at("tReq").at("ZELK.GetLivingInfoReq")),
            Hex("0A 0A 01 03 E8 16 00 26 00 36 00 46 00 5C 66 00 0B 1C 2C 31 03 E8 46 00 56 00 6C 7C 0B"));
  ZELK::GetLivingInfoReq back;
  packet.get("tReq", back);
  EXPECT_EQ(back.presenterUid, 1000);

  std::vector<char> out;
  // With both names empty the text names the servant, so the servant is checked first.
  ExpectThrow<std::runtime_error>([&] { EncodeTupRequest(request, out, "", ""); }, "ServantName must not be empty");
  ExpectThrow<std::runtime_error>([&] { EncodeTupRequest(request, out, "liveui", ""); }, "FuncName must not be empty");
}

// A reply as a service would send it: return code under "", response under "tRsp".
template <class Rsp>
std::vector<char> Reply(const Rsp* response, const int32_t* code, const std::string& type_name = Rsp::className()) {
  // A null pointer keeps its entry out of the table altogether, which is how the tests get a reply
  // without a code or without a response.
  UniAttribute::Table2 table;
  taf::JceWriter writer;
  if (code != nullptr) {
    writer.write(*code, 0);
    table[""]["int32"].assign(writer.data(), writer.data() + writer.size());
  }
  if (response != nullptr) {
    // The writer still holds the return code; without the reset those bytes would stand in front
    // of the response in its entry.
    writer.reset();
    writer.write(*response, 0);
    table["tRsp"][type_name].assign(writer.data(), writer.data() + writer.size());
  }
  writer.reset();
  writer.write(table, 0);
  return HandWrittenPacketAround(writer);
}

template <class Rsp>
class EveryResponse : public ::testing::Test {};

// Each pair uses fields whose marked values differ from a fresh object's, so a response that was
// never filled in fails Marked. The LiveBarrageThermodynamicRsp pair marks the second item, so the
// list must be read past its first element.
void Mark(ZELK::GetLivingInfoRsp& r) { r.detail.liveId = 77; }
bool Marked(const ZELK::GetLivingInfoRsp& r) { return r.detail.liveId == 77; }
void Mark(ZELKVIDEO::AnchorTransRecordHlsRsp& r) { r.replayUrl = "http://r"; }
bool Marked(const ZELKVIDEO::AnchorTransRecordHlsRsp& r) { return r.replayUrl == "http://r"; }
void Mark(ZELKVIDEO::LiveBarrageThermodynamicRsp& r) { r.items.resize(2); r.items[1].count = 77; }
bool Marked(const ZELKVIDEO::LiveBarrageThermodynamicRsp& r) { return r.items.size() == 2 && r.items[1].count == 77; }
void Mark(ZELKVIDEO::HighlightReplayRsp& r) { r.head.msg = "m"; r.liveId = 77; }
bool Marked(const ZELKVIDEO::HighlightReplayRsp& r) { return r.head.msg == "m" && r.liveId == 77; }

// Names the typed cases by position (gtest's default generator trips -Wpedantic).
struct ByIndex {
  template <class T>
  static std::string GetName(int index) {
    return std::to_string(index);
  }
};

using ResponseTypes = ::testing::Types<ZELK::GetLivingInfoRsp, ZELKVIDEO::AnchorTransRecordHlsRsp,
                                       ZELKVIDEO::LiveBarrageThermodynamicRsp, ZELKVIDEO::HighlightReplayRsp>;
TYPED_TEST_SUITE(EveryResponse, ResponseTypes, ByIndex);

TYPED_TEST(EveryResponse, ReturnCodeAndResponse) {
  TypeParam sent;
  Mark(sent);
  const std::string name = TypeParam::className();

  // The three codes take different encodings: 0 is a head alone, -3 fits one byte and 100000 needs
  // four.
  for (int32_t code : {0, -3, 100000}) {
    const std::vector<char> reply = Reply(&sent, &code);
    TypeParam received;
    EXPECT_EQ(DecodeTupResponse(received, reply.data(), reply.size()), code);
    EXPECT_TRUE(Marked(received)) << "the response is read whatever the code";
  }
  // The zero code as the single byte 0x0C.
  {
    const int32_t zero = 0;
    const std::vector<char> reply = Reply(&sent, &zero);
    // 1D is a SimpleList at tag 1, the first 00 the head of its element type, 00 01 the length 1,
    // and 0C the single content byte.
    EXPECT_NE(Hex(reply).find("1D 00 00 01 0C"), std::string::npos);
  }
  // A "?" type name stands for any type.
  {
    const int32_t code = 1;
    const std::vector<char> reply = Reply(&sent, &code, "?");
    TypeParam received;
    EXPECT_EQ(DecodeTupResponse(received, reply.data(), reply.size()), 1);
    EXPECT_TRUE(Marked(received));
  }

  TypeParam received;
  const int32_t failed = 5;
  // Rsp has to be spelled out here, because nullptr gives the compiler nothing to deduce it from.
  const std::vector<char> no_response = Reply<TypeParam>(nullptr, &failed);
  ExpectThrow<std::runtime_error>([&] { DecodeTupResponse(received, no_response.data(), no_response.size()); },
                                  "UniAttribute not found key:tRsp, type:" + name);
  const std::vector<char> no_code = Reply<TypeParam>(&sent, nullptr);
  ExpectThrow<std::runtime_error>([&] { DecodeTupResponse(received, no_code.data(), no_code.size()); },
                                  "UniAttribute not found key:, type:int32");
  const std::vector<char> wrong_type = Reply<TypeParam>(&sent, &failed, "zelkproto.ZELKVIDEO.Other");
  ExpectThrow<std::runtime_error>([&] { DecodeTupResponse(received, wrong_type.data(), wrong_type.size()); },
                                  "UniAttribute type match fail,key:tRsp,type:" + name +
                                      ",may be:zelkproto.ZELKVIDEO.Other");
  // Three bytes cannot hold the four-byte length prefix, so what the reply contains does not
  // matter here.
  ExpectThrow<std::runtime_error>([&] { DecodeTupResponse(received, no_code.data(), 3); }, "packet length too short");
  // A truncated reply: the JCE error passes through unchanged. The header's byte list
  // now reaches one byte past the header, whose length the error names.
  const std::vector<char> whole = Reply(&sent, &failed);
  // One byte is cut off and the four prefix bytes are not counted: a 60-byte reply would be passed
  // as 59 bytes and the text would say 55.
  ExpectThrow<taf::JceDecodeException>([&] { DecodeTupResponse(received, whole.data(), whole.size() - 1); },
                                       "buffer overflow when peekBuf, over " + std::to_string(whole.size() - 5) + ".");
}

// A byte list may come as a List of Char elements, with a head before every byte; the
// reply is then read from copies of those bytes and decodes as it does from SimpleLists.
TEST(ServiceCall, ByteListsSentAsListsOfCharDecodeAlike) {
  // The bytes 00 FD at tag 1 come out as 19 00 02 0C 00 FD: list head, count 2, then the elements,
  // of which the zero shrinks to the lone head 0C.
  const auto list_of_char = [](taf::JceWriter& out, const std::vector<char>& bytes, uint8_t tag) {
    out.writeHead(taf::JceType::List, tag);
    out.write(static_cast<int32_t>(bytes.size()), 0);
    for (char byte : bytes) out.write(static_cast<int8_t>(byte), 0);
  };
  ZELKVIDEO::HighlightReplayRsp sent;
  Mark(sent);
  taf::JceWriter value;
  value.write(sent, 0);
  // The table, its values as Lists: "" -> "int32" -> -3, "tRsp" -> type -> the response.
  taf::JceWriter table;
  // In a map each key is written at tag 0 and its value at tag 1, so the same two tags repeat for
  // every entry and again in the inner maps.
  table.writeHead(taf::JceType::Map, 0);
  table.write(int32_t{2}, 0);
  table.write(std::string(""), 0);
  table.writeHead(taf::JceType::Map, 1);
  table.write(int32_t{1}, 0);
  table.write(std::string("int32"), 0);
  // 00 is the head of a one-byte integer at tag 0 and FD is -3 in two's complement.
  list_of_char(table, Bytes("00 FD"), 1);
  table.write(std::string("tRsp"), 0);
  table.writeHead(taf::JceType::Map, 1);
  table.write(int32_t{1}, 0);
  table.write(sent.className(), 0);
  list_of_char(table, std::vector<char>(value.data(), value.data() + value.size()), 1);
  const std::vector<char> reply = HandWrittenPacket([&](taf::JceWriter& header) {
    list_of_char(header, std::vector<char>(table.data(), table.data() + table.size()), 7);
  });
  ZELKVIDEO::HighlightReplayRsp received;
  EXPECT_EQ(DecodeTupResponse(received, reply.data(), reply.size()), -3);
  EXPECT_TRUE(Marked(received));
  TupPacket packet;
  packet.decode(reply.data(), reply.size());
  // The decoded buffer holds the plain table bytes, with the count and the head before each
  // element gone.
  EXPECT_EQ(packet.buffer, std::vector<char>(table.data(), table.data() + table.size()));
}

TEST(ServiceCall, ResponseFieldFaultsPassThrough) {
  // A HighlightReplayRsp whose items hold a non-struct element.
  UniAttribute::Table2 table;
  // The return code is readable, so the exception can only come from the response.
  table[""]["int32"] = Bytes("0C");
  // 0A opens the struct, 49 00 01 is a list at tag 4 with one element, and 0C is that element: a
  // zero (type 12) where a struct head (type 10) has to stand. 0B closes the struct.
  table["tRsp"]["zelkproto.ZELKVIDEO.HighlightReplayRsp"] = Bytes("0A 49 00 01 0C 0B");
  taf::JceWriter writer;
  writer.write(table, 0);
  const std::vector<char> reply = HandWrittenPacketAround(writer);
  ZELKVIDEO::HighlightReplayRsp rsp;
  ExpectThrow<taf::JceDecodeMismatch>([&] { DecodeTupResponse(rsp, reply.data(), reply.size()); },
                                      "read 'struct' type mismatch, tag: 0, get type: 12.");
}

}  // namespace
