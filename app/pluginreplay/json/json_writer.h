// The answers' JSON text, written straight from the records without a document tree.
//
//  - The text is byte for byte the JSON library's compact dump of the record's object
//    (to_json in json_text.h), which stays the reference the writer is tested against:
//    keys in byte order (the order of the value's field list, record_fields.h), no
//    whitespace outside strings, characters beyond ASCII kept as UTF-8, the escapes
//    \b \t \n \f \r \" \\ and \u00xx (lower-case hex) for the other control characters,
//    integers in plain decimal, true and false.
//  - A byte sequence that is not UTF-8 becomes U+FFFD, one for each maximal part of a
//    well-formed sequence (a lead byte and the continuation bytes it accepts) or for a
//    single byte that begins none, and the byte that broke a sequence is read again:
//    E0 A0 41 gives U+FFFD U+0041, ED A0 80 (a surrogate) three U+FFFD. `replaced` is
//    set to true when that happened and left as it was otherwise.
//  - The text is written into a block of its size and at most 1/16 more (answer_text.h),
//    so an answer holds little but its text besides the record: in one pass when what
//    escapes and replacements add fits in that room (the rest of the length is known
//    from the strings' byte counts), else counted first and then written.
#pragma once

#include <cstddef>

#include "json/answer_text.h"
#include "json/written_values.h"

namespace LocalJsonStruct {

namespace writer_detail {
// The writer of the value at `index` in WrittenValues, which `value` points to.
AnswerText WriteListed(size_t index, const void* value, bool& replaced);
}  // namespace writer_detail

// Any value of WrittenValues; this header needs only their names.
template <class Value>
AnswerText WriteCompact(const Value& value, bool& replaced) {
  constexpr size_t index = IndexIn<Value>(WrittenValues{});
  static_assert(index < WrittenValues::kSize,
                "the writer writes the values of WrittenValues (written_values.h), the list its tests walk");
  return writer_detail::WriteListed(index, &value, replaced);
}

}  // namespace LocalJsonStruct
