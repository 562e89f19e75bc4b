// Every value the answers' writer writes, declared only, in one list: the result
// records (result_records.h) and the wrapper documents (documents.h).
//
// The writer writes a value only when it is in WrittenValues (json_writer.h), every
// record nested in a listed value is listed itself (checked in json_writer.cpp), and the
// tests and the fuzz target that hold the writer against the JSON library walk this
// list: a new record cannot reach an answer without reaching that check too. Headers
// that only name the records (replay_logic.h) include this one and not their fields, so
// that a record's new member rebuilds only what uses the records.
#pragma once

#include <cstddef>
#include <type_traits>

namespace LocalJsonStruct {

struct LivingInfo;
struct RealTimePlaybackInfo;
struct BarrageListItem;
struct BarrageThermodynamicInfo;
struct HighlightListItem;
struct HighlightReplayInfo;
struct AllReplayInfo;
struct UpdateReplayInfo;
struct AllReplayInfoDocument;
struct UpdateReplayInfoDocument;

template <class... Value>
struct ValueList {
  static constexpr size_t kSize = sizeof...(Value);
};

// The place of `Value` in `list`, or the list's size when it is not there.
template <class Value, class... Listed>
constexpr size_t IndexIn(ValueList<Listed...>) {
  constexpr bool same[] = {std::is_same<Value, Listed>::value..., false};
  size_t index = 0;
  while (index < sizeof...(Listed) && !same[index]) ++index;
  return index;
}

// The fuzz target picks a value by its place here: new values go at the end, so that the
// kind each seed's first byte picks stays the same.
using WrittenValues =
    ValueList<LivingInfo, RealTimePlaybackInfo, BarrageListItem, BarrageThermodynamicInfo, HighlightListItem,
              HighlightReplayInfo, AllReplayInfo, UpdateReplayInfo, AllReplayInfoDocument, UpdateReplayInfoDocument>;

}  // namespace LocalJsonStruct
