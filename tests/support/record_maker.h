// Result records made from a stream of bytes, for the test and the fuzz target that hold
// the JSON writer against the JSON library's dump. The bytes come from a seeded generator
// (the test) or from the fuzzer's input; past the end of an input every byte reads 0.
// A value is filled member by member through its field list, so whatever a record holds
// is made without a word about the record here; and the writer's values are walked
// through the catalogue's rows, each row's record and every record it holds, so that no
// value an answer is written from is left out, a new row's included.
//
// The records are chosen for what the text has to get right: strings of control
// characters, every escape, DEL, well-formed sequences of every length, and broken ones
// (stray continuation bytes, overlong forms, surrogates written as UTF-8, values above
// U+10FFFF, sequences cut short, at the end too); numbers at the edges of their types
// and of every digit count; lists from empty to `max_items` long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <tuple>
#include <string>
#include <type_traits>
#include <vector>

#include "catalogue.h"
#include "json/documents.h"
#include "json/record_fields.h"
#include "json/result_records.h"
#include "replay_flows.h"

namespace testsupport {

template <class NextByte>  // uint8_t()
class RecordMaker {
 public:
  RecordMaker(NextByte next_byte, size_t max_items) : next_(next_byte), max_items_(max_items) {}

  uint8_t Byte() { return next_(); }

  template <class Int>
  Int Number() {
    static_assert(std::is_integral<Int>::value, "integers only");
    using Limits = std::numeric_limits<Int>;
    const uint8_t choice = Byte();
    switch (choice % 8) {
      case 0:
        return Int{0};
      case 1:
        return Limits::max();
      case 2:
        return Limits::min();
      case 3:
        return static_cast<Int>(Limits::is_signed ? -1 : 1);
      case 4:
      case 5: {
        // Around a power of ten: 10^k - 1, 10^k, 10^k + 1 (or their negatives).
        uint64_t power = 1;
        for (int k = Byte() % 20; k > 0; --k) power *= 10;
        uint64_t value = power + static_cast<uint64_t>(Byte() % 3) - 1;
        Int result = static_cast<Int>(value);
        if (Limits::is_signed && (choice & 0x80) != 0) result = static_cast<Int>(0 - value);
        return result;
      }
      default: {
        uint64_t bits = 0;
        for (size_t i = 0; i < sizeof(Int); ++i) bits = (bits << 8) | Byte();
        return static_cast<Int>(bits);
      }
    }
  }

  bool Flag() { return (Byte() & 1) != 0; }

  std::string Text() {
    std::string text;
    const size_t pieces = Byte() % 24;
    for (size_t i = 0; i < pieces; ++i) AppendPiece(text);
    return text;
  }

  size_t Count() {
    const uint8_t choice = Byte();
    if (choice < 32) return 0;
    if (choice < 240) return choice % 5;
    return max_items_ == 0 ? 0 : (static_cast<size_t>(Byte()) << 8 | Byte()) % (max_items_ + 1);
  }

  // Every member of a record or document through its field list (record_fields.h), in
  // the list's order; a member of a type made nowhere here does not compile.
  template <class Value, std::enable_if_t<LocalJsonStruct::HasFields<Value>::value, int> = 0>
  void Fill(Value& value) {
    LocalJsonStruct::ForEachField<Value>([this, &value](const auto& field) { this->Fill(value.*field.member); });
  }

  void Fill(bool& value) { value = Flag(); }

  template <class Int, std::enable_if_t<std::is_integral<Int>::value && !std::is_same<Int, bool>::value, int> = 0>
  void Fill(Int& value) {
    value = Number<Int>();
  }

  void Fill(std::string& value) { value = Text(); }

  template <class Item>
  void Fill(std::vector<Item>& items) {
    items.resize(Count());
    for (Item& item : items) Fill(item);
  }

  // The record a document refers to is made before the document (With).
  template <class Referred>
  void Fill(std::reference_wrapper<Referred>&) {}

  template <class Record>
  Record Make() {
    Record record;
    Fill(record);
    return record;
  }

