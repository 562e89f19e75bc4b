// Message structs list their fields once.
//
// Every message struct has a static `visitFields(self, visit)` that calls
// visit(tag, name, member) for each field in ascending tag order. Reading and writing
// walk that list here; other views of the messages (the host simulator's JSON form of
// them, say) walk the same list, so a struct's schema is written in one place only.
// Every field of these messages is optional when read: an absent tag keeps its default.
#pragma once

#include <cstdint>

#include "protocol/jce_reader.h"
#include "protocol/jce_writer.h"

namespace taf {

template <class Struct>
void WriteFields(const Struct& value, JceWriter& writer) {
  JceFieldCursor cursor(writer);
  Struct::visitFields(value, [&cursor](uint8_t tag, const char*, const auto& member) {
    cursor.write(member, tag);
  });
}

template <class Struct>
void ReadFields(Struct& value, JceReader& reader) {
  Struct::visitFields(value, [&reader](uint8_t tag, const char*, auto& member) {
    reader.read(member, tag, false);
  });
}

}  // namespace taf
