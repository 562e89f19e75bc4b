// Type codes carried in the low four bits of every JCE field head, and the limits
// that bound what a reader accepts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace taf {

namespace JceType {
enum : uint8_t {
  Char = 0,
  Short = 1,
  Int32 = 2,
  Int64 = 3,
  Float = 4,
  Double = 5,
  String1 = 6,
  String4 = 7,
  Map = 8,
  List = 9,
  StructBegin = 10,
  StructEnd = 11,
  ZeroTag = 12,
  SimpleList = 13,
};
}  // namespace JceType

// Longest string accepted when writing any string and when reading a String4.
constexpr uint32_t kJceMaxStringLength = 100u * 1024u * 1024u;

// Deepest struct/list/map nesting a reader follows, reading or skipping; deeper input
// is rejected instead of recursing until the stack runs out.
constexpr int kJceMaxNesting = 100;

}  // namespace taf
