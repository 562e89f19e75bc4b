// Helpers shared by the protocol tests: byte vectors from hex text, and exception
// assertions that check the exact type and the exact text.
#pragma once

#include <gtest/gtest.h>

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