  // Calls use(value) with a value of type `Value` filled from the bytes: a record, or a
  // document made from a record it refers to (its member `data`), which lives as long
  // as the call.
  template <class Value, class Use>
  void With(Use&& use) {
    if constexpr (std::is_default_constructible<Value>::value) {
      const Value value = Make<Value>();
      use(value);
    } else {
      using Data = std::remove_const_t<typename decltype(Value::data)::type>;
      const Data data = Make<Data>();
      Value value(data);
      Fill(value);
      use(static_cast<const Value&>(value));
    }
  }

 private:
  void AppendPiece(std::string& text) {
    const uint8_t choice = Byte();
    const uint8_t b = Byte();
    auto put = [&text](std::initializer_list<int> bytes) {
      for (int c : bytes) text.push_back(static_cast<char>(c));
    };
    switch (choice % 16) {
      case 0:
      case 1:
      case 2:  // printable ASCII, a short run
        for (int i = 0; i <= b % 6; ++i) put({0x20 + (b + i * 7) % 0x5F});
        break;
      case 3:  // a control character
        put({b % 0x20});
        break;
      case 4: {  // the escaped ones and their neighbours
        const int escaped[] = {'"', '\\', '/', 0x7F, '\b', '\t', '\n', '\f', '\r', 0x0B, 0x00, 0x1F};
        put({escaped[b % 12]});
        break;
      }
      case 5:  // two bytes, U+0080..U+07FF
        put({0xC2 + b % 30, 0x80 + Byte() % 64});
        break;
      case 6: {  // three bytes, surrogates left out
        const int lead = 0xE0 + b % 16;
        const int low = lead == 0xE0 ? 0xA0 : 0x80;
        const int high = lead == 0xED ? 0x9F : 0xBF;
        put({lead, low + Byte() % (high - low + 1), 0x80 + Byte() % 64});
        break;
      }
      case 7: {  // four bytes, up to U+10FFFF
        const int lead = 0xF0 + b % 5;
        const int low = lead == 0xF0 ? 0x90 : 0x80;
        const int high = lead == 0xF4 ? 0x8F : 0xBF;
        put({lead, low + Byte() % (high - low + 1), 0x80 + Byte() % 64, 0x80 + Byte() % 64});
        break;
      }
      case 8:  // any byte at all
        put({b});
        break;
      case 9:  // a stray continuation byte, or a lead byte that never begins anything
        put({b % 2 == 0 ? 0x80 + b % 64 : (b % 4 == 1 ? 0xC0 + b % 2 : 0xF5 + b % 11)});
        break;
      case 10: {  // overlong forms
        switch (b % 4) {
          case 0: put({0xC0, 0x80}); break;
          case 1: put({0xC1, 0xBF}); break;
          case 2: put({0xE0, 0x80 + Byte() % 32, 0x80 + Byte() % 64}); break;
          default: put({0xF0, 0x80 + Byte() % 16, 0x80, 0x80}); break;
        }
        break;
      }
      case 11:  // a surrogate written as UTF-8 (U+D800..U+DFFF)
        put({0xED, 0xA0 + b % 32, 0x80 + Byte() % 64});
        break;
      case 12:  // above U+10FFFF
        put({0xF4, 0x90 + b % 48, 0x80, 0x80});
        break;
      case 13: {  // a well-formed sequence cut short, then maybe an ASCII byte
        const int cut[][3] = {{0xC3, 0, 0}, {0xE4, 0xB8, 0}, {0xE4, 0, 0}, {0xF0, 0x9F, 0x98},
                              {0xF0, 0x9F, 0}, {0xE0, 0xA0, 0}, {0xF4, 0x8F, 0xBF}};
        const int* bytes = cut[b % 7];
        for (int i = 0; i < 3 && bytes[i] != 0; ++i) put({bytes[i]});
        if (Byte() % 2 == 0) put({'A'});
        break;
      }
      case 14:  // the exact edges of the well-formed ranges
        switch (b % 8) {
          case 0: put({0xC2, 0x80}); break;
          case 1: put({0xDF, 0xBF}); break;
          case 2: put({0xE0, 0xA0, 0x80}); break;
          case 3: put({0xED, 0x9F, 0xBF}); break;
          case 4: put({0xEE, 0x80, 0x80}); break;
          case 5: put({0xEF, 0xBF, 0xBF}); break;
          case 6: put({0xF0, 0x90, 0x80, 0x80}); break;
          default: put({0xF4, 0x8F, 0xBF, 0xBF}); break;
        }
        break;
      default:  // a longer plain run, for the writer's copy of whole runs
        text.append(static_cast<size_t>(b), static_cast<char>('a' + choice % 26));
        break;
    }
  }

