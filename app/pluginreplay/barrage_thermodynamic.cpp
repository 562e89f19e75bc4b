// Barrage heat curve (kBarrageThermodynamic of catalogue.h): comment counts per bucket
// of a window, with the peak bucket marked when it clearly stands out.
#include <utility>

#include "barrage_thermodynamic.h"
#include "json/result_records.h"
#include "protocol/video_messages.h"
#include "replay_logic.h"
#include "replay_task.h"
#include "service_request.h"
#include "window_rules.h"

using LocalJsonStruct::BarrageThermodynamicInfo;

namespace {

// Shorter windows are too small for a peak to mean anything.
constexpr uint64_t kPeakWindowSeconds = 1800;

}  // namespace

void replay::catalogue::entry::BarrageThermodynamic::Start(ReplayLogic& core, const HeatCurveParams& params,
                                                    const Delivery& delivery) {
  // Delivery holds the callback by reference, so this move empties the variable in OnMessage even
  // though the delivery is const. The callback must not be used after this point.
  core.RequestLiveBarrageThermodynamic(params.start_time, params.end_time, params.interval,
                                       std::move(delivery.callback));
}

// Only queues the work on the host thread. ThermodynamicCall ties the steps together: its kRequest
// names DoRequestLiveBarrageThermodynamic, and its kProcess names the method that turns the reply
// into a record.
void ReplayLogic::RequestLiveBarrageThermodynamic(uint64_t start_time, uint64_t end_time,
                                                  uint32_t interval, Zelk::ReplyCallback callback) {
  REPLAY_OPERATION(ReplayLogic, RequestLiveBarrageThermodynamic);
  SubmitSingleResultTask<ThermodynamicCall>(REPLAY_HERE, std::move(callback), start_time, end_time,
                                            interval);
}

std::future<BarrageThermodynamicInfo> ReplayLogic::DoRequestLiveBarrageThermodynamic(
    Promise<BarrageThermodynamicInfo> promise, uint64_t start_time, uint64_t end_time,
    uint32_t interval) {
  REPLAY_OPERATION(ReplayLogic, DoRequestLiveBarrageThermodynamic);
  // The promise moves into the call here, so every exit below has to take its future from the
  // call.
  ServiceRequest<ThermodynamicCall> call(*this, REPLAY_HERE, std::move(promise));
  if (!call.ready()) return call.future();
  const uint64_t uid = call.presenter_uid();
  ZELKVIDEO::LiveBarrageThermodynamicReq request;
  request.head.label = "";
  request.uid = static_cast<int64_t>(uid);
  // The window functions derive the requested bounds from the interval; the log line below shows
  // the host's own values instead.
  request.startTime = replay::window::HeatCurveStart(start_time, interval);
  request.endTime = replay::window::HeatCurveEnd(end_time, interval);
  request.interval = static_cast<int64_t>(interval);
  if (!call.Encode(request, REPLAY_HERE)) return call.Fail();
  CORE_LOG(*this, Zelk::LogLevelInfo,
           L"send LiveBarrageThermodynamicReq [uid:%llu][start_time:%llu][end_time:%llu][interval:%lu]",
           replay::LogArgLlu(uid), replay::LogArgLlu(start_time), replay::LogArgLlu(end_time),
           replay::LogArgLu(interval));
  // The host's window travels with the call, not the bounds put in the request, because the record
  // reports it and bucket offsets are added to its start.
  return call.Send(REPLAY_HERE, start_time, end_time, interval);
}

