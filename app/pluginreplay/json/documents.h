// The two wrapper documents in which the aggregate records go out as notifications
// (all replay info and update replay info, catalogue.h). Keys in text order:
//   all replay info:    data, material_id, req_end_time, seek_time_stamp, type
//   update replay info: data, material_id, req_end_time, req_start_time
//
// A document refers to its aggregate instead of holding a copy, since the aggregate may
// carry a long list; it lives for the one expression that sends or converts it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "json/result_records.h"

namespace LocalJsonStruct {

struct AllReplayInfoDocument {
  AllReplayInfoDocument(const AllReplayInfo& data, std::string material_id, uint32_t type,
                        uint64_t seek_time_stamp, uint64_t req_end_time)
      : data(data), material_id(std::move(material_id)), type(type),
        seek_time_stamp(seek_time_stamp), req_end_time(req_end_time) {}

  const AllReplayInfo& data;
  std::string material_id;
  uint32_t type;
  uint64_t seek_time_stamp;
  uint64_t req_end_time;
};

struct UpdateReplayInfoDocument {
  UpdateReplayInfoDocument(const UpdateReplayInfo& data, std::string material_id,
                           uint64_t req_start_time, uint64_t req_end_time)
      : data(data), material_id(std::move(material_id)), req_start_time(req_start_time),
        req_end_time(req_end_time) {}

  const UpdateReplayInfo& data;
  std::string material_id;
  uint64_t req_start_time;
  uint64_t req_end_time;
};

// The library's conversion hooks, as for the records.
void to_json(nlohmann::json& j, const AllReplayInfoDocument& document);
void to_json(nlohmann::json& j, const UpdateReplayInfoDocument& document);

}  // namespace LocalJsonStruct