  NextByte next_;
  size_t max_items_;
};

template <class NextByte>
RecordMaker<NextByte> MakeRecordMaker(NextByte next_byte, size_t max_items) {
  return RecordMaker<NextByte>(next_byte, max_items);
}

template <class Value>
struct ValueTag {
  using Type = Value;
};

template <class... Value>
struct ValueList {
  static constexpr size_t kSize = sizeof...(Value);
};

namespace walk_detail {

template <class Value, class List>
struct Contains;
template <class Value, class... Listed>
struct Contains<Value, ValueList<Listed...>> : std::disjunction<std::is_same<Value, Listed>...> {};

template <class Seen, class Record>
struct AddRecord;

// The records a member holds: itself, a list's items, a document's referred record.
template <class Seen, class Member, class = void>
struct AddMember {
  using type = Seen;
};
template <class Seen, class Member>
struct AddMember<Seen, Member, std::enable_if_t<LocalJsonStruct::HasFields<Member>::value>> : AddRecord<Seen, Member> {};
template <class Seen, class Item>
struct AddMember<Seen, std::vector<Item>> : AddMember<Seen, Item> {};
template <class Seen, class Referred>
struct AddMember<Seen, std::reference_wrapper<Referred>> : AddMember<Seen, std::remove_const_t<Referred>> {};

template <class Seen, class Record, class Indices>
struct AddFields {
  using type = Seen;
};
template <class Seen, class Record, size_t I, size_t... Rest>
struct AddFields<Seen, Record, std::index_sequence<I, Rest...>>
    : AddFields<typename AddMember<Seen, typename std::tuple_element_t<I, LocalJsonStruct::FieldTuple<Record>>::Type>::type,
                Record, std::index_sequence<Rest...>> {};

template <class List, class Value>
struct Append;
template <class... Listed, class Value>
struct Append<ValueList<Listed...>, Value> {
  using type = ValueList<Listed..., Value>;
};

// A record after the records it holds, each once.
template <class Seen, class Record>
struct AddRecord {
  using Held = typename AddFields<Seen, Record, std::make_index_sequence<LocalJsonStruct::kFieldCount<Record>>>::type;
  using type = std::conditional_t<Contains<Record, Seen>::value, Seen, typename Append<Held, Record>::type>;
};

template <class Seen, class Rows>
struct AddRows;
template <class Seen>
struct AddRows<Seen, std::tuple<>> {
  using type = Seen;
};
template <class Seen, class Row, class... Rest>
struct AddRows<Seen, std::tuple<Row, Rest...>>
    : AddRows<std::conditional_t<std::is_void<typename Row::Record>::value, Seen,
                                 typename AddMember<Seen, typename Row::Record>::type>,
              std::tuple<Rest...>> {};

}  // namespace walk_detail

// Every value an answer is written from: the record of each row of kMessages, in the
// rows' order, each after the records it holds. The fuzz target picks a value by its
// place here, so a new row's values come after those of the rows before it.
using WrittenValues =
    typename walk_detail::AddRows<ValueList<>, std::decay_t<decltype(replay::catalogue::kMessages)>>::type;

template <class Visit, class... Listed>
void ForEachListed(ValueList<Listed...>, Visit&& visit) {
  (visit(ValueTag<Listed>{}), ...);
}

// Calls visit(ValueTag<V>{}) for every value V the writer writes, in the list's order.
template <class Visit>
void ForEachWrittenValue(Visit&& visit) {
  ForEachListed(WrittenValues{}, visit);
}

// The same for the value at `index` of the list alone (nothing when there is none).
template <class Visit>
void ForWrittenValueAt(size_t index, Visit&& visit) {
  size_t at = 0;
  ForEachWrittenValue([&](auto tag) {
    if (at++ == index) visit(tag);
  });
}

}  // namespace testsupport
