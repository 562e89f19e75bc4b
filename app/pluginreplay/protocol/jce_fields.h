// Message structs list their fields once.
//
// Every message struct has a static `visitFields(self, visit)` that calls
// visit(tag, name, member) for each field in ascending tag order. Reading and writing
// walk that list here; other views of the messages (the host simulator's JSON form of
// them, say) walk the same list, so a struct's schema is written in one place only.
// Every field of these messages is optional when read: an absent tag keeps its default.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "protocol/jce_reader.h"
#include "protocol/jce_writer.h"

namespace taf {

namespace fields_detail {
// Takes any field, for asking whether a type has a field list at all.
struct AnyField {
  template <class Member>
  void operator()(uint8_t, const char*, Member&) const {}
};
}  // namespace fields_detail

// Whether `T` is a message struct: it has a field list. Code that walks the lists (the
// simulator's JSON form of the structs, its decoder and schema) tells a nested struct
// from a plain value by this.
template <class T, class = void>
struct HasFields : std::false_type {};
template <class T>
struct HasFields<T, std::void_t<decltype(T::visitFields(std::declval<T&>(), fields_detail::AnyField{}))>>
    : std::true_type {};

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
