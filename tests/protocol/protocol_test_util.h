// Helpers shared by the protocol tests: byte vectors from hex text, and exception
// assertions that check the exact type and the exact text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "hex_bytes.h"
#include "protocol/jce_reader.h"
#include "protocol/jce_writer.h"

namespace protocol_test {

// "0A 00 01 0B" -> bytes; spaces and commas are ignored.
using testsupport::Bytes;
using testsupport::Hex;

inline std::string Hex(const taf::JceWriter& writer) { return Hex(writer.data(), writer.size()); }
inline std::string Hex(const std::string& hex_text) { return Hex(Bytes(hex_text)); }  // normalises spacing

template <class T>
std::string Encode(const T& value, uint8_t tag) {
  taf::JceWriter writer;
  writer.write(value, tag);
  return Hex(writer);
}

// A whole reply packet written by hand, so that its attribute table can hold what no
// put() would write: the length prefix, then a header of version 2, request id 0 and the
// names "zelkVideoUI" and "f", whose byte list (tag 7) write_buffer writes.
template <class WriteBuffer>
std::vector<char> HandWrittenPacket(WriteBuffer&& write_buffer) {
  taf::JceWriter header;
  header.write(int16_t{2}, 1);
  header.write(int32_t{0}, 4);
  header.write(std::string("zelkVideoUI"), 5);
  header.write(std::string("f"), 6);
  write_buffer(header);
  const auto total = static_cast<uint32_t>(header.size() + 4);
  std::vector<char> out = {static_cast<char>(total >> 24), static_cast<char>(total >> 16),
                           static_cast<char>(total >> 8), static_cast<char>(total)};
  out.insert(out.end(), header.data(), header.data() + header.size());
  return out;
}

// The same around the bytes of a table as a SimpleList.
inline std::vector<char> HandWrittenPacketAround(const taf::JceWriter& table) {
  return HandWrittenPacket([&](taf::JceWriter& header) {
    header.write(std::vector<char>(table.data(), table.data() + table.size()), 7);
  });
}

// Runs f and checks it throws exactly E (not a subclass) with exactly this text.
template <class E, class F>
void ExpectThrow(F&& f, const std::string& text) {
  try {
    f();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(typeid(e).name()), std::string(typeid(E).name())) << "text: " << e.what();
    EXPECT_EQ(std::string(e.what()), text);
    return;
  }
  ADD_FAILURE() << "no exception; expected: " << text;
}

}  // namespace protocol_test
