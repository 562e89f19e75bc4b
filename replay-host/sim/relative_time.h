// Times in scenario files, relative to the start of the run.
//
// A scenario that describes a live broadcast must stay live whenever it is played, so
// every time in it may be written relative to the run's clock ("now", taken once when
// the run starts):
//   "now"          the run's start, in Unix seconds
//   "now-3h"       three hours earlier
//   "now+90s"      ninety seconds later
//   "now-2h30m"    terms add up; units are s, m and h, in any order, each a whole number
// In a number field of a reply the notation is a JSON string ("startTime": "now-3h").
// In a message text it is a placeholder in braces ("{\"start_time\":{now-1h}}"), replaced
// by the decimal Unix time; a brace that does not open a valid placeholder stays as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// The time `text` denotes, or nullopt when `text` is not in the notation above (also
// when a number is too large to mean a time: more than 10^12 seconds in one term).
std::optional<int64_t> ParseRelativeTime(std::string_view text, int64_t now);

// `text` with every placeholder "{now...}" replaced by its time in decimal. A placeholder
// that starts with "{now" but is not valid sets `error` to a description and returns "".
std::string ExpandTimePlaceholders(std::string_view text, int64_t now, std::string* error);

}  // namespace sim
