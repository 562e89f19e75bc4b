// Message structs with every field set, walked through their own field lists, and the
// check that a decoded tree (sim/packet_decoder.h) shows each of those fields with its
// value. Walking visitFields here means a struct's new field is filled and checked too.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/jce_fields.h"

namespace filled {

using taf::HasFields;

template <class T>
void Fill(T& value, int depth);

template <class M>
void FillMember(M& member, uint8_t tag, int depth) {
  if constexpr (HasFields<M>::value) {
    Fill(member, depth + 1);
  } else if constexpr (std::is_integral_v<M>) {
    member = static_cast<M>(10 * depth + tag + 1);  // never a default, fits a signed byte
  } else if constexpr (std::is_same_v<M, std::string>) {
    member = "f" + std::to_string(tag) + "\xE5\xBC\xB9";  // some UTF-8 beyond ASCII
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    member = {"a", "b"};
  } else if constexpr (std::is_same_v<M, std::map<std::string, std::string>>) {
    member = {{"k", "v"}, {"k2", ""}};
  } else {
    member.resize(2);  // a list of structs
    for (auto& element : member) Fill(element, depth + 1);
  }
}

template <class T>
void Fill(T& value, int depth) {
  T::visitFields(value, [depth](uint8_t tag, const char*, auto& member) { FillMember(member, tag, depth); });
}

template <class T>
T Filled() {
  T value;
  Fill(value, 0);
  return value;
}

using Json = nlohmann::ordered_json;

template <class T>
void ExpectShown(const Json& node, const T& value, const std::string& where);

template <class M>
void ExpectMember(const Json& field, const M& member, const std::string& where) {
  if constexpr (HasFields<M>::value) {
    ExpectShown(field, member, where);
  } else if constexpr (std::is_integral_v<M>) {
    EXPECT_EQ(field.value("value", Json()), static_cast<int64_t>(member)) << where;
  } else if constexpr (std::is_same_v<M, std::string>) {
    EXPECT_EQ(field.value("value", Json()), member) << where;
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    EXPECT_EQ(field.value("value", Json()), Json(member)) << where;
  } else if constexpr (std::is_same_v<M, std::map<std::string, std::string>>) {
    EXPECT_EQ(field.value("value", Json()), Json(member)) << where;
  } else {
    ASSERT_TRUE(field.contains("elements")) << where;
    ASSERT_EQ(field["elements"].size(), member.size()) << where;
    for (size_t i = 0; i < member.size(); ++i) {
      ExpectShown(field["elements"][i], member[i], where + "[" + std::to_string(i) + "]");
    }
  }
}

// Every field of `value` is in node["fields"], by tag and name, with its value; none is
// absent and none unknown.
template <class T>
void ExpectShown(const Json& node, const T& value, const std::string& where) {
  ASSERT_TRUE(node.contains("fields")) << where << ": " << node.dump().substr(0, 300);
  EXPECT_FALSE(node.contains("absent")) << where << ": " << node.dump().substr(0, 300);
  const Json& fields = node["fields"];
  size_t known = 0;
  T::visitFields(value, [&](uint8_t tag, const char* name, const auto& member) {
    ++known;
    const Json* found = nullptr;
    for (const Json& field : fields) {
      if (field.value("name", "") == name) found = &field;
    }
    if (found == nullptr) {
      ADD_FAILURE() << where << ": no field " << name;
      return;
    }
    EXPECT_EQ(found->value("tag", -1), tag) << where << "." << name;
    ExpectMember(*found, member, where + "." + name);
  });
  EXPECT_EQ(fields.size(), known) << where << ": unknown fields in " << fields.dump().substr(0, 300);
}

}  // namespace filled
