// Hex as logs, dumps and scenarios write it: a line's prefix, 0x, commas, and the faults
// that must never lose a byte unnoticed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hex_bytes.h"
#include "sim/hex_text.h"

namespace {

struct HexCase {
  const char* text;
  const char* bytes;  // as hex_bytes.h reads them; null: refused
  const char* error;  // the error's text when refused
};

TEST(HexText, BytesAtTheEndOfEachLine) {
  const HexCase cases[] = {
      {"00 0a FF", "00 0A FF", ""},
      {"000aff", "00 0A FF", ""},
      {"0x00, 0x0A, 0xff", "00 0A FF", ""},
      {"0x000AFF", "00 0A FF", ""},
      {"  00\t0A \r\n\n FF \n", "00 0A FF", ""},
      {"[2026-12-22 16:05:48.120] [info] reply 3 (3 bytes): 00 0A FF", "00 0A FF", ""},
      {"16:05:48 send = 00 0A", "00 0A", ""},
      // Without a separator the run of hex at the end; "12" stands right before it.
      {"reply of request 12 00 0A", "12 00 0A", ""},
      {"send: 00 0A\nsend: FF", "00 0A FF", ""},
      {"", "", ""},
      {"send: 00 0A0", nullptr, "line 1: \"0A0\" is not hex of whole bytes (pairs of digits, 0x allowed)"},
      {"00\nsend: 00 zz 0A", nullptr, "line 2: \"zz\" is not hex of whole bytes (pairs of digits, 0x allowed)"},
      {"send: ", nullptr, "line 1: no hex digits after \":\""},
      {"00\n[info] send 3 bytes:", nullptr, "line 2: \"send\" is not hex of whole bytes (pairs of digits, 0x allowed)"},
      {"00\nsend 3 bytes:", nullptr, "line 2: no hex bytes at the end of the line"},
      {"00 0A 0", nullptr, "line 1: no hex bytes at the end of the line"},
  };
  for (const HexCase& c : cases) {
    std::string error;
    const std::optional<std::vector<char>> bytes = sim::ParseHexText(c.text, &error);
    if (c.bytes == nullptr) {
      EXPECT_FALSE(bytes.has_value()) << c.text;
      EXPECT_EQ(error, c.error) << c.text;
    } else {
      ASSERT_TRUE(bytes.has_value()) << c.text << ": " << error;
      EXPECT_EQ(*bytes, testsupport::Bytes(c.bytes)) << c.text;
    }
  }
}

TEST(HexText, HexOfIsReadBack) {
  const std::vector<char> bytes = {0, 10, static_cast<char>(0xFF), 0x5A};
  EXPECT_EQ(sim::HexOf(bytes.data(), bytes.size()), "00 0A FF 5A");
  EXPECT_EQ(sim::ParseHexText(sim::HexOf(bytes.data(), bytes.size()), nullptr), bytes);
}

}  // namespace
