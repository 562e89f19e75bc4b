/*
 * Turns each wrapper document into a JSON object, with the aggregate converted directly into its
 * "data" slot rather than copied in.
 */
#include "json/documents.h"

#include <nlohmann/json.hpp>

namespace LocalJsonStruct {

using json = nlohmann::json;

// The fresh object drops j's old content and makes the pointer non-null.
void to_json(json& j, const AllReplayInfoDocument& document) {
  j = json::object();
  json::object_t& o = *j.get_ptr<json::object_t*>();
  to_json(o["data"], document.data);
  o.emplace("material_id", document.material_id);
  o.emplace("type", document.type);
  o.emplace("seek_time_stamp", document.seek_time_stamp);
  o.emplace("req_end_time", document.req_end_time);
}

// The map sorts its keys, so req_end_time is still dumped before req_start_time.
void to_json(json& j, const UpdateReplayInfoDocument& document) {
  j = json::object();
  json::object_t& o = *j.get_ptr<json::object_t*>();
  to_json(o["data"], document.data);
  o.emplace("material_id", document.material_id);
  o.emplace("req_start_time", document.req_start_time);
  o.emplace("req_end_time", document.req_end_time);
}

}  // namespace LocalJsonStruct