// Makes one pass over the buckets, copying each and keeping the running peak and sum, then decides
// whether the peak is marked. A reply with code 0 and no buckets still gives a valid record with
// an empty list.
BarrageThermodynamicInfo ReplayLogic::ProcessLiveBarrageThermodynamicRsp(
    ZELKVIDEO::LiveBarrageThermodynamicRsp response, uint64_t start_time, uint64_t end_time,
    uint32_t interval) {
  REPLAY_OPERATION(ReplayLogic, ProcessLiveBarrageThermodynamicRsp);
  if (response.head.code != 0) {
    CORE_LOG(*this, Zelk::LogLevelError, L" response error, code:%d , msg:%s",
             replay::LogArgD(response.head.code), replay::LogText<4096>(response.head.msg).arg());
    return BarrageThermodynamicInfo{};
  }
  BarrageThermodynamicInfo record;
  record.valid = true;
  record.req_start_time = start_time;
  record.req_end_time = end_time;
  record.interval = interval;

  // The running values keep the types the peak rule was tuned with: signed 64-bit
  // comparisons, 32-bit results, a 32-bit sum that wraps.
  uint32_t min_count = 2147483647;
  uint32_t max_count = 0;
  uint32_t peak_index = 0;
  uint32_t sum = 0;
  uint64_t s_time = 0;
  bool s_time_found = false;
  const auto& items = response.items;
  record.barrage_list.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const ZELKVIDEO::BarrageThermodynamicItem& item = items[i];
    LocalJsonStruct::BarrageListItem bucket;
    // Bucket bounds arrive as offsets from the window's start: 60 in a window starting at 1000
    // becomes 1060. Adding as unsigned avoids signed overflow.
    bucket.from = static_cast<int64_t>(static_cast<uint64_t>(item.from) + start_time);
    bucket.to = static_cast<int64_t>(static_cast<uint64_t>(item.to) + start_time);
    bucket.count = item.count;
    record.barrage_list.push_back(bucket);

    // The minimum serves only the log line, where a reply without buckets shows the initial
    // 2147483647.
    if (item.count < static_cast<int64_t>(min_count)) min_count = static_cast<uint32_t>(item.count);
    // ">=": of equal counts the later bucket is the peak.
    if (item.count >= static_cast<int64_t>(max_count)) {
      // Count and index must change together: counts 5, 9, 9 leave 9 at index 2.
      max_count = static_cast<uint32_t>(item.count);
      peak_index = static_cast<uint32_t>(i);
    }
    sum += static_cast<uint32_t>(item.count);
    // Keeps the first non-zero offset, for the log only and without the window's start added.
    if (!s_time_found && item.from != 0) {
      s_time = static_cast<uint64_t>(item.from);
      s_time_found = true;
    }
  }
  // Calling back() on an empty list is undefined, hence the check.
  const uint64_t e_time = items.empty() ? 0 : static_cast<uint64_t>(items.back().to);

  if (!items.empty()) {
    const float average = static_cast<float>(sum) / static_cast<float>(items.size());
    // The rounded average reaches 2^32 when one bucket's low 32 bits round up to it in
    // single precision; 64 bits hold it, and three times it, without truncating or wrapping.
    const auto rounded = static_cast<uint64_t>(static_cast<double>(average) + 0.5);
    // The peak is compared with three times the rounded average. Counts 0, 1, 1, 8 average 2.5,
    // which rounds to 3, so 8 misses the 9 needed; counts 1, 1, 1, 1, 8 average 2.4, which rounds
    // to 2, so 8 passes 6. A window of exactly 1800 seconds qualifies.
    if (average > 1.0f && max_count > 1 &&
        static_cast<uint64_t>(max_count) >= 3 * rounded &&
        record.req_end_time - record.req_start_time >= kPeakWindowSeconds) {
      // The peak's count and index are filled in only together with this flag, so readers must
      // check it first.
      record.has_max_barrage = true;
      record.max_barrage_count = max_count;
      record.max_barrage_index = peak_index;
    }
  }

  CORE_LOG(*this, Zelk::LogLevelInfo,
           L"LiveBarrageThermodynamicRsp success[req_start_time:%llu][req_end_time:%llu][interval:%lu][s_time:%llu][e_time:%llu][has_max_barrage:%d][min_count:%lu][max_count:%lu]",
           replay::LogArgLlu(record.req_start_time), replay::LogArgLlu(record.req_end_time),
           replay::LogArgLu(record.interval), replay::LogArgLlu(s_time), replay::LogArgLlu(e_time),
           replay::LogArgD(record.has_max_barrage), replay::LogArgLu(min_count),
           replay::LogArgLu(max_count));
  return record;
}
