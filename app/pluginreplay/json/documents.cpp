#include "json/documents.h"

namespace LocalJsonStruct {

using json = nlohmann::json;

json AllReplayInfoDocument(const AllReplayInfo& data, const std::string& material_id,
                           uint32_t type, uint64_t seek_time_stamp, uint64_t req_end_time) {
  json document = json::object();
  json::object_t& o = *document.get_ptr<json::object_t*>();
  to_json(o["data"], data);
  o.emplace("material_id", material_id);
  o.emplace("type", type);
  o.emplace("seek_time_stamp", seek_time_stamp);
  o.emplace("req_end_time", req_end_time);
  return document;
}

json UpdateReplayInfoDocument(const UpdateReplayInfo& data, const std::string& material_id,
                              uint64_t req_start_time, uint64_t req_end_time) {
  json document = json::object();
  json::object_t& o = *document.get_ptr<json::object_t*>();
  to_json(o["data"], data);
  o.emplace("material_id", material_id);
  o.emplace("req_start_time", req_start_time);
  o.emplace("req_end_time", req_end_time);
  return document;
}

}  // namespace LocalJsonStruct
