// The parameters of the host's messages: one record per kind, named by the message's
// row in catalogue.h, and one reader (ReadParams) for each record the dispatch parses.
//
// Reading a text: it ends at its zero byte and must be exactly one JSON value (only
// white space after it, no comments); the library's parse error is raised otherwise.
// A key counts only as a member of a top-level object.
//
// Numbers convert to the unsigned width of the parameter the way a C cast of an
// integer would: a negative integer wraps modulo 2^width, a boolean gives 0 or 1.
// A number with a fraction is truncated toward zero and then wraps the same way
// (1.9 → 1, -1.5 → 2^64 - 1); one too large for any integer (1e30) is reduced
// modulo 2^width as well, exactly (1e30 → 5076964154930102272). A number too large
// for a double (1e400) never gets here: the parser rejects it with its own error 406.
// Any other JSON type raises the library's type error 302, also after other keys were
// read, so a message either starts with all its values or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace replay {

// The record of a message's parameters, read from its text; none (nothing starts) when
// the message must be ignored. Defined for the records below that come as JSON.
template <class Params>
std::optional<Params> ReadParams(const char* data);

// Real-time playback and highlights: "start_time", "end_time", both required. No
// record for null data, a value that is not an object or a missing key.
struct TimeWindowParams {
  uint64_t start_time = 0;
  uint64_t end_time = 0;
};
template <>
std::optional<TimeWindowParams> ReadParams<TimeWindowParams>(const char* data);

// Heat curve: "start_time", "end_time", "interval", all required; no record as above.
struct HeatCurveParams {
  uint64_t start_time = 0;
  uint64_t end_time = 0;
  uint32_t interval = 0;
};
template <>
std::optional<HeatCurveParams> ReadParams<HeatCurveParams>(const char* data);

// All replay info: "material_id", "type", "seek_time_stamp", "req_end_time", each
// optional. Null data and an empty text are not parsed: every value keeps its default.
// Always a record.
struct AllReplayInfoParams {
  std::string material_id;
  uint32_t type = 0;
  uint64_t seek_time_stamp = 0;
  uint64_t req_end_time = 0;
};
template <>
std::optional<AllReplayInfoParams> ReadParams<AllReplayInfoParams>(const char* data);

// Update replay info: "material_id", "req_start_time", "req_end_time", each optional;
// null data and an empty text as for all replay info. Always a record.
struct UpdateReplayInfoParams {
  std::string material_id;
  uint64_t req_start_time = 0;
  uint64_t req_end_time = 0;
};
template <>
std::optional<UpdateReplayInfoParams> ReadParams<UpdateReplayInfoParams>(const char* data);

// Living info reads nothing: its text is not looked at. Always a record.
struct NoParams {};
template <>
inline std::optional<NoParams> ReadParams<NoParams>(const char* /*data*/) {
  return NoParams{};
}

// The barrage-soaring pushes carry a payload (protocol/live_expand_info.h) that goes to
// the core as it came, bytes and length; the dispatch does not read it. Always a record.
struct BarrageSoaringPayload {};
template <>
inline std::optional<BarrageSoaringPayload> ReadParams<BarrageSoaringPayload>(const char* /*data*/) {
  return BarrageSoaringPayload{};
}

}  // namespace replay
