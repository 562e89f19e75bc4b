// How a message's time window becomes the windows of its back-end requests: the rules
// the flows apply, said once, so that whoever must know the same (the host simulator's
// report, which matches requests to the messages that caused them) reads them here
// instead of restating them. Nothing here depends on the rest of the plug-in, so a
// change of a rule rebuilds the flows and the report and nothing else.
//
// Times are the plug-in's unsigned seconds; every rule wraps modulo 2^64 like the
// unsigned arithmetic it replaces, which the flows rely on (an end before its start
// is capped like a long window, a start below half an interval wraps).
#pragma once

#include <cstdint>

namespace replay::window {

// ---- Real-time playback ---------------------------------------------------------------

// The recording service takes 32-bit times: only the low 32 bits travel, as a signed
// number.
constexpr int32_t PlaybackTime(uint64_t time) { return static_cast<int32_t>(static_cast<uint32_t>(time)); }

// ---- Heat curve -------------------------------------------------------------------

// The first and last buckets are centred on the window's ends, so the service is asked
// for half a bucket more on each side.
constexpr uint64_t HeatCurveMargin(uint32_t interval) { return interval >> 1; }
constexpr int64_t HeatCurveStart(uint64_t start, uint32_t interval) {
  return static_cast<int64_t>(start - HeatCurveMargin(interval));
}
constexpr int64_t HeatCurveEnd(uint64_t end, uint32_t interval) {
  return static_cast<int64_t>(end + HeatCurveMargin(interval));
}

// ---- The aggregates (all replay info, update replay info) -----------------------------

// Every aggregated heat curve uses half-minute buckets.
inline constexpr uint32_t kAggregateInterval = 30;

// An all-replay-info window reaches back two hours at most.
inline constexpr uint64_t kMaxAllReplayWindowSeconds = 7200;

// The end of an all-replay-info window: the message's own, or, when it gives 0, the
// host's clock, a 32-bit unsigned seconds counter. `seconds_now` is called only then.
template <class Clock>
constexpr uint64_t AllReplayWindowEnd(uint64_t req_end_time, Clock&& seconds_now) {
  return req_end_time != 0 ? req_end_time : static_cast<uint32_t>(seconds_now());
}

// Whether a window from the presenter's live start reaches back too far and is capped;
// unsigned on purpose: an end before the start wraps and is capped like a long window.
constexpr bool ReachesTooFarBack(uint64_t living_start, uint64_t end) {
  return end - living_start > kMaxAllReplayWindowSeconds;
}

// The start of an all-replay-info window: the live start, capped.
constexpr uint64_t AllReplayWindowStart(uint64_t living_start, uint64_t end) {
  return ReachesTooFarBack(living_start, end) ? end - kMaxAllReplayWindowSeconds : living_start;
}

}  // namespace replay::window
