// The records that carry each answer from the service replies to the host, and their
// JSON objects.
//
//  - Plain values: copyable, no invariants; a default record is all zero, false and
//    empty, and `valid` says whether the flow that filled it got a usable answer.
//  - Strings hold UTF-8 exactly as the replies delivered it; nothing is converted.
//  - Each record's object has one key per member, named like it, none left out even at
//    default values. Unsigned members become the library's unsigned integers and signed
//    members its signed integers, so 64-bit values print in full and negatives with '-'.
//  - Objects are the library's default, key-sorted map: the text lists keys in byte
//    order whatever the order of construction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace LocalJsonStruct {

struct LivingInfo {
  bool valid = false;
  bool is_living = false;
  uint64_t presenter_uid = 0;
  uint64_t live_id = 0;
  uint64_t start_time = 0;
  std::string stream_url;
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
};

struct BarrageListItem {
  int64_t from = 0;
  int64_t to = 0;
  int64_t count = 0;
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
};

struct HighlightReplayInfo {
  bool valid = false;
  uint64_t req_start_time = 0;
  uint64_t req_end_time = 0;
  uint64_t anchor_uid = 0;
  std::string anchor_nick;
  uint64_t live_id = 0;
  std::vector<HighlightListItem> highlight_list;
};

struct AllReplayInfo {
  bool valid = false;
  LivingInfo living_info;
  RealTimePlaybackInfo playback_info;
  BarrageThermodynamicInfo barrage_thermodynamic_info;
  HighlightReplayInfo highlight_replay_info;
};

struct UpdateReplayInfo {
  bool valid = false;
  RealTimePlaybackInfo playback_info;
  BarrageThermodynamicInfo barrage_thermodynamic_info;
  HighlightReplayInfo highlight_replay_info;
};

// The library's conversion hooks: each replaces `j` by the record's object. Lists
// become arrays in list order (an empty list becomes []).
void to_json(nlohmann::json& j, const LivingInfo& v);
void to_json(nlohmann::json& j, const RealTimePlaybackInfo& v);
void to_json(nlohmann::json& j, const BarrageListItem& v);
void to_json(nlohmann::json& j, const BarrageThermodynamicInfo& v);
void to_json(nlohmann::json& j, const HighlightListItem& v);
void to_json(nlohmann::json& j, const HighlightReplayInfo& v);
void to_json(nlohmann::json& j, const AllReplayInfo& v);
void to_json(nlohmann::json& j, const UpdateReplayInfo& v);

}  // namespace LocalJsonStruct
