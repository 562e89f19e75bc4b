/*
 * Pins down the wire format and the lookup rules of TupPacket. Values go in with put, encode
 * serialises the attribute table into the buffer and frames it with the header, decode reverses
 * that, and get finds a value by name and type name and decodes it. Expected bytes are written out
 * as hex, and malformed packets are built around raw table bytes so that each error can be matched
 * by exact type and text. Two small structs that differ only in their type name serve as the
 * values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/jce_exception.h"
#include "protocol/tup_packet.h"
#include "protocol_test_util.h"

namespace {

using protocol_test::Bytes;
using protocol_test::ExpectThrow;
using protocol_test::Hex;

// Smallest value a packet can carry: T1{1} is written as 0A 00 01 0B, a struct at tag 0 with one
// number at tag 0. The table files it under "T", the text className returns, not under the C++
// name.
struct T1 {
  int32_t value = 0;
  static std::string className() { return "T"; }
  void resetDefaults() { value = 0; }
  void writeTo(taf::JceWriter& writer) const { writer.write(value, 0); }
  // The field is optional when read, so a struct without it is accepted.
  void readFrom(taf::JceReader& reader) { reader.read(value, 0, false); }
};

// Has the same bytes on the wire as T1, so only the type name can tell the two apart in a lookup.
struct Other {
  int32_t value = 0;
  static std::string className() { return "Other"; }
  void resetDefaults() { value = 0; }
  void writeTo(taf::JceWriter& writer) const { writer.write(value, 0); }
  void readFrom(taf::JceReader& reader) { reader.read(value, 0, false); }
};

// 08 00 01 is a map of one entry, 06 04 and four letters the key "tReq", 18 00 01 the inner map at
// tag 1, 06 01 54 the type name "T", and 1D 00 00 04 the head of a four-byte list that holds
// T1{1}. That makes 23 bytes.
const char* const kWorkedBuffer = "08 00 01 06 04 74 52 65 71 18 00 01 06 01 54 1D 00 00 04 0A 00 01 0B";
// The prefix 2F is 47 and counts itself: 4 prefix bytes, 11 up to the function name, 4 for the
// list head with length 17 (23), the 23 table bytes and 5 for the timeout and the two empty maps.
const std::string kWorkedPacket = std::string("00 00 00 2F 10 02 2C 3C 4C 56 01 73 66 01 66 7D 00 00 17 ") +
                                  kWorkedBuffer + " 8C 98 0C A8 0C";

// A packet whose header holds only the required fields, around an attribute table.
std::vector<char> MinimalPacket(const std::string& table_hex, const std::string& version_hex = "10 02") {
  // The table bytes go in as given, without a check that they form a map, so a test can place a
  // malformed table inside a well-formed header.
  const std::vector<char> table = Bytes(table_hex);
  taf::JceWriter header;
  // The version is copied raw, with its own head, which leaves its encoding to the caller.
  header.writeBuf(Bytes(version_hex).data(), Bytes(version_hex).size());
  header.write(int32_t{0}, 4);
  header.write(std::string("s"), 5);
  header.write(std::string("f"), 6);
  header.write(table, 7);
  // The prefix stays zero, whatever the real size of the packet.
  std::vector<char> packet = Bytes("00 00 00 00");
  packet.insert(packet.end(), header.data(), header.data() + header.size());
  return packet;
}

TEST(TupPacket, FreshPacketDefaults) {
  TupPacket packet;
  EXPECT_EQ(packet.version, 2);
  // The packet's version and its attribute version are two separate settings that both start at 2.
  EXPECT_EQ(packet.attributeVersion(), 2);
  EXPECT_EQ(packet.packetType, 0);
  EXPECT_EQ(packet.messageType, 0);
  EXPECT_EQ(packet.requestId, 0);
  EXPECT_EQ(packet.timeout, 0);
  EXPECT_TRUE(packet.servantName.empty());
  EXPECT_TRUE(packet.funcName.empty());
  EXPECT_TRUE(packet.buffer.empty());
  EXPECT_TRUE(packet.context.empty());
  EXPECT_TRUE(packet.status.empty());
  EXPECT_TRUE(packet.table2().empty());
  EXPECT_TRUE(packet.table3().empty());
}

TEST(TupPacket, WorkedExampleBothWays) {
  TupPacket packet;
  packet.servantName = "s";
  packet.funcName = "f";
  packet.put("tReq", T1{1});
  std::vector<char> out{'x', 'y'};
  packet.encode(out);
  // After encode the packet's own buffer holds the serialised table, the same bytes that sit
  // inside the framed output.
  EXPECT_EQ(Hex(packet.buffer), Hex(std::string(kWorkedBuffer)));
  EXPECT_EQ(packet.buffer.size(), 23u);
  EXPECT_EQ(Hex(out), Hex(kWorkedPacket));
  EXPECT_EQ(out.size(), 47u);

  const std::vector<char> bytes = Bytes(kWorkedPacket);
  TupPacket reply;
  reply.decode(bytes.data(), bytes.size());
  EXPECT_EQ(reply.version, 2);
  EXPECT_EQ(reply.servantName, "s");
  EXPECT_EQ(reply.funcName, "f");
  EXPECT_EQ(Hex(reply.buffer), Hex(std::string(kWorkedBuffer)));
  T1 value;
  reply.get("tReq", value);
  EXPECT_EQ(value.value, 1);
}

TEST(TupPacket, HeaderFieldsRoundTrip) {
  TupPacket packet;
  // 300 characters do not fit a one-byte length, so this name takes the string form with a
  // four-byte length.
  packet.servantName = std::string(300, 's');
  packet.funcName = "f";
  packet.packetType = -3;
  // 70000 is beyond 16 bits and must survive as a 32-bit number.
  packet.messageType = 70000;
  packet.requestId = -1;
  packet.timeout = 3000;
  packet.context = {{"a", "1"}};
  // An entry with an empty value has to come back as an entry, not disappear.
  packet.status = {{"b", "2"}, {"c", ""}};
  packet.put("", int32_t{-5});
  std::vector<char> out;
  packet.encode(out);

  TupPacket reply;
  reply.decode(out.data(), out.size());
  EXPECT_EQ(reply.servantName, packet.servantName);
  EXPECT_EQ(reply.packetType, -3);
  EXPECT_EQ(reply.messageType, 70000);
  EXPECT_EQ(reply.requestId, -1);
  EXPECT_EQ(reply.timeout, 3000);
  EXPECT_EQ(reply.context, packet.context);
  EXPECT_EQ(reply.status, packet.status);
  int32_t code = 0;
  reply.get("", code);
  EXPECT_EQ(code, -5);
}

TEST(TupPacket, EncodeNeedsBothNames) {
  // The first row leaves both names empty and so fixes the order of the checks: servant before
  // function.
  struct {
    const char* servant;
    const char* function;
    const char* text;
  } cases[] = {
      {"", "", "ServantName must not be empty"},
      {"", "f", "ServantName must not be empty"},
      {"s", "", "FuncName must not be empty"},
  };
  for (const auto& c : cases) {
    TupPacket packet;
    packet.servantName = c.servant;
    packet.funcName = c.function;
    std::vector<char> out;
    ExpectThrow<std::runtime_error>([&] { packet.encode(out); }, c.text);
  }
}

TEST(TupPacket, DecodeFaults) {
  // The rows go through the packet in reading order: prefix, each required header field, then the
  // table. An overflow text gives the length of the buffer being read. With "08 00" as the table,
  // a map head is followed by a number head without its value, so the text says 2; a list that
  // claims two bytes but has one fails in the header, where 14 bytes follow the prefix.
  struct {
    std::vector<char> bytes;
    int kind;  // 0 runtime_error, 1 require, 2 mismatch, 3 overflow, 4 invalid value
    const char* text;
  } cases[] = {
      {Bytes(""), 0, "packet length too short"},
      {Bytes("00 00 03"), 0, "packet length too short"},
      {Bytes("00 00 00 04"), 1, "require field not exist, tag: 1"},
      // version as Int32 is wider than its 16-bit field
      {Bytes("00 00 00 09 12 00 00 00 02"), 2, "read 'Short' type mismatch, tag: 1, get type: 2."},
      {Bytes("00 00 00 06 10 02"), 1, "require field not exist, tag: 4"},
      {Bytes("00 00 00 07 10 02 4C"), 1, "require field not exist, tag: 5"},
      {Bytes("00 00 00 0A 10 02 4C 56 01 73"), 1, "require field not exist, tag: 6"},
      {Bytes("00 00 00 0D 10 02 4C 56 01 73 66 01 66"), 1, "require field not exist, tag: 7"},
      {Bytes("00 00 00 10 10 02 4C 56 01 73 66 01 66 7D 00 0C"), 1, "require field not exist, tag: 0"},
      {Bytes("00 00 00 12 10 02 4C 56 01 73 66 01 66 7D 00 00 02 08 00"), 3, "buffer overflow when peekBuf, over 2."},
      {Bytes("00 00 00 11 10 02 4C 56 01 73 66 01 66 7D 00 00 02 08"), 3, "buffer overflow when peekBuf, over 14."},
      {MinimalPacket("09 0C"), 2, "read 'map' type mismatch, tag: 0, get type: 9."},
      {MinimalPacket("08 00 01 06 00 16 00"), 2, "read 'map' type mismatch, tag: 1, get type: 6."},
      {MinimalPacket("08 00 01 06 00 18 00 01 06 00 16 00"), 2, "type mismatch, tag: 1, type: 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    TupPacket packet;
    auto run = [&] { packet.decode(c.bytes.data(), c.bytes.size()); };
    // The exception type is a template argument and must be known at compile time, so the kind is
    // mapped to it here. ExpectThrow compares the exact type, which keeps a derived exception from
    // passing as its base.
    switch (c.kind) {
      case 0: ExpectThrow<std::runtime_error>(run, c.text); break;
      case 1: ExpectThrow<taf::JceDecodeRequireNotExist>(run, c.text); break;
      case 2: ExpectThrow<taf::JceDecodeMismatch>(run, c.text); break;
      case 3: ExpectThrow<taf::JceDecodeException>(run, c.text); break;
      default: ExpectThrow<taf::JceDecodeInvalidValue>(run, c.text); break;
    }
  }
}

TEST(TupPacket, OptionalHeaderFieldsMayBeMissingAndThePrefixIsNotTrusted) {
  // Prefix 0 although the packet is longer; no fields 2, 3, 8, 9, 10.
  const std::vector<char> bytes = MinimalPacket("08 00 01 06 00 18 00 01 06 05 69 6E 74 33 32 1D 00 00 01 0C");
  TupPacket packet;
  packet.timeout = 9;  // a decode does not reset what the reply leaves out
  packet.decode(bytes.data(), bytes.size());
  EXPECT_EQ(packet.packetType, 0);
  EXPECT_EQ(packet.messageType, 0);
  EXPECT_EQ(packet.timeout, 9);
  EXPECT_TRUE(packet.context.empty());
  // Starts away from zero, so that a 0 afterwards must have been read from the packet.
  int32_t code = 7;
  packet.get("", code);  // 0x0C, the zero head, under the empty name
  EXPECT_EQ(code, 0);
}

// One v2 table entry holding a value under each of the given type names.
std::vector<char> PacketWithTypes(const std::vector<std::string>& type_names, const std::string& value_hex) {
  UniAttribute::Table2 table;
  // The same bytes under each type name: whether a get succeeds then depends on the names alone.
  for (const std::string& name : type_names) table["tRsp"][name] = Bytes(value_hex);
  // Indexing creates the key with an empty inner map, a name that exists but has no types.
  table["empty"];
  taf::JceWriter writer;
  writer.write(table, 0);
  return MinimalPacket(Hex(writer));
}

TEST(TupPacket, GetByTypeName) {
  // An exact type name is found wherever it sorts. Otherwise the smallest name decides: if it
  // contains "?", its value is taken, else the error quotes it. In {"?a", "Z"} the "?a" sorts
  // first and matches; in {"A", "Z?"} the "A" comes first and the get fails. The name "empty" has
  // no type to quote, so its text ends after the comma.
  struct {
    std::vector<std::string> types;
    const char* name;
    const char* error;  // nullptr: the value decodes
  } cases[] = {
      {{"T"}, "tRsp", nullptr},
      {{"Other", "T"}, "tRsp", nullptr},
      {{"Other"}, "tRsp", "UniAttribute type match fail,key:tRsp,type:T,may be:Other"},
      {{"A", "Other"}, "tRsp", "UniAttribute type match fail,key:tRsp,type:T,may be:A"},
      {{"?"}, "tRsp", nullptr},
      {{"Some?Thing"}, "tRsp", nullptr},
      {{"?a", "Z"}, "tRsp", nullptr},
      // "?" only counts in the first (smallest) type name.
      {{"A", "Z?"}, "tRsp", "UniAttribute type match fail,key:tRsp,type:T,may be:A"},
      {{"T"}, "empty", "UniAttribute type match fail,key:empty,type:T,"},
      {{"T"}, "", "UniAttribute not found key:, type:T"},
      {{"T"}, "tReq", "UniAttribute not found key:tReq, type:T"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.types[0] + " " + c.name);
    const std::vector<char> bytes = PacketWithTypes(c.types, "0A 00 05 0B");
    TupPacket packet;
    packet.decode(bytes.data(), bytes.size());
    T1 value;
    if (c.error == nullptr) {
      packet.get(c.name, value);
      EXPECT_EQ(value.value, 5);
    } else {
      ExpectThrow<std::runtime_error>([&] { packet.get(c.name, value); }, c.error);
    }
  }

  // The integer type name.
  const std::vector<char> bytes = PacketWithTypes({"T"}, "0C");
  TupPacket packet;
  packet.decode(bytes.data(), bytes.size());
  int32_t code = 0;
  ExpectThrow<std::runtime_error>([&] { packet.get("", code); }, "UniAttribute not found key:, type:int32");
  ExpectThrow<std::runtime_error>([&] { packet.get("tRsp", code); },
                                  "UniAttribute type match fail,key:tRsp,type:int32,may be:T");
}

TEST(TupPacket, GetDecodesWithTheJceRules) {
  // The rows are a zero where a struct head is due, a struct without its end, a struct at tag 1
  // when tag 0 is asked for, and an entry with no bytes. The last two both count as a required
  // field that does not exist.
  struct {
    const char* value_hex;
    const char* text;
    int kind;  // 0 mismatch, 1 overflow, 2 require
  } cases[] = {
      {"0C", "read 'struct' type mismatch, tag: 0, get type: 12.", 0},
      {"0A 00 05", "buffer overflow when peekBuf, over 3.", 1},
      {"1A 0B", "require field not exist, tag: 0", 2},
      {"", "require field not exist, tag: 0", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value_hex);
    const std::vector<char> bytes = PacketWithTypes({"T"}, c.value_hex);
    TupPacket packet;
    packet.decode(bytes.data(), bytes.size());
    T1 value;
    auto run = [&] { packet.get("tRsp", value); };
    switch (c.kind) {
      case 0: ExpectThrow<taf::JceDecodeMismatch>(run, c.text); break;
      case 1: ExpectThrow<taf::JceDecodeException>(run, c.text); break;
      default: ExpectThrow<taf::JceDecodeRequireNotExist>(run, c.text); break;
    }
  }
  // Unknown fields after the known ones are skipped up to the value's StructEnd.
  const std::vector<char> bytes = PacketWithTypes({"T"}, "0A 00 05 1A 00 01 0B 29 0C 0B");
  TupPacket packet;
  packet.decode(bytes.data(), bytes.size());
  T1 value;
  packet.get("tRsp", value);
  EXPECT_EQ(value.value, 5);
}

TEST(TupPacket, PutReplacesAndOrdersByName) {
  TupPacket packet;
  packet.servantName = "s";
  packet.funcName = "f";
  packet.put("tReq", T1{1});
  // The same name and type overwrite the earlier value, while the next put, with another type,
  // adds a second entry beside it under the same name.
  packet.put("tReq", T1{2});
  packet.put("tReq", Other{3});
  packet.put("", int32_t{0});
  // Two names, although four puts were made: both types of "tReq" share one key.
  ASSERT_EQ(packet.table2().size(), 2u);
  EXPECT_EQ(packet.table2().begin()->first, "");
  EXPECT_EQ(Hex(packet.table2().at("").at("int32")), "0C");
  EXPECT_EQ(Hex(packet.table2().at("tReq").at("T")), "0A 00 02 0B");
  EXPECT_EQ(Hex(packet.table2().at("tReq").at("Other")), "0A 00 03 0B");
  std::vector<char> out;
  packet.encode(out);
  TupPacket reply;
  reply.decode(out.data(), out.size());
  T1 t;
  Other other;
  reply.get("tReq", t);
  reply.get("tReq", other);
  EXPECT_EQ(t.value, 2);
  EXPECT_EQ(other.value, 3);
}

TEST(TupPacket, VersionThreeTable) {
  TupPacket packet;
  packet.version = 3;
  // The attribute version picks the table that put and get use, and setting the version field does
  // not change it. It is therefore set before the first put.
  packet.setAttributeVersion(3);
  packet.servantName = "s";
  packet.funcName = "f";
  packet.put("tRsp", T1{4});
  packet.put("", int32_t{1});
  EXPECT_TRUE(packet.table2().empty());
  EXPECT_EQ(Hex(packet.table3().at("tRsp")), "0A 00 04 0B");
  std::vector<char> out;
  packet.encode(out);
  // A version 3 table maps a name straight to its bytes, with no inner map and no type name. The
  // empty name sorts first with 00 01, the code 1, and "tRsp" follows with its four-byte struct.
  EXPECT_EQ(Hex(packet.buffer), "08 00 02 06 00 1D 00 00 02 00 01 06 04 74 52 73 70 1D 00 00 04 0A 00 04 0B");

  // A packet of this system keeps attribute version 2, so a version-3 reply's entries
  // are not found, with the version-2 text.
  TupPacket plain;
  // Decoding succeeds and takes over version 3 from the header but leaves the attribute version
  // alone; it is the later get that fails.
  plain.decode(out.data(), out.size());
  EXPECT_EQ(plain.attributeVersion(), 2);
  EXPECT_EQ(plain.version, 3);
  T1 value;
  ExpectThrow<std::runtime_error>([&] { plain.get("tRsp", value); }, "UniAttribute not found key:tRsp, type:T");

  TupPacket three;
  three.setAttributeVersion(3);
  three.decode(out.data(), out.size());
  EXPECT_EQ(three.attributeVersion(), 3);
  three.get("tRsp", value);
  EXPECT_EQ(value.value, 4);
  int32_t code = 0;
  three.get("", code);
  EXPECT_EQ(code, 1);
  // Version 3 stores no type names, so its text ends with the key.
  ExpectThrow<std::runtime_error>([&] { three.get("missing", value); }, "UniAttribute not found key:missing");
}

}  // namespace
