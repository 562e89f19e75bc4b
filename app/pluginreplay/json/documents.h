// The two wrapper documents in which the aggregate records go out as notifications
// (all replay info and update replay info, catalogue.h), with their field lists as the
// records have them (record_fields.h): `data` is the aggregate's object.
//
// A document refers to its aggregate instead of holding a copy, since the aggregate may
// carry a long list; it lives for the one expression that sends or converts it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>

#include "json/record_fields.h"
#include "json/result_records.h"

namespace LocalJsonStruct {

struct AllReplayInfoDocument {
  AllReplayInfoDocument(const AllReplayInfo& data, std::string material_id, uint32_t type,
                        uint64_t seek_time_stamp, uint64_t req_end_time)
      : data(data), material_id(std::move(material_id)), type(type),
        seek_time_stamp(seek_time_stamp), req_end_time(req_end_time) {}
  // The other members zero and empty, to be set one by one.
  explicit AllReplayInfoDocument(const AllReplayInfo& data) : data(data) {}

  std::reference_wrapper<const AllReplayInfo> data;
  std::string material_id;
  uint32_t type = 0;
  uint64_t seek_time_stamp = 0;
  uint64_t req_end_time = 0;

  static constexpr auto kFields = std::make_tuple(
      Field{"data", &AllReplayInfoDocument::data},
      Field{"material_id", &AllReplayInfoDocument::material_id},
      Field{"req_end_time", &AllReplayInfoDocument::req_end_time},
      Field{"seek_time_stamp", &AllReplayInfoDocument::seek_time_stamp},
      Field{"type", &AllReplayInfoDocument::type});
};

struct UpdateReplayInfoDocument {
  UpdateReplayInfoDocument(const UpdateReplayInfo& data, std::string material_id,
                           uint64_t req_start_time, uint64_t req_end_time)
      : data(data), material_id(std::move(material_id)), req_start_time(req_start_time),
        req_end_time(req_end_time) {}
  // The other members zero and empty, to be set one by one.
  explicit UpdateReplayInfoDocument(const UpdateReplayInfo& data) : data(data) {}

  std::reference_wrapper<const UpdateReplayInfo> data;
  std::string material_id;
  uint64_t req_start_time = 0;
  uint64_t req_end_time = 0;

  static constexpr auto kFields = std::make_tuple(
      Field{"data", &UpdateReplayInfoDocument::data},
      Field{"material_id", &UpdateReplayInfoDocument::material_id},
      Field{"req_end_time", &UpdateReplayInfoDocument::req_end_time},
      Field{"req_start_time", &UpdateReplayInfoDocument::req_start_time});
};

}  // namespace LocalJsonStruct
