#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "protocol/jce_exception.h"
#include "protocol/jce_reader.h"
#include "protocol/jce_writer.h"
#include "protocol_test_util.h"

namespace {

using protocol_test::Bytes;
using protocol_test::ExpectThrow;
using protocol_test::Hex;

// A struct with a known field at tag 0 and one at tag 5, so anything in between or
// after is unknown to it.
struct Probe {
  int32_t first = -7;
  std::string fifth = "unset";
  void resetDefaults() {
    first = -7;
    fifth = "unset";
  }
  void readFrom(taf::JceReader& reader) {
    reader.read(first, 0, false);
    reader.read(fifth, 5, false);
  }
  void writeTo(taf::JceWriter& writer) const {
    writer.write(first, 0);
    writer.write(fifth, 5);
  }
};

// A struct with a struct field: Probe at tag 0, a number at tag 1.
struct Outer {
  Probe inner;
  int32_t number = 11;
  void resetDefaults() { *this = Outer(); }
  void readFrom(taf::JceReader& reader) {
    reader.read(inner, 0, false);
    reader.read(number, 1, false);
  }
};

enum class Err { None, Overflow, Require, Mismatch, Invalid };

void CheckError(Err kind, const std::string& text, const std::function<void()>& f) {
  switch (kind) {
    case Err::Overflow: ExpectThrow<taf::JceDecodeException>(f, text); break;
    case Err::Require: ExpectThrow<taf::JceDecodeRequireNotExist>(f, text); break;
    case Err::Mismatch: ExpectThrow<taf::JceDecodeMismatch>(f, text); break;
    case Err::Invalid: ExpectThrow<taf::JceDecodeInvalidValue>(f, text); break;
    case Err::None: f(); break;
  }
}

struct IntReadCase {
  const char* hex;
  int width;
  uint8_t tag;
  bool required;
  int64_t expected;  // value after the read (the preset 99 when the field is absent)
  int32_t count;     // what read() returns
  Err error;
  const char* text;
};

template <class T>
void RunIntCase(const IntReadCase& c) {
  const std::vector<char> bytes = Bytes(c.hex);
  taf::JceReader reader(bytes.data(), bytes.size());
  T value = 99;
  int32_t count = -1;
  CheckError(c.error, c.text, [&] { count = reader.read(value, c.tag, c.required); });
  if (c.error == Err::None) {
    EXPECT_EQ(static_cast<int64_t>(value), c.expected);
    EXPECT_EQ(count, c.count);
  }
}

TEST(JceReader, IntegersAcceptNarrowerFormsAndRejectWiderOnes) {
  const IntReadCase cases[] = {
      {"0C", 8, 0, true, 0, 1, Err::None, ""},
      {"0C", 16, 0, true, 0, 1, Err::None, ""},
      {"0C", 32, 0, true, 0, 1, Err::None, ""},
      {"0C", 64, 0, true, 0, 1, Err::None, ""},
      {"00 FF", 8, 0, true, -1, 1, Err::None, ""},
      {"00 80", 64, 0, true, -128, 1, Err::None, ""},
      {"01 FF 7F", 16, 0, true, -129, 1, Err::None, ""},
      {"01 FF 7F", 64, 0, true, -129, 1, Err::None, ""},
      {"02 80 00 00 00", 32, 0, true, INT32_MIN, 1, Err::None, ""},
      {"02 FF FF FF FE", 64, 0, true, -2, 1, Err::None, ""},
      {"03 01 02 03 04 05 06 07 08", 64, 0, true, 0x0102030405060708LL, 1, Err::None, ""},
      {"F2 18 5F 5E 10 00", 32, 24, true, 1600000000, 1, Err::None, ""},
      // Wider on the wire than the destination: a mismatch, never a truncation.
      {"01 00 80", 8, 0, true, 0, 0, Err::Mismatch, "read 'Char' type mismatch, tag: 0, get type: 1."},
      {"22 00 01 00 00", 16, 2, true, 0, 0, Err::Mismatch, "read 'Short' type mismatch, tag: 2, get type: 2."},
      {"E3 00 00 00 00 00 00 00 01", 32, 14, true, 0, 0, Err::Mismatch,
       "read 'Int32' type mismatch, tag: 14, get type: 3."},
      {"06 01 61", 64, 0, true, 0, 0, Err::Mismatch, "read 'Int64' type mismatch, tag: 0, get type: 6."},
      {"0A 0B", 32, 0, true, 0, 0, Err::Mismatch, "read 'Int32' type mismatch, tag: 0, get type: 10."},
      // Absent fields.
      {"", 8, 3, true, 0, 0, Err::Require, "require field not exist, tag: 3."},
      {"", 16, 3, true, 0, 0, Err::Require, "require field not exist, tag: 3"},
      {"", 32, 3, true, 0, 0, Err::Require, "require field not exist, tag: 3"},
      {"", 64, 3, true, 0, 0, Err::Require, "require field not exist, tag: 3"},
      {"", 32, 3, false, 99, 0, Err::None, ""},
      {"0B", 32, 0, false, 99, 0, Err::None, ""},       // struct end comes first
      {"20 05", 32, 1, false, 99, 0, Err::None, ""},    // a higher tag: not consumed
      {"00 01 20 05", 8, 2, true, 5, 1, Err::None, ""},  // a lower tag is skipped
      // A truncated payload fails the read; a truncated head makes the search give up.
      {"02 00 01", 32, 0, true, 0, 0, Err::Overflow, "buffer overflow when peekBuf, over 3."},
      {"13 00 00", 64, 1, false, 0, 0, Err::Overflow, "buffer overflow when peekBuf, over 3."},
      {"F2", 32, 20, false, 99, 0, Err::None, ""},
      {"F2", 32, 20, true, 0, 0, Err::Require, "require field not exist, tag: 20"},
  };
  for (const IntReadCase& c : cases) {
    SCOPED_TRACE(std::string(c.hex) + " width " + std::to_string(c.width));
    switch (c.width) {
      case 8: RunIntCase<int8_t>(c); break;
      case 16: RunIntCase<int16_t>(c); break;
      case 32: RunIntCase<int32_t>(c); break;
      default: RunIntCase<int64_t>(c); break;
    }
  }
}

TEST(JceReader, EveryIntegerKindRoundTripsThroughTheWriter) {
  const int64_t values[] = {0, 1, -1, 127, 128, -128, -129, 32767, 32768, -32768, -32769,
                            INT32_MAX, static_cast<int64_t>(INT32_MAX) + 1, INT32_MIN,
                            static_cast<int64_t>(INT32_MIN) - 1, INT64_MAX, INT64_MIN};
  for (int64_t v : values) {
    for (uint8_t tag : {uint8_t{0}, uint8_t{14}, uint8_t{15}, uint8_t{200}}) {
      taf::JceWriter writer;
      writer.write(v, tag);
      taf::JceReader reader(writer.data(), writer.size());
      int64_t back = 42;
      ASSERT_EQ(reader.read(back, tag, true), 1);
      EXPECT_EQ(back, v) << "tag " << int(tag);
      EXPECT_EQ(reader.position(), writer.size());
    }
  }
}

TEST(JceReader, WrittenExamplesReadBack) {
  struct {
    const char* hex;
    uint8_t tag;
    int64_t value;
  } ints[] = {{"11 01 2C", 1, 300}, {"20 FF", 2, -1}, {"4C", 4, 0}, {"F0 14 07", 20, 7}, {"E2 00 00 00 09", 14, 9}};
  for (const auto& c : ints) {
    const std::vector<char> bytes = Bytes(c.hex);
    taf::JceReader reader(bytes.data(), bytes.size());
    int32_t value = 123;
    EXPECT_EQ(reader.read(value, c.tag, true), 1) << c.hex;
    EXPECT_EQ(value, c.value) << c.hex;
    EXPECT_EQ(reader.position(), bytes.size()) << c.hex;
  }
  const std::vector<char> abc = Bytes("56 03 61 62 63");
  taf::JceReader text_reader(abc.data(), abc.size());
  std::string text;
  text_reader.read(text, 5, true);
  EXPECT_EQ(text, "abc");

  const std::vector<char> empty = Bytes("7D 00 0C");
  taf::JceReader list_reader(empty.data(), empty.size());
  std::vector<char> list{'x'};
  list_reader.read(list, 7, true);
  EXPECT_TRUE(list.empty());

  const std::vector<char> one = Bytes("0A 00 01 0B");
  taf::JceReader struct_reader(one.data(), one.size());
  Probe probe;
  struct_reader.read(probe, 0, true);
  EXPECT_EQ(probe.first, 1);
  EXPECT_EQ(struct_reader.position(), 4u);
}

struct StringReadCase {
  const char* hex;
  bool required;
  const char* expected;
  Err error;
  const char* text;
};

TEST(JceReader, Strings) {
  const StringReadCase cases[] = {
      {"26 03 61 62 63", true, "abc", Err::None, ""},
      {"26 00", true, "", Err::None, ""},
      {"27 00 00 00 02 68 69", true, "hi", Err::None, ""},
      {"27 00 00 00 00", true, "", Err::None, ""},
      {"", false, "old", Err::None, ""},
      {"", true, "", Err::Require, "require field not exist, tag: 2"},
      {"22 00 00 00 01", true, "", Err::Mismatch, "read 'string' type mismatch, tag: 2, get type: 2."},
      {"29 0C", true, "", Err::Mismatch, "read 'string' type mismatch, tag: 2, get type: 9."},
      {"26 05 61 62", true, "", Err::Overflow, "buffer overflow when peekBuf, over 4."},
      {"27 00 00 00 05 61", true, "", Err::Overflow, "buffer overflow when peekBuf, over 6."},
      {"27 06 40 00 00", true, "", Err::Overflow, "buffer overflow when peekBuf, over 5."},  // exactly the limit
      {"27 06 40 00 01", true, "", Err::Invalid, "invalid string size, tag: 2, size: 104857601"},
      {"27 FF FF FF FF", true, "", Err::Invalid, "invalid string size, tag: 2, size: -1"},
  };
  for (const StringReadCase& c : cases) {
    SCOPED_TRACE(c.hex);
    const std::vector<char> bytes = Bytes(c.hex);
    taf::JceReader reader(bytes.data(), bytes.size());
    std::string value = "old";
    CheckError(c.error, c.text, [&] { reader.read(value, 2, c.required); });
    if (c.error == Err::None) {
      EXPECT_EQ(value, c.expected);
    }
  }

  // A String4 at the limit reads in full.
  std::vector<char> big = Bytes("07 06 40 00 00");
  big.resize(big.size() + taf::kJceMaxStringLength, 'z');
  taf::JceReader reader(big.data(), big.size());
  std::string value;
  reader.read(value, 0, true);
  EXPECT_EQ(value.size(), taf::kJceMaxStringLength);
}

// What one read did: its result and value, or its fault (type and text), and where it
// left the reader.
struct ReadOutcome {
  int32_t result = -1;
  std::string value;
  std::string fault;
  size_t position = 0;
};

std::string Shown(int64_t value) { return std::to_string(value); }
std::string Shown(const std::string& value) { return "\"" + value + "\""; }
std::string Shown(std::string_view value) { return "\"" + std::string(value) + "\""; }

// Reads the field of this tag from bytes that start with the Char field "00 07". With
// the prefix consumed first, the wanted field is the next one, which the reader takes
// inline when it can; without, the read has to search past the prefix.
template <class T>
ReadOutcome ReadPastPrefix(const std::vector<char>& bytes, uint8_t tag, bool consume_prefix) {
  taf::JceReader reader(bytes.data(), bytes.size());
  ReadOutcome out;
  try {
    if (consume_prefix) {
      int8_t prefix = 0;
      reader.read(prefix, 0, true);
    }
    T value{};
    out.result = reader.read(value, tag, true);
    if constexpr (std::is_integral_v<T>) {
      out.value = Shown(static_cast<int64_t>(value));
    } else {
      out.value = Shown(value);
    }
  } catch (const taf::JceDecodeException& e) {
    out.fault = std::string(typeid(e).name()) + ": " + e.what();
  }
  out.position = reader.position();
  return out;
}

// The next field is read inline when its head and payload allow it, and by the full
// search otherwise; both ways must give the same value, position and fault, for every
// type on the wire, whole or cut short, under one-byte and two-byte heads.
TEST(JceReader, TheNextFieldReadsAsASearchReadsIt) {
  const struct {
    uint8_t type;
    const char* payload;
  } fields[] = {
      {12, ""},                            // ZeroTag
      {0, "80"},                           // Char
      {0, ""},                             // Char without its byte
      {1, "FF 7F"},                        // Short
      {1, "80 00"},
      {1, "01"},                           // cut short
      {2, "80 00 00 00"},                  // Int32
      {2, "00 00 01"},                     // cut short
      {3, "01 02 03 04 05 06 07 08"},      // Int64
      {3, "FF FF FF FF FF FF FF FE"},
      {3, "01 02 03 04 05 06 07"},         // cut short
      {4, "00 00 00 00"},                  // Float: no integer, no string
      {6, "03 61 62 63"},                  // String1
      {6, "00"},
      {6, "02 61"},                        // fewer bytes than its length
      {6, ""},                             // no length byte
      {6, "10 30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46"},  // 16 bytes: past a small string
      {7, "00 00 00 02 68 69"},            // String4
      {7, "00 00 00 05 61"},               // fewer bytes than its length
      {10, "0B"},                          // a struct
      {11, ""},                            // a struct's end: the field is absent
  };
  // Tags with a one-byte head, with a two-byte head, and tag 3 written in the two-byte
  // form, which is rare but valid.
  const struct {
    uint8_t tag;
    bool long_form;
  } heads[] = {{1, false}, {14, false}, {15, true}, {20, true}, {255, true}, {3, true}};
  for (const auto& head : heads) {
    for (const auto& field : fields) {
      char head_hex[8];
      if (head.long_form) {
        std::snprintf(head_hex, sizeof(head_hex), "F%X %02X", field.type, head.tag);
      } else {
        std::snprintf(head_hex, sizeof(head_hex), "%X%X", head.tag, field.type);
      }
      const std::string hex = std::string("00 07 ") + head_hex + " " + field.payload;
      const std::vector<char> bytes = Bytes(hex);
      const auto check = [&](auto type_tag, const char* name) {
        using T = decltype(type_tag);
        SCOPED_TRACE(hex + " into " + name);
        const ReadOutcome next = ReadPastPrefix<T>(bytes, head.tag, true);
        const ReadOutcome searched = ReadPastPrefix<T>(bytes, head.tag, false);
        EXPECT_EQ(next.fault, searched.fault);
        EXPECT_EQ(next.result, searched.result);
        EXPECT_EQ(next.value, searched.value);
        EXPECT_EQ(next.position, searched.position);
      };
      check(int8_t{}, "int8");
      check(int16_t{}, "int16");
      check(int32_t{}, "int32");
      check(int64_t{}, "int64");
      check(std::string{}, "string");
      check(std::string_view{}, "string_view");
    }
  }

  // And the two ways do read the values, not agree on nothing.
  const std::vector<char> number = Bytes("00 07 F1 14 FF 7F");
  const std::vector<char> text = Bytes("00 07 56 02 68 69");
  for (bool consume_prefix : {true, false}) {
    EXPECT_EQ(ReadPastPrefix<int32_t>(number, 20, consume_prefix).value, "-129");
    EXPECT_EQ(ReadPastPrefix<int32_t>(number, 20, consume_prefix).position, 6u);
    EXPECT_EQ(ReadPastPrefix<std::string>(text, 5, consume_prefix).value, "\"hi\"");
    EXPECT_EQ(ReadPastPrefix<std::string>(text, 5, consume_prefix).position, 6u);
  }
}

struct ByteListCase {
  const char* hex;
  const char* expected_hex;
  Err error;
  const char* text;
};

TEST(JceReader, ByteListsFromSimpleListOrListOfChar) {
  const ByteListCase cases[] = {
      {"1D 00 00 03 01 02 03", "01 02 03", Err::None, ""},
      {"1D 00 0C", "", Err::None, ""},
      // The same bytes sent as a List of Char elements.
      {"19 00 03 00 01 00 02 00 03", "01 02 03", Err::None, ""},
      {"19 00 02 0C 00 FF", "00 FF", Err::None, ""},
      {"19 0C", "", Err::None, ""},
      {"", "", Err::Require, "require field not exist, tag: 1"},
      {"16 00", "", Err::Mismatch, "type mismatch, tag: 1, type: 6"},
      {"1D 01 00 01 00 01", "", Err::Mismatch, "type mismatch, tag: 1, type: 13, 1"},
      {"1D 00 00 FF", "", Err::Invalid, "invalid size, tag: 1, type: 13, 0, size: -1"},
      // One byte more than the data holds: the overflow of copying them.
      {"1D 00 00 04 01 02 03", "", Err::Overflow, "buffer overflow when peekBuf, over 7."},
      // A List declaring more elements than it holds fails at the first missing one.
      {"19 00 03 00 01 00 02", "", Err::Require, "require field not exist, tag: 0."},
      {"1D 00", "", Err::Require, "require field not exist, tag: 0"},
      {"19 00 FF", "", Err::Invalid, "invalid size, tag: 1, type: 9, size: -1"},
      {"19 00 02 00 01 10 02", "", Err::Require, "require field not exist, tag: 0."},
      {"19 00 01 01 00 01", "", Err::Mismatch, "read 'Char' type mismatch, tag: 0, get type: 1."},
  };
  for (const ByteListCase& c : cases) {
    SCOPED_TRACE(c.hex);
    const std::vector<char> bytes = Bytes(c.hex);
    taf::JceReader reader(bytes.data(), bytes.size());
    std::vector<char> value{'x'};
    CheckError(c.error, c.text, [&] { reader.read(value, 1, true); });
    if (c.error == Err::None) {
      EXPECT_EQ(Hex(value), Hex(std::string(c.expected_hex)));
    }
  }
}

TEST(JceReader, ListsOfStringsAndStructs) {
  {
    const std::vector<char> bytes = Bytes("39 00 02 06 01 61 06 00");
    taf::JceReader reader(bytes.data(), bytes.size());
    std::vector<std::string> value{"old", "old", "old"};
    EXPECT_EQ(reader.read(value, 3, true), 1);
    EXPECT_EQ(value, (std::vector<std::string>{"a", ""}));
  }
  {
    // Each element is reset before it is read, and unknown fields in it are skipped.
    const std::vector<char> bytes = Bytes("39 00 02 0A 00 05 0B 0A 56 01 62 6C 0B");
    taf::JceReader reader(bytes.data(), bytes.size());
    std::vector<Probe> value;
    reader.read(value, 3, true);
    ASSERT_EQ(value.size(), 2u);
    EXPECT_EQ(value[0].first, 5);
    EXPECT_EQ(value[0].fifth, "unset");
    EXPECT_EQ(value[1].first, -7);
    EXPECT_EQ(value[1].fifth, "b");
  }
  struct {
    const char* hex;
    bool structs;
    Err error;
    const char* text;
  } errors[] = {
      {"36 00", false, Err::Mismatch, "read 'vector' type mismatch, tag: 3, get type: 6."},
      {"38 0C", true, Err::Mismatch, "read 'vector' type mismatch, tag: 3, get type: 8."},
      {"39 00 FE", false, Err::Invalid, "invalid size, tag: 3, type: 9, size: -2"},
      {"39 00 FE", true, Err::Invalid, "invalid size, tag: 3, type: 9, size: -2"},
      {"39 00 01 0C", true, Err::Mismatch, "read 'struct' type mismatch, tag: 0, get type: 12."},
      {"39 00 01 02 00 00 00 01", false, Err::Mismatch, "read 'string' type mismatch, tag: 0, get type: 2."},
      {"39 00 01 16 00", false, Err::Require, "require field not exist, tag: 0"},
      {"39", true, Err::Require, "require field not exist, tag: 0"},
      {"", true, Err::Require, "require field not exist, tag: 3"},
      {"39 00 01 0A 00 01", true, Err::Overflow, "buffer overflow when peekBuf, over 6."},
  };
  for (const auto& c : errors) {
    SCOPED_TRACE(c.hex);
    const std::vector<char> bytes = Bytes(c.hex);
    taf::JceReader reader(bytes.data(), bytes.size());
    if (c.structs) {
      std::vector<Probe> value;
      CheckError(c.error, c.text, [&] { reader.read(value, 3, true); });
    } else {
      std::vector<std::string> value;
      CheckError(c.error, c.text, [&] { reader.read(value, 3, true); });
    }
  }
}

TEST(JceReader, Maps) {
  {
    // The second "a" is dropped: the first occurrence of a key wins.
    const std::vector<char> bytes = Bytes("48 00 03 06 01 61 16 01 31 06 01 62 16 01 32 06 01 61 16 01 33");
    taf::JceReader reader(bytes.data(), bytes.size());
    std::map<std::string, std::string> value{{"stale", "x"}};
    reader.read(value, 4, true);
    EXPECT_EQ(value, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  }
  {
    // Keys out of order still land sorted.
    const std::vector<char> bytes = Bytes("08 00 02 06 01 7A 1D 00 00 01 01 06 01 61 1D 00 0C");
    taf::JceReader reader(bytes.data(), bytes.size());
    std::map<std::string, std::vector<char>> value;
    reader.read(value, 0, true);
    ASSERT_EQ(value.size(), 2u);
    EXPECT_EQ(value["a"], std::vector<char>{});
    EXPECT_EQ(value["z"], std::vector<char>{'\x01'});
  }
  {
    // Text keys and values out of order, a repeated key among them (not the last one
    // read), a key past the small-string size: sorted, the first occurrence kept; read
    // in place the same.
    const std::vector<char> bytes = Bytes(
        "48 00 05 06 01 63 16 01 33 06 01 61 16 01 31 06 01 63 16 01 78 06 10 6B 6B 6B 6B 6B 6B 6B 6B 6B 6B 6B 6B 6B "
        "6B 6B 6B 16 01 6C 06 01 62 16 00");
    const std::map<std::string, std::string> expected{{"a", "1"}, {"b", ""}, {"c", "3"}, {"kkkkkkkkkkkkkkkk", "l"}};
    taf::JceReader reader(bytes.data(), bytes.size());
    std::map<std::string, std::string> value;
    reader.read(value, 4, true);
    EXPECT_EQ(value, expected);
    EXPECT_EQ(reader.position(), bytes.size());
    taf::JceReader view_reader(bytes.data(), bytes.size());
    std::map<std::string_view, std::string_view> view;
    view_reader.read(view, 4, true);
    const std::map<std::string, std::string> copied(view.begin(), view.end());
    EXPECT_EQ(copied, expected);
  }
  {
    std::map<std::string, std::string> value{{"kept", "y"}};
    const std::vector<char> bytes = Bytes("58 0C");
    taf::JceReader reader(bytes.data(), bytes.size());
    EXPECT_EQ(reader.read(value, 4, false), 0);  // absent: untouched
    EXPECT_EQ(value.size(), 1u);
    EXPECT_EQ(reader.read(value, 5, false), 1);  // present and empty: cleared
    EXPECT_TRUE(value.empty());
  }
  struct {
    const char* hex;
    Err error;
    const char* text;
  } errors[] = {
      {"49 0C", Err::Mismatch, "read 'map' type mismatch, tag: 4, get type: 9."},
      {"48 00 FF", Err::Invalid, "invalid map, tag: 4, size: -1"},
      {"48 00 01 16 01 31 06 01 61", Err::Require, "require field not exist, tag: 0"},
      {"48 00 01 06 01 61", Err::Require, "require field not exist, tag: 1"},
      {"48 00 01 06 01 61 12 00 00 00 01", Err::Mismatch, "read 'string' type mismatch, tag: 1, get type: 2."},
  };
  for (const auto& c : errors) {
    SCOPED_TRACE(c.hex);
    const std::vector<char> bytes = Bytes(c.hex);
    taf::JceReader reader(bytes.data(), bytes.size());
    std::map<std::string, std::string> value;
    CheckError(c.error, c.text, [&] { reader.read(value, 4, true); });
  }
}

TEST(JceReader, StructFields) {
  {
    const std::vector<char> bytes = Bytes("0A 00 01 0B");
    taf::JceReader reader(bytes.data(), bytes.size());
    Probe value;
    value.fifth = "changed";
    EXPECT_EQ(reader.read(value, 0, true), 1);
    EXPECT_EQ(value.first, 1);
    EXPECT_EQ(value.fifth, "unset");  // reset before reading
    EXPECT_EQ(reader.position(), 4u);
  }
  {
    // A struct field of a struct that was just reset is at its defaults: read as it is.
    const std::vector<char> bytes = Bytes("2A 0A 00 05 0B 0B");
    taf::JceReader reader(bytes.data(), bytes.size());
    Outer value;
    value.inner.fifth = "changed";
    value.number = 4;
    EXPECT_EQ(reader.read(value, 2, true), 1);
    EXPECT_EQ(value.inner.first, 5);
    EXPECT_EQ(value.inner.fifth, "unset");
    EXPECT_EQ(value.number, 11);
    EXPECT_EQ(reader.position(), bytes.size());
  }
  {
    // Read at the top level, a struct is not reset, so its struct fields still are.
    const std::vector<char> bytes = Bytes("0A 00 05 0B");
    taf::JceReader reader(bytes.data(), bytes.size());
    Outer value;
    value.inner.fifth = "changed";
    value.number = 4;
    value.readFrom(reader);
    EXPECT_EQ(value.inner.first, 5);
    EXPECT_EQ(value.inner.fifth, "unset");
    EXPECT_EQ(value.number, 4);  // absent: kept
  }
  {
    Probe value;
    value.first = 3;
    const std::vector<char> bytes = Bytes("2C");
    taf::JceReader reader(bytes.data(), bytes.size());
    EXPECT_EQ(reader.read(value, 1, false), 0);
    EXPECT_EQ(value.first, 3);  // an absent optional struct is not reset
  }
  struct {
    const char* hex;
    Err error;
    const char* text;
  } errors[] = {
      {"", Err::Require, "require field not exist, tag: 1"},
      {"1C", Err::Mismatch, "read 'struct' type mismatch, tag: 1, get type: 12."},
      {"12 00 00 00 01", Err::Mismatch, "read 'struct' type mismatch, tag: 1, get type: 2."},
      {"1A 00 01", Err::Overflow, "buffer overflow when peekBuf, over 3."},  // no StructEnd
  };
  for (const auto& c : errors) {
    SCOPED_TRACE(c.hex);
    const std::vector<char> bytes = Bytes(c.hex);
    taf::JceReader reader(bytes.data(), bytes.size());
    Probe value;
    CheckError(c.error, c.text, [&] { reader.read(value, 1, true); });
  }
}

// Unknown fields of every kind between the known ones, and after them, are skipped.
TEST(JceReader, UnknownFieldsOfEveryKindAreSkipped) {
  const char* unknown[] = {
      "10 05",                                     // Char
      "11 01 00",                                  // Short
      "12 00 00 00 01",                            // Int32
      "13 00 00 00 00 00 00 00 01",                // Int64
      "14 3F 80 00 00",                            // Float
      "15 3F F0 00 00 00 00 00 00",                // Double
      "16 02 68 69",                               // String1
      "17 00 00 00 01 21",                         // String4
      "18 00 01 06 01 6B 16 01 76",                // Map
      "19 00 02 0C 06 01 78",                      // List
      "1A 0A 00 01 0B 26 01 79 0B",                // StructBegin, with a nested struct
      "1C",                                        // ZeroTag
      "1D 00 00 03 01 02 03",                      // SimpleList
      "1A 19 00 01 0A 18 00 01 06 00 1D 00 0C 0B 0B",  // struct > list > struct > map > simple list
  };
  for (const char* field : unknown) {
    SCOPED_TRACE(field);
    // Probe knows tags 0 and 5: the unknown field sits at tag 1, and again at tag 6
    // (after everything Probe reads, so skipToStructEnd must pass over it).
    std::string body = std::string("0A 00 2A ") + field + " 56 01 66 ";
    std::string tail = field;
    tail[0] = '6';
    body += tail + " 0B 20 09";
    const std::vector<char> bytes = Bytes(body);
    taf::JceReader reader(bytes.data(), bytes.size());
    Probe value;
    ASSERT_NO_THROW(reader.read(value, 0, true));
    EXPECT_EQ(value.first, 42);
    EXPECT_EQ(value.fifth, "f");
    int32_t after = 0;
    reader.read(after, 2, true);  // the reader stands right after the struct
    EXPECT_EQ(after, 9);
  }
}

TEST(JceReader, SkipErrors) {
  struct {
    const char* hex;
    const char* text;
  } cases[] = {
      {"0E", "skipField with invalid type, type value:14."},
      {"0F", "skipField with invalid type, type value:15."},
      {"0D 01 00 01 00", "skipField with invalid type, type value: 13, 1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    const std::vector<char> bytes = Bytes(c.hex);
    taf::JceReader reader(bytes.data(), bytes.size());
    uint8_t type = 0;
    uint8_t tag = 0;
    reader.readHead(type, tag);
    ExpectThrow<taf::JceDecodeMismatch>([&] { reader.skipField(type); }, c.text);

    // Inside a tag search the same fault only means "not there".
    taf::JceReader searching(bytes.data(), bytes.size());
    int32_t value = 5;
    EXPECT_EQ(searching.read(value, 3, false), 0);
    EXPECT_EQ(value, 5);
    taf::JceReader requiring(bytes.data(), bytes.size());
    ExpectThrow<taf::JceDecodeRequireNotExist>([&] { requiring.read(value, 3, true); },
                                               "require field not exist, tag: 3");
  }

  // skipToStructEnd does not stop at the end of the data.
  const std::vector<char> open = Bytes("00 01 16 00");
  taf::JceReader reader(open.data(), open.size());
  ExpectThrow<taf::JceDecodeException>([&] { reader.skipToStructEnd(); }, "buffer overflow when peekBuf, over 4.");
}

TEST(JceReader, NegativeCountsSkipNothing) {
  // A skipped list and map with negative counts pass over just their count.
  const std::vector<char> bytes = Bytes("09 00 FF 18 00 FE 20 07");
  taf::JceReader reader(bytes.data(), bytes.size());
  int32_t value = 0;
  reader.read(value, 2, true);
  EXPECT_EQ(value, 7);
}

TEST(JceReader, SkipPastTheEndNeverMovesBackwards) {
  // A String4 claiming 0xFFFFFFF0 bytes, then a field the search would want.
  const std::vector<char> bytes = Bytes("07 FF FF FF F0 10 05");
  taf::JceReader reader(bytes.data(), bytes.size());
  int32_t value = 1;
  EXPECT_EQ(reader.read(value, 1, false), 0);
  EXPECT_EQ(value, 1);
  EXPECT_GT(reader.position(), bytes.size());
  // Where size_t is 32 bits wide the position saturates instead of wrapping.
  EXPECT_EQ(static_cast<uint64_t>(reader.position()), std::min<uint64_t>(5 + uint64_t{0xFFFFFFF0}, SIZE_MAX));
  EXPECT_EQ(reader.remaining(), 0u);
  ExpectThrow<taf::JceDecodeRequireNotExist>([&] { reader.read(value, 1, true); }, "require field not exist, tag: 1");
  uint8_t type = 0;
  uint8_t tag = 0;
  ExpectThrow<taf::JceDecodeException>([&] { reader.peekHead(type, tag); }, "buffer overflow when peekBuf, over 7.");
  char c = 0;
  ExpectThrow<taf::JceDecodeException>([&] { reader.peekBuf(&c, 1); }, "buffer overflow when peekBuf, over 7.");

  // The same with a SimpleList count of -1, which moves forward by 0xFFFFFFFF.
  const std::vector<char> list = Bytes("0D 00 00 FF 10 05");
  taf::JceReader list_reader(list.data(), list.size());
  EXPECT_EQ(list_reader.read(value, 1, false), 0);
  EXPECT_EQ(static_cast<uint64_t>(list_reader.position()), std::min<uint64_t>(4 + uint64_t{0xFFFFFFFF}, SIZE_MAX));
}

TEST(JceReader, PeekDoesNotMoveAndSetBufferRewinds) {
  const std::vector<char> bytes = Bytes("F3 20 01 02");
  taf::JceReader reader;
  EXPECT_EQ(reader.size(), 0u);
  reader.setBuffer(bytes.data(), bytes.size());
  uint8_t type = 0;
  uint8_t tag = 0;
  EXPECT_EQ(reader.peekHead(type, tag), 2u);
  EXPECT_EQ(type, taf::JceType::Int64);
  EXPECT_EQ(tag, 0x20);
  EXPECT_EQ(reader.position(), 0u);
  char two[2] = {};
  reader.peekBuf(two, 2, 2);
  EXPECT_EQ(Hex(two, 2), "01 02");
  ExpectThrow<taf::JceDecodeException>([&] { reader.peekBuf(two, 2, 3); }, "buffer overflow when peekBuf, over 4.");
  ExpectThrow<taf::JceDecodeException>([&] { reader.peekBuf(two, 1, SIZE_MAX); },
                                       "buffer overflow when peekBuf, over 4.");
  reader.readHead(type, tag);
  EXPECT_EQ(reader.position(), 2u);
  reader.setBuffer(bytes.data(), 1);
  EXPECT_EQ(reader.position(), 0u);
  ExpectThrow<taf::JceDecodeException>([&] { reader.peekHead(type, tag); }, "buffer overflow when peekBuf, over 1.");
}

}  // namespace
