// Every answer passes through here, so objects are filled in place: each member is
// emplaced straight into the object's map and each list element converted in its array
// slot, with no temporary pair arrays or copies of finished objects.
#include "json/result_records.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace LocalJsonStruct {
namespace {

using json = nlohmann::json;

// Returns a reference into the map that `j` itself owns, so it holds only until `j` is assigned
// again or destroyed; callers finish filling it before that.
json::object_t& MakeObject(json& j) {
  // This must come first: `get_ptr` gives a null pointer unless `j` already holds an object. It
  // also drops old content, which matters because `emplace` leaves an existing key's value
  // unchanged.
  j = json::object();
  return *j.get_ptr<json::object_t*>();
}

template <class Item>
json MakeArray(const std::vector<Item>& items) {
  // The elements start as null and each is turned into an object in its slot; an empty list gives
  // [] and not null.
  json::array_t array(items.size());
  for (size_t i = 0; i < items.size(); ++i) to_json(array[i], items[i]);
  // Without the move, the finished objects would all be copied again.
  return json(std::move(array));
}

template <class Record>
json MakeValue(const Record& record) {
  json value;
  to_json(value, record);
  return value;
}

}  // namespace

// These keys are the reference for `WriteCompact`, so a key added or renamed here has to change
// there too.
void to_json(json& j, const LivingInfo& v) {
  json::object_t& o = MakeObject(j);
  o.emplace("valid", v.valid);
  o.emplace("is_living", v.is_living);
  o.emplace("presenter_uid", v.presenter_uid);
  o.emplace("live_id", v.live_id);
  o.emplace("start_time", v.start_time);
  o.emplace("stream_url", v.stream_url);
}

void to_json(json& j, const RealTimePlaybackInfo& v) {
  json::object_t& o = MakeObject(j);
  o.emplace("valid", v.valid);
  o.emplace("req_start_time", v.req_start_time);
  o.emplace("req_end_time", v.req_end_time);
  o.emplace("replay_url", v.replay_url);
  o.emplace("start_time", v.start_time);
  o.emplace("end_time", v.end_time);
  o.emplace("width", v.width);
  o.emplace("height", v.height);
}

// With from 0, to 60 and count 5 the text is {"count":5,"from":0,"to":60}, since the map sorts
// what is emplaced here in another order.
void to_json(json& j, const BarrageListItem& v) {
  json::object_t& o = MakeObject(j);
  o.emplace("from", v.from);
  o.emplace("to", v.to);
  o.emplace("count", v.count);
}

void to_json(json& j, const BarrageThermodynamicInfo& v) {
  json::object_t& o = MakeObject(j);
  o.emplace("valid", v.valid);
  o.emplace("req_start_time", v.req_start_time);
  o.emplace("req_end_time", v.req_end_time);
  o.emplace("interval", v.interval);
  o.emplace("has_max_barrage", v.has_max_barrage);
  o.emplace("max_barrage_count", v.max_barrage_count);
  o.emplace("max_barrage_index", v.max_barrage_index);
  o.emplace("barrage_list", MakeArray(v.barrage_list));
}

void to_json(json& j, const HighlightListItem& v) {
  json::object_t& o = MakeObject(j);
  o.emplace("type", v.type);
  o.emplace("vid", v.vid);
  o.emplace("vurl", v.vurl);
  o.emplace("title", v.title);
  o.emplace("cover", v.cover);
  // A string member, so "12" prints with quotes while a width of 12 prints bare.
  o.emplace("duration", v.duration);
  o.emplace("width", v.width);
  o.emplace("height", v.height);
  o.emplace("event_time", v.event_time);
  o.emplace("event_name", v.event_name);
  o.emplace("hero_name", v.hero_name);
  o.emplace("mark_user_count", v.mark_user_count);
}

void to_json(json& j, const HighlightReplayInfo& v) {
  json::object_t& o = MakeObject(j);
  o.emplace("valid", v.valid);
  o.emplace("req_start_time", v.req_start_time);
  o.emplace("req_end_time", v.req_end_time);
  o.emplace("anchor_uid", v.anchor_uid);
  o.emplace("anchor_nick", v.anchor_nick);
  o.emplace("live_id", v.live_id);
  o.emplace("highlight_list", MakeArray(v.highlight_list));
}

// `valid` is copied, not derived from the parts. A part whose own `valid` is false is still
// written as a full object.
void to_json(json& j, const AllReplayInfo& v) {
  json::object_t& o = MakeObject(j);
  o.emplace("valid", v.valid);
  o.emplace("living_info", MakeValue(v.living_info));
  o.emplace("playback_info", MakeValue(v.playback_info));
  o.emplace("barrage_thermodynamic_info", MakeValue(v.barrage_thermodynamic_info));
  o.emplace("highlight_replay_info", MakeValue(v.highlight_replay_info));
}

// The nested objects come from the same overloads as in `AllReplayInfo`, so changing one of those
// changes both answers.
void to_json(json& j, const UpdateReplayInfo& v) {
  json::object_t& o = MakeObject(j);
  o.emplace("valid", v.valid);
  o.emplace("playback_info", MakeValue(v.playback_info));
  o.emplace("barrage_thermodynamic_info", MakeValue(v.barrage_thermodynamic_info));
  o.emplace("highlight_replay_info", MakeValue(v.highlight_replay_info));
}

}  // namespace LocalJsonStruct
