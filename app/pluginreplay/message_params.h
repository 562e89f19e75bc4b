// The JSON parameters of the host's request messages: one record per row of the
// dispatch table and one reader for it.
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

// Messages 34 (real-time playback) and 36 (highlights): "start_time", "end_time", both
// required. No record (nothing starts) for null data, a value that is not an object or
// a missing key.
struct TimeWindowParams {
  uint64_t start_time = 0;
  uint64_t end_time = 0;
};
std::optional<TimeWindowParams> ReadTimeWindowParams(const char* data);

// Message 35 (heat curve): "start_time", "end_time", "interval", all required; no
// record as above.
struct HeatCurveParams {
  uint64_t start_time = 0;
  uint64_t end_time = 0;
  uint32_t interval = 0;
};
std::optional<HeatCurveParams> ReadHeatCurveParams(const char* data);

// Message 38 (all replay info): "material_id", "type", "seek_time_stamp",
// "req_end_time", each optional. Null data and an empty text are not parsed: every
// value keeps its default.
struct AllReplayInfoParams {
  std::string material_id;
  uint32_t type = 0;
  uint64_t seek_time_stamp = 0;
  uint64_t req_end_time = 0;
};
AllReplayInfoParams ReadAllReplayInfoParams(const char* data);

// Message 39 (update replay info): "material_id", "req_start_time", "req_end_time",
// each optional; null data and an empty text as for message 38.
struct UpdateReplayInfoParams {
  std::string material_id;
  uint64_t req_start_time = 0;
  uint64_t req_end_time = 0;
};
UpdateReplayInfoParams ReadUpdateReplayInfoParams(const char* data);

}  // namespace replay
