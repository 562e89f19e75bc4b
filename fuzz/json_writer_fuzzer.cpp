// The JSON writer against the JSON library's compact dump of the same value, byte for
// byte, with the library's replacing error handler as the reference; the writer's
// `replaced` must say whether the library's strict dump raised.
//
// Input:
//   byte 0   the kind of value, modulo their number: its place in WrittenValues
//            (tests/support/record_maker.h), every value an answer is written from,
//            reached through the catalogue's rows
//   the rest feeds the record maker of tests/support/record_maker.h (strings, numbers,
//   list lengths up to 64), which fills the value through its field list; past the end
//   every byte reads 0.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "json/json_text.h"
#include "json/json_writer.h"
#include "record_maker.h"

namespace {

using nlohmann::json;
using namespace LocalJsonStruct;

template <class Value>
void Compare(const Value& value) {
  const json tree(value);
  const std::string expected = tree.dump(-1, ' ', false, json::error_handler_t::replace);
  bool strict_raised = false;
  try {
    (void)tree.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::type_error& e) {
    FUZZ_CHECK(e.id == 316);
    strict_raised = true;
  }
  bool replaced = false;
  const std::string text = WriteCompact(value, replaced).str();
  FUZZ_CHECK(text == expected);
  FUZZ_CHECK(replaced == strict_raised);
}

}  // namespace

FUZZ_TARGET(data, size) {
  size_t pos = 0;
  auto next = [data, size, &pos] { return pos < size ? data[pos++] : uint8_t{0}; };
  auto maker = testsupport::MakeRecordMaker(next, 64);
  const size_t kind = maker.Byte() % testsupport::WrittenValues::kSize;
  testsupport::ForWrittenValueAt(kind, [&maker](auto tag) {
    maker.template With<typename decltype(tag)::Type>([](const auto& value) { Compare(value); });
  });
}
