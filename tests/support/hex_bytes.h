// Byte vectors written the way the wire formats are documented: "0A 00 01 0B".
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

// "0A 00 01 0B" -> bytes; anything that is not a hex digit (spaces, commas) is ignored.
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

// Bytes -> "0A 00 01 0B", upper case, one space between bytes.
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

// "0A 00 01 0B" -> the bytes as a string.
inline std::string BytesAsString(const std::string& hex) {
  std::vector<char> bytes = Bytes(hex);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace testsupport
