// The two wrapper documents in which the aggregate records go out as notifications
// (all replay info and update replay info, catalogue.h). Keys in text order:
//   all replay info:    data, material_id, req_end_time, seek_time_stamp, type
//   update replay info: data, material_id, req_end_time, req_start_time
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "json/result_records.h"

namespace LocalJsonStruct {

nlohmann::json AllReplayInfoDocument(const AllReplayInfo& data, const std::string& material_id,
                                     uint32_t type, uint64_t seek_time_stamp, uint64_t req_end_time);

nlohmann::json UpdateReplayInfoDocument(const UpdateReplayInfo& data, const std::string& material_id,
                                        uint64_t req_start_time, uint64_t req_end_time);

}  // namespace LocalJsonStruct
