// A result record (result_records.h) or wrapper document (documents.h) lists its members
// once, as its `kFields`: one Field per member, the key of the member in the JSON object
// and the member itself, in the byte order of the keys.
//
//  - Byte order is the order in which the JSON library's object map (std::map of
//    std::string) prints an object: bytes compared as unsigned, a key before every
//    longer key that begins with it. The writer (json/json_writer_body.h) writes the keys in the
//    order of the list, so the list has to be in that order; the JSON library, which
//    builds the reference object from the same list (json_text.h), sorts on its own.
//  - FieldsOf checks the list where it is read, at compile time: every field a member of
//    the record itself, keys strictly ascending in byte order and made only of bytes that
//    go out as they are, no member named twice, and, for a record that is an aggregate,
//    every member named.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace LocalJsonStruct {

// A key and the member it names; `N` counts the key literal's terminating zero.
template <size_t N, class Record, class Member>
struct Field {
  using Owner = Record;
  using Type = Member;
  static constexpr size_t kKeySize = N - 1;

  constexpr Field(const char (&key_text)[N], Member Record::*member_pointer)
      : key(key_text), member(member_pointer) {}

  const char* key;
  Member Record::*member;
};

template <class Value, class = void>
struct HasFields : std::false_type {};
template <class Value>
struct HasFields<Value, std::void_t<decltype(Value::kFields)>> : std::true_type {};

template <class Value>
using FieldTuple = std::decay_t<decltype(Value::kFields)>;

template <class Value>
constexpr size_t kFieldCount = std::tuple_size<FieldTuple<Value>>::value;

// Whether key `a` comes before key `b` in the library's object map: the order of
// std::string's compare.
constexpr bool KeyBefore(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}

namespace fields_detail {

// The writer copies keys without looking at them: printable ASCII with neither of the
// two characters that JSON escapes there.
constexpr bool KeyGoesOutAsItIs(const char* key) {
  if (*key == '\0') return false;
  for (; *key != '\0'; ++key) {
    if (*key < 0x20 || *key > 0x7E || *key == '"' || *key == '\\') return false;
  }
  return true;
}

template <class Value, size_t... I>
constexpr bool OwnedByValue(std::index_sequence<I...>) {
  return (true && ... && std::is_same<typename std::tuple_element_t<I, FieldTuple<Value>>::Owner, Value>::value);
}

template <class Value, size_t... I>
constexpr bool KeysAscending(std::index_sequence<I...>) {
  const char* const keys[] = {std::get<I>(Value::kFields).key..., nullptr};
  for (size_t i = 0; i + 1 < sizeof...(I); ++i) {
    if (!KeyBefore(keys[i], keys[i + 1])) return false;
  }
  return true;
}

template <class Value, size_t... I>
constexpr bool KeysGoOutAsTheyAre(std::index_sequence<I...>) {
  return (true && ... && KeyGoesOutAsItIs(std::get<I>(Value::kFields).key));
}

template <class A, class B>
constexpr bool SameMember(const A& a, const B& b) {
  if constexpr (std::is_same<typename A::Type, typename B::Type>::value) {
    return a.member == b.member;
  } else {
    return false;
  }
}

template <class Value, size_t I, size_t... J>
constexpr bool NamedOnlyAt(std::index_sequence<J...>) {
  return (true && ... && (J == I || !SameMember(std::get<I>(Value::kFields), std::get<J>(Value::kFields))));
}

template <class Value, size_t... I>
constexpr bool MembersDistinct(std::index_sequence<I...> all) {
  return (true && ... && NamedOnlyAt<Value, I>(all));
}

// Stands for any member in an aggregate initialisation that is never evaluated.
struct AnyMember {
  template <class T>
  operator T() const;
};

template <class Value, class Indices, class = void>
struct InitialisedBy : std::false_type {};
template <class Value, size_t... I>
struct InitialisedBy<Value, std::index_sequence<I...>, std::void_t<decltype(Value{(void(I), AnyMember{})...})>>
    : std::true_type {};

// An aggregate takes one initialiser per member at most: one that takes as many as the
// list has fields, and not one more, has exactly that many members.
template <class Value>
constexpr bool ListsEveryMember() {
  if constexpr (std::is_aggregate<Value>::value) {
    return InitialisedBy<Value, std::make_index_sequence<kFieldCount<Value>>>::value &&
           !InitialisedBy<Value, std::make_index_sequence<kFieldCount<Value> + 1>>::value;
  } else {
    return true;
  }
}

}  // namespace fields_detail

// What FieldsOf checks, one property at a time.
template <class Value>
constexpr bool FieldsOwnedByValue() {
  return fields_detail::OwnedByValue<Value>(std::make_index_sequence<kFieldCount<Value>>{});
}
template <class Value>
constexpr bool KeysInByteOrder() {
  return fields_detail::KeysAscending<Value>(std::make_index_sequence<kFieldCount<Value>>{});
}
template <class Value>
constexpr bool KeysWrittenAsTheyAre() {
  return fields_detail::KeysGoOutAsTheyAre<Value>(std::make_index_sequence<kFieldCount<Value>>{});
}
template <class Value>
constexpr bool EachMemberOnce() {
  return fields_detail::MembersDistinct<Value>(std::make_index_sequence<kFieldCount<Value>>{});
}
template <class Value>
constexpr bool EveryMemberListed() {
  return fields_detail::ListsEveryMember<Value>();
}

// The field list of `Value`, checked.
template <class Value>
constexpr const FieldTuple<Value>& FieldsOf() {
  static_assert(FieldsOwnedByValue<Value>(), "every field of kFields is a member of the value itself");
  static_assert(KeysInByteOrder<Value>(),
                "kFields lists its keys in strictly ascending byte order, the order the JSON library prints them in");
  static_assert(KeysWrittenAsTheyAre<Value>(),
                "a key is printable ASCII without '\"' and '\\', which the writer copies as it is");
  static_assert(EachMemberOnce<Value>(), "kFields names each member once");
  static_assert(EveryMemberListed<Value>(), "kFields names every member of the record");
  return Value::kFields;
}

// Calls visit(field) for each field of `Value`, in the order of the list.
template <class Value, class Visit>
constexpr void ForEachField(Visit&& visit) {
  std::apply([&visit](const auto&... field) { (visit(field), ...); }, FieldsOf<Value>());
}

}  // namespace LocalJsonStruct
