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

#include "protocol/jce_reader.h"
#include "protocol/jce_writer.h"

namespace protocol_test {

// "0A 00 01 0B" -> bytes; spaces and commas are ignored.
inline std::vector<char> Bytes(const std::string& hex) {
  std::vector<char> out;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      continue;
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) ADD_FAILURE() << "odd number of hex digits in: " << hex;
  return out;
}

inline std::string Hex(const char* data, size_t size) {
  std::string out;
  char part[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(part, sizeof(part), i == 0 ? "%02X" : " %02X", static_cast<unsigned char>(data[i]));
    out += part;
  }
  return out;
}
inline std::string Hex(const std::vector<char>& bytes) { return Hex(bytes.data(), bytes.size()); }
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
