// The reference the answers' writer (json_writer.h) is held against: each record's and
// document's object as the JSON library builds it, and the library's compact dump of a
// value, which the writer reproduces byte for byte on valid UTF-8: no indentation, no
// line breaks, no space after ':' or ',', characters beyond ASCII kept as UTF-8 bytes,
// and the strict error policy, so a string that is not valid UTF-8 raises
// nlohmann::json::type_error 316.
//
// The objects take their keys and members from the values' field lists (record_fields.h)
// and leave the rest to the library: it orders the keys in its own map, converts every
// member with its own conversions and escapes and prints the text itself. So a list
// whose keys were out of byte order would still give the library's order here, and a
// text of the writer's different from this one.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record_fields.h"

namespace LocalJsonStruct {

// The library's conversion hook for every value with a field list: replaces `j` by the
// value's object.
template <class Value, std::enable_if_t<HasFields<Value>::value, int> = 0>
void to_json(nlohmann::json& j, const Value& value);

namespace text_detail {

// Fills `slot` in place: a nested object or a list is built where it will stay, not
// copied there.
template <class Member>
void Convert(nlohmann::json& slot, const Member& member) {
  if constexpr (HasFields<Member>::value) {
    to_json(slot, member);
  } else {
    slot = member;
  }
}

template <class Item>
void Convert(nlohmann::json& slot, const std::vector<Item>& items) {
  nlohmann::json::array_t array(items.size());
  for (size_t i = 0; i < items.size(); ++i) Convert(array[i], items[i]);
  slot = std::move(array);
}

template <class Referred>
void Convert(nlohmann::json& slot, const std::reference_wrapper<Referred>& referred) {
  Convert(slot, referred.get());
}

}  // namespace text_detail

template <class Value, std::enable_if_t<HasFields<Value>::value, int>>
void to_json(nlohmann::json& j, const Value& value) {
  j = nlohmann::json::object();
  nlohmann::json::object_t& object = *j.get_ptr<nlohmann::json::object_t*>();
  // The list as it stands, unchecked: the order of the keys is the map's business here.
  std::apply([&](const auto&... field) { (text_detail::Convert(object[field.key], value.*field.member), ...); },
             Value::kFields);
}

std::string DumpCompact(const nlohmann::json& value);

}  // namespace LocalJsonStruct
