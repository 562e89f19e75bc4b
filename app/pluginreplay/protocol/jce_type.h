// The JCE wire format, and the limits that bound what a reader accepts.
//
// A message is a struct: a sequence of fields, each a head followed by its payload.
//  - The head names the field's tag (0 to 255) and the type code of its payload (the
//    enum below). Tags 0 to 14 take one byte, the tag in the high nibble and the type
//    code in the low nibble: 0x12 is tag 1, Int32. A high nibble of 0xF escapes to a
//    second byte that holds the tag: 0xF2 0x14 is tag 20, Int32. So a head is 1 or 2
//    bytes, and its type code is always in the low nibble of the first.
//  - Integers and lengths are big-endian. A writer puts every integer in the smallest
//    type that holds its value (ZeroTag for 0, no payload at all; then Char, Short,
//    Int32, Int64), and a reader accepts any type narrower than the one it asks for,
//    sign-extended. Strings are String1 (a length byte) below 256 bytes, else String4
//    (a 4-byte length); a byte list is a SimpleList: a Char head, a byte count, the bytes.
//  - A List is its element count as an integer field with tag 0, then every element as
//    a field with tag 0; a Map is its entry count, then every key with tag 0 followed by
//    its value with tag 1.
//  - A nested struct is a StructBegin head with the field's tag, its fields, and a
//    StructEnd head (always the single byte 0x0B). The top level of a message and of
//    the TUP header is a bare field sequence, with no StructBegin or StructEnd around it.
//  - Fields come in ascending tag order, and every payload's length follows from its type
//    code and the bytes after the head alone. That is why a reader can skip what it does
//    not know: looking for a tag, it passes over every field with a lower tag by its type,
//    and a struct's reader skips whatever follows its last known field up to the
//    StructEnd. A peer can therefore add fields (at higher tags) without breaking older
//    readers, and an absent field is simply one whose tag is never met.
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

// The longest string, enforced when writing any string and when reading a String4: it is
// the format's own limit, and it bounds what one string field can make a reader allocate.
constexpr uint32_t kJceMaxStringLength = 100u * 1024u * 1024u;

// The deepest struct/list/map nesting a reader follows, reading or skipping. Reading and
// skipping recurse once per level, so deeper input would exhaust the stack; the replies
// of this system nest five levels at most. Reaching the limit fails the whole decode.
constexpr int kJceMaxNesting = 100;

}  // namespace taf
