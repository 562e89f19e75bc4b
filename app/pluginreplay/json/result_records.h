// The records that carry each answer from the service replies to the host, and their
// JSON objects.
//
//  - Plain values: copyable, no invariants; a default record is all zero, false and
//    empty, and `valid` says whether the flow that filled it got a usable answer.
//  - Strings hold UTF-8 exactly as the replies delivered it; nothing is converted.
//  - Each record's object has one key per member, named like it, none left out even at
//    default values. Unsigned members become the library's unsigned integers and signed
//    members its signed integers, so 64-bit values print in full and negatives with '-';
//    a list becomes an array in list order (an empty list becomes []), a record member an
//    object.
//  - `kFields` (record_fields.h) is each record's field list, in the keys' byte order: the
//    writer (json_writer.h) and the JSON library's object (json_text.h) are both made from
//    it, and nothing else names a record's members to write them. Members are bool,
//    integers, std::string, records and std::vector of them: the writer has a form for
//    nothing else. The writer's tests reach every record through the catalogue's rows (the
//    record or document each row's answer is written from, and every record it holds).
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "json/record_fields.h"

namespace LocalJsonStruct {

struct LivingInfo {
  bool valid = false;
  bool is_living = false;
  uint64_t presenter_uid = 0;
  uint64_t live_id = 0;
  uint64_t start_time = 0;
  std::string stream_url;

  static constexpr auto kFields = std::make_tuple(
      Field{"is_living", &LivingInfo::is_living},
      Field{"live_id", &LivingInfo::live_id},
      Field{"presenter_uid", &LivingInfo::presenter_uid},
      Field{"start_time", &LivingInfo::start_time},
      Field{"stream_url", &LivingInfo::stream_url},
      Field{"valid", &LivingInfo::valid});
};

struct RealTimePlaybackInfo {
  bool valid = false;
  uint64_t req_start_time = 0;
  uint64_t req_end_time = 0;
  std::string replay_url;
  uint64_t start_time = 0;
  uint64_t end_time = 0;
  int32_t width = 0;
  int32_t height = 0;

  static constexpr auto kFields = std::make_tuple(
      Field{"end_time", &RealTimePlaybackInfo::end_time},
      Field{"height", &RealTimePlaybackInfo::height},
      Field{"replay_url", &RealTimePlaybackInfo::replay_url},
      Field{"req_end_time", &RealTimePlaybackInfo::req_end_time},
      Field{"req_start_time", &RealTimePlaybackInfo::req_start_time},
      Field{"start_time", &RealTimePlaybackInfo::start_time},
      Field{"valid", &RealTimePlaybackInfo::valid},
      Field{"width", &RealTimePlaybackInfo::width});
};

struct BarrageListItem {
  int64_t from = 0;
  int64_t to = 0;
  int64_t count = 0;

  static constexpr auto kFields = std::make_tuple(
      Field{"count", &BarrageListItem::count},
      Field{"from", &BarrageListItem::from},
      Field{"to", &BarrageListItem::to});
};

struct BarrageThermodynamicInfo {
  bool valid = false;
  uint64_t req_start_time = 0;
  uint64_t req_end_time = 0;
  uint32_t interval = 0;
  bool has_max_barrage = false;
  uint32_t max_barrage_count = 0;
  uint32_t max_barrage_index = 0;
  std::vector<BarrageListItem> barrage_list;

  static constexpr auto kFields = std::make_tuple(
      Field{"barrage_list", &BarrageThermodynamicInfo::barrage_list},
      Field{"has_max_barrage", &BarrageThermodynamicInfo::has_max_barrage},
      Field{"interval", &BarrageThermodynamicInfo::interval},
      Field{"max_barrage_count", &BarrageThermodynamicInfo::max_barrage_count},
      Field{"max_barrage_index", &BarrageThermodynamicInfo::max_barrage_index},
      Field{"req_end_time", &BarrageThermodynamicInfo::req_end_time},
      Field{"req_start_time", &BarrageThermodynamicInfo::req_start_time},
      Field{"valid", &BarrageThermodynamicInfo::valid});
};

struct HighlightListItem {
  int32_t type = 0;
  int64_t vid = 0;
  std::string vurl;
  std::string title;
  std::string cover;
  std::string duration;  // a text even when it holds digits
  int32_t width = 0;
  int32_t height = 0;
  int64_t event_time = 0;
  std::string event_name;
  std::string hero_name;
  int32_t mark_user_count = 0;

  static constexpr auto kFields = std::make_tuple(
      Field{"cover", &HighlightListItem::cover},
      Field{"duration", &HighlightListItem::duration},
      Field{"event_name", &HighlightListItem::event_name},
      Field{"event_time", &HighlightListItem::event_time},
      Field{"height", &HighlightListItem::height},
      Field{"hero_name", &HighlightListItem::hero_name},
      Field{"mark_user_count", &HighlightListItem::mark_user_count},
      Field{"title", &HighlightListItem::title},
      Field{"type", &HighlightListItem::type},
      Field{"vid", &HighlightListItem::vid},
      Field{"vurl", &HighlightListItem::vurl},
      Field{"width", &HighlightListItem::width});
};

struct HighlightReplayInfo {
  bool valid = false;
  uint64_t req_start_time = 0;
  uint64_t req_end_time = 0;
  uint64_t anchor_uid = 0;
  std::string anchor_nick;
  uint64_t live_id = 0;
  std::vector<HighlightListItem> highlight_list;

  static constexpr auto kFields = std::make_tuple(
      Field{"anchor_nick", &HighlightReplayInfo::anchor_nick},
      Field{"anchor_uid", &HighlightReplayInfo::anchor_uid},
      Field{"highlight_list", &HighlightReplayInfo::highlight_list},
      Field{"live_id", &HighlightReplayInfo::live_id},
      Field{"req_end_time", &HighlightReplayInfo::req_end_time},
      Field{"req_start_time", &HighlightReplayInfo::req_start_time},
      Field{"valid", &HighlightReplayInfo::valid});
};

struct AllReplayInfo {
  bool valid = false;
  LivingInfo living_info;
  RealTimePlaybackInfo playback_info;
  BarrageThermodynamicInfo barrage_thermodynamic_info;
  HighlightReplayInfo highlight_replay_info;

  static constexpr auto kFields = std::make_tuple(
      Field{"barrage_thermodynamic_info", &AllReplayInfo::barrage_thermodynamic_info},
      Field{"highlight_replay_info", &AllReplayInfo::highlight_replay_info},
      Field{"living_info", &AllReplayInfo::living_info},
      Field{"playback_info", &AllReplayInfo::playback_info},
      Field{"valid", &AllReplayInfo::valid});
};

struct UpdateReplayInfo {
  bool valid = false;
  RealTimePlaybackInfo playback_info;
  BarrageThermodynamicInfo barrage_thermodynamic_info;
  HighlightReplayInfo highlight_replay_info;

  static constexpr auto kFields = std::make_tuple(
      Field{"barrage_thermodynamic_info", &UpdateReplayInfo::barrage_thermodynamic_info},
      Field{"highlight_replay_info", &UpdateReplayInfo::highlight_replay_info},
      Field{"playback_info", &UpdateReplayInfo::playback_info},
      Field{"valid", &UpdateReplayInfo::valid});
};

}  // namespace LocalJsonStruct
