/*
 * Checks the exact bytes the writer produces for integers, strings, byte lists, maps, structs and
 * lists, and how its buffer grows, resets, copies and moves. Encode turns one value and a tag into
 * hex text to compare, while tests that look at sizes, partial output or failures drive a
 * JceWriter directly. A field begins with a head byte that holds the tag in its high half and the
 * type in its low half, so 56 is tag 5, type 6. Where a test reuses one writer it calls reset()
 * before measuring anew, because writes append.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/jce_exception.h"
#include "protocol/jce_writer.h"
#include "protocol_test_util.h"

namespace {

using protocol_test::Encode;
using protocol_test::ExpectThrow;
using protocol_test::Hex;

// Supplies just its field: the 0A and 0B around it in the expected bytes come from the writer, not
// from writeTo.
struct OneInt {
  int32_t value = 0;
  void writeTo(taf::JceWriter& writer) const { writer.write(value, 0); }
};

struct IntCase {
  int64_t value;
  int width;  // 8, 16, 32, 64: which overload writes it
  uint8_t tag;
  const char* hex;
};

// The cast picks the write overload, so the value has to fit the width or the cast changes it. A
// width other than 8, 16 or 32 goes out as int64_t.
std::string EncodeAs(const IntCase& c) {
  switch (c.width) {
    case 8: return Encode(static_cast<int8_t>(c.value), c.tag);
    case 16: return Encode(static_cast<int16_t>(c.value), c.tag);
    case 32: return Encode(static_cast<int32_t>(c.value), c.tag);
    default: return Encode(c.value, c.tag);
  }
}

TEST(JceWriter, IntegersTakeTheirSmallestForm) {
  // The rows sit on both sides of the signed 8, 16 and 32 bit limits. The form follows the value,
  // not the C++ width: 127 passed as int64_t is 00 7F, while 128 no longer fits a signed byte and
  // becomes 01 00 80. Zero has no payload and is just a head of type 12.
  const IntCase cases[] = {
      {300, 32, 1, "11 01 2C"},
      {-1, 32, 2, "20 FF"},
      {0, 32, 4, "4C"},
      {7, 32, 20, "F0 14 07"},
      {0, 8, 0, "0C"},
      {0, 16, 3, "3C"},
      {0, 64, 15, "FC 0F"},
      {127, 64, 0, "00 7F"},
      {128, 64, 0, "01 00 80"},
      {-128, 32, 0, "00 80"},
      {-129, 32, 0, "01 FF 7F"},
      {32767, 64, 0, "01 7F FF"},
      {32768, 64, 0, "02 00 00 80 00"},
      {-32768, 32, 0, "01 80 00"},
      {-32769, 32, 0, "02 FF FF 7F FF"},
      {2147483647, 64, 0, "02 7F FF FF FF"},
      {2147483648LL, 64, 0, "03 00 00 00 00 80 00 00 00"},
      {-2147483648LL, 64, 0, "02 80 00 00 00"},
      {-2147483649LL, 64, 0, "03 FF FF FF FF 7F FF FF FF"},
      {INT64_MIN, 64, 1, "13 80 00 00 00 00 00 00 00"},
      {0x0102030405060708LL, 64, 1, "13 01 02 03 04 05 06 07 08"},
      {-5, 8, 14, "E0 FB"},
      {1000, 16, 255, "F1 FF 03 E8"},
  };
  for (const IntCase& c : cases) {
    EXPECT_EQ(EncodeAs(c), Hex(std::string(c.hex))) << "value " << c.value << " width " << c.width;
  }
}

TEST(JceWriter, HeadsAreOneByteUpToTag14AndTwoFrom15) {
  // Tags up to 14 fit the high half of the head, so Int32 at tag 14 is E2. A high half of F means
  // the tag follows in a byte of its own, which turns tag 15 into F2 0F.
  struct {
    uint8_t type;
    uint8_t tag;
    const char* hex;
  } cases[] = {
      {taf::JceType::Int32, 0, "02"},   {taf::JceType::Int32, 14, "E2"},   {taf::JceType::Int32, 15, "F2 0F"},
      {taf::JceType::StructEnd, 0, "0B"}, {taf::JceType::SimpleList, 255, "FD FF"}, {taf::JceType::Map, 24, "F8 18"},
  };
  for (const auto& c : cases) {
    taf::JceWriter writer;
    writer.writeHead(c.type, c.tag);
    EXPECT_EQ(Hex(writer), Hex(std::string(c.hex)));
  }
}

TEST(JceWriter, StringsUseString1BelowTwoHundredFiftySixBytes) {
  EXPECT_EQ(Encode(std::string("abc"), 5), "56 03 61 62 63");
  EXPECT_EQ(Encode(std::string(), 2), "26 00");

  taf::JceWriter writer;
  writer.write(std::string(255, 'x'), 0);
  ASSERT_EQ(writer.size(), 2u + 255u);
  EXPECT_EQ(Hex(writer.data(), 2), "06 FF");

  writer.reset();
  // 255 was the last length that fits one byte. 256 switches to type 7 with a four-byte length, so
  // the prefix grows from 2 to 5 bytes.
  writer.write(std::string(256, 'x'), 0);
  ASSERT_EQ(writer.size(), 5u + 256u);
  EXPECT_EQ(Hex(writer.data(), 5), "07 00 00 01 00");
}

TEST(JceWriter, StringLongerThanTheLimitIsRejectedAndNothingWritten) {
  const std::string at_limit(taf::kJceMaxStringLength, 'a');
  const std::string too_long(taf::kJceMaxStringLength + 1, 'a');
  taf::JceWriter writer;
  writer.write(int32_t{1}, 0);
  ExpectThrow<taf::JceDecodeInvalidValue>([&] { writer.write(too_long, 9); },
                                          "invalid string size, tag: 9, size: 104857601");
  // A rejected string must not leave its head behind: the buffer still holds just the earlier
  // field.
  EXPECT_EQ(Hex(writer), "00 01");

  // Map keys are written at tag 0 and string values at tag 1.
  std::map<std::string, std::string> bad_key{{too_long, "v"}};
  ExpectThrow<taf::JceDecodeInvalidValue>([&] { writer.write(bad_key, 3); },
                                          "invalid string size, tag: 0, size: 104857601");
  std::map<std::string, std::string> bad_value{{"k", too_long}};
  ExpectThrow<taf::JceDecodeInvalidValue>([&] { writer.write(bad_value, 3); },
                                          "invalid string size, tag: 1, size: 104857601");

  // Drops whatever the map writes put in the buffer before they threw, so the size below counts
  // one head byte, four length bytes and the text.
  writer.reset();
  writer.write(at_limit, 0);
  EXPECT_EQ(writer.size(), 5u + taf::kJceMaxStringLength);
}

TEST(JceWriter, ByteListIsSimpleList) {
  EXPECT_EQ(Encode(std::vector<char>{}, 7), "7D 00 0C");
  // After the head 1D come the element head 00, the count as an integer at tag 0 (00 02) and then
  // the raw bytes, without a head per element.
  EXPECT_EQ(Encode(std::vector<char>{'\x01', '\xFF'}, 1), "1D 00 00 02 01 FF");
  taf::JceWriter writer;
  writer.write(std::vector<char>(200, '\x05'), 0);
  EXPECT_EQ(Hex(writer.data(), 5), "0D 00 01 00 C8");
  EXPECT_EQ(writer.size(), 5u + 200u);
}

TEST(JceWriter, MapsWriteEntriesInAscendingKeyOrder) {
  const std::map<std::string, std::string> strings{{"b", "2"}, {"a", "1"}};
  // "b" is inserted first but "a" is written first. After the head 98 and the count 00 02, each
  // entry is a key at tag 0 (06 01 61) and a value at tag 1 (16 01 31).
  EXPECT_EQ(Encode(strings, 9), "98 00 02 06 01 61 16 01 31 06 01 62 16 01 32");
  EXPECT_EQ(Encode(std::map<std::string, std::string>{}, 10), "A8 0C");

  const std::map<std::string, std::vector<char>> bytes{{"k", {'\x07'}}};
  EXPECT_EQ(Encode(bytes, 0), "08 00 01 06 01 6B 1D 00 00 01 07");

  const std::map<std::string, std::map<std::string, std::vector<char>>> nested{{"", {{"int32", {'\x0C'}}}}};
  EXPECT_EQ(Encode(nested, 0), "08 00 01 06 00 18 00 01 06 05 69 6E 74 33 32 1D 00 00 01 0C");
}

TEST(JceWriter, StructsAndListsOfThem) {
  EXPECT_EQ(Encode(OneInt{1}, 0), "0A 00 01 0B");
  // A zero field is written as 0C, not left out.
  EXPECT_EQ(Encode(OneInt{0}, 16), "FA 10 0C 0B");
  EXPECT_EQ(Encode(std::vector<OneInt>{{1}, {2}}, 3), "39 00 02 0A 00 01 0B 0A 00 02 0B");
  EXPECT_EQ(Encode(std::vector<OneInt>{}, 3), "39 0C");
  EXPECT_EQ(Encode(std::vector<std::string>{"x", ""}, 17), "F9 11 00 02 06 01 78 06 00");
}

TEST(JceWriter, GrowsToTwiceTheNeededLengthAndResetKeepsCapacity) {
  taf::JceWriter writer;
  writer.writeBuf("abc", 3);
  EXPECT_EQ(writer.capacity(), 6u);
  // 3 + 4 = 7 exceeds the capacity of 6, so the buffer grows to 2 * 7 = 14.
  writer.writeBuf("defg", 4);  // needs 7
  EXPECT_EQ(writer.capacity(), 14u);
  EXPECT_EQ(std::string(writer.data(), writer.size()), "abcdefg");
  writer.reset();
  EXPECT_EQ(writer.size(), 0u);
  EXPECT_EQ(writer.capacity(), 14u);
  writer.writeBuf("z", 1);
  EXPECT_EQ(std::string(writer.data(), writer.size()), "z");

  // Many small appends stay correct across reallocations.
  taf::JceWriter many;
  // The values run from 1 to 100 and avoid 0, which would be a head alone. Each append therefore
  // takes two bytes, with its value at the odd index.
  for (int i = 0; i < 10000; ++i) many.write(static_cast<int8_t>(i % 100 + 1), 0);
  ASSERT_EQ(many.size(), 20000u);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(many.data()[2 * i + 1], static_cast<char>(i % 100 + 1));

  taf::JceWriter copy = many;
  EXPECT_EQ(Hex(copy), Hex(many));
  taf::JceWriter moved = std::move(copy);
  EXPECT_EQ(moved.size(), 20000u);
  EXPECT_EQ(copy.size(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from writer is empty
  // The moved-from writer must also accept new writes, not just report a size of 0.
  copy.writeBuf("q", 1);
  EXPECT_EQ(std::string(copy.data(), copy.size()), "q");
}

}  // namespace
