// Barrage soaring (the two pushes of catalogue.h): moments at which viewer comments
// soared, pushed by the host, kept until the next push and merged into every highlight record.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "barrage_soaring.h"
#include "highlight_order.h"
#include "protocol/jce_reader.h"
#include "protocol/live_expand_info.h"
#include "replay_logic.h"

namespace {

// The pushed time stamps mark when the soaring was noticed; the moment itself began
// about a minute earlier.
constexpr uint64_t kSoaringLeadSeconds = 60;

}  // namespace

void replay::catalogue::entry::GetLiveExpandInfoRsp::Start(ReplayLogic& core, const BarrageSoaringPayload& /*params*/,
                                                    const Delivery& delivery) {
  core.OnGetLiveExpandInfoRsp(delivery.data, delivery.length);
}

void replay::catalogue::entry::LiveExpandInfoUpdate::Start(ReplayLogic& core, const BarrageSoaringPayload& /*params*/,
                                                    const Delivery& delivery) {
  core.OnLiveExpandInfoUpdate(delivery.data, delivery.length);
}

void ReplayLogic::OnGetLiveExpandInfoRsp(const char* data, uint32_t size) {
  REPLAY_OPERATION(ReplayLogic, OnGetLiveExpandInfoRsp);
  HandleLiveExpandInfo(REPLAY_HERE, data, size,
                       L"receive barrage soaring item[type:%d][time_stamp:%llu]");
}

void ReplayLogic::OnLiveExpandInfoUpdate(const char* data, uint32_t size) {
  REPLAY_OPERATION(ReplayLogic, OnLiveExpandInfoUpdate);
  HandleLiveExpandInfo(REPLAY_HERE, data, size,
                       L"update barrage soaring item[type:%d][time_stamp:%llu]");
}

void ReplayLogic::HandleLiveExpandInfo(const replay::LogSite& site, const char* data, uint32_t size,
                                       const wchar_t* item_format) {
  // A push never raises into the host: a line the logger raises on is lost and the push
  // goes on, so its moments are stored whatever the logger does.
  const auto say = [&](int level, const wchar_t* format, auto... args) {
    try {
      Log(site, level, format, args...);
    } catch (...) {
    }
  };
  try {
    // The whole push is one host call, so Release on another thread waits for it; once
    // the plug-in is released a push has nobody left to serve.
    replay::HostGate::Pass pass = gate_.Enter();
    if (!pass) return;
    say(Zelk::LogLevelInfo, L" call");
    if (data == nullptr || size == 0) {
      say(Zelk::LogLevelError, L" data error");
      return;
    }
    const auto to_moment = [](const ZELK::BarrageSoaringItem& item) {
      BarrageSoaringMoment moment;
      moment.type = item.type;
      // Unsigned on purpose: a stamp below a minute wraps and never matches a window.
      moment.timeStamp = static_cast<uint64_t>(item.timeStamp) - kSoaringLeadSeconds;
      return moment;
    };
    ZELK::LiveExpandInfo info;
    try {
      // Decode before locking: a payload that does not decode leaves the stored list alone.
      taf::JceReader reader(data, size);
      info.readFrom(reader);
      std::vector<BarrageSoaringMoment> moments;
      moments.reserve(info.barrageSoaringList.size());
      for (const ZELK::BarrageSoaringItem& item : info.barrageSoaringList) moments.push_back(to_moment(item));
      std::lock_guard<std::recursive_mutex> lock(barrage_soaring_mutex_);
      barrage_soaring_list_ = std::move(moments);
    } catch (...) {
      say(Zelk::LogLevelError, L" catch");
      return;
    }
    // The lines, read from the items, come after the list is moved in and never under its lock:
    // Release from inside Log waits for a push on another thread that may wait for this lock.
    for (const ZELK::BarrageSoaringItem& item : info.barrageSoaringList) {
      say(Zelk::LogLevelInfo, item_format, replay::LogArgD(to_moment(item).type),
          replay::LogArgLlu(to_moment(item).timeStamp));
    }
  } catch (...) {
    // The pass itself could not be booked (memory running out): the push is lost whole.
  }
}

void ReplayLogic::FillBarrageSoaringHighlight(LocalJsonStruct::HighlightReplayInfo& record) {
  REPLAY_OPERATION(ReplayLogic, FillBarrageSoaringHighlight);
  std::vector<BarrageSoaringMoment> moments;
  {
    std::lock_guard<std::recursive_mutex> lock(barrage_soaring_mutex_);
    moments = barrage_soaring_list_;
  }
  if (moments.empty()) {
    CORE_LOG(*this, Zelk::LogLevelInfo, L" barrage_soaring_list empty");
    return;
  }
  CORE_LOG(*this, Zelk::LogLevelInfo, L"filter barrage soaring[req_start_time:%llu][req_end_time:%llu]",
           replay::LogArgLlu(record.req_start_time), replay::LogArgLlu(record.req_end_time));
  // The moments of the window, in list order for their lines, then in time order: the
  // record's own highlights are in time order already, and the moments are merged in.
  std::vector<int64_t> times;
  for (const BarrageSoaringMoment& moment : moments) {
    if (moment.timeStamp < record.req_start_time || moment.timeStamp > record.req_end_time) {
      CORE_LOG(*this, Zelk::LogLevelInfo, L"barrage soaring time stamp not match[time_stamp:%llu]",
               replay::LogArgLlu(moment.timeStamp));
      continue;
    }
    CORE_LOG(*this, Zelk::LogLevelInfo, L"add barrage soaring[time_stamp:%llu]",
             replay::LogArgLlu(moment.timeStamp));
    times.push_back(static_cast<int64_t>(moment.timeStamp));
  }
  // Merged moments differ in their time alone, so their order among equal times cannot
  // show; the times are sorted as plain numbers, in place, and only when out of order.
  if (!std::is_sorted(times.begin(), times.end())) std::sort(times.begin(), times.end());
  // The list grows once, to its final length, and each moment is made where it goes: an
  // answer holds no more than its record.
  const auto time_at = [&times](size_t j) { return times[j]; };
  const auto moment_at = [&times](size_t j) {
    LocalJsonStruct::HighlightListItem highlight;
    highlight.type = replay::kBarrageSoaringType;
    highlight.event_time = times[j];
    highlight.event_name = replay::kBarrageSoaringEventName;
    return highlight;
  };
  record.valid = !record.highlight_list.empty() || !times.empty();
  if (!record.valid) {
    CORE_LOG(*this, Zelk::LogLevelInfo, L"no highlights, set highlight_replay_info invalid");
    return;
  }
  replay::MergeInOrder(record.highlight_list, times.size(), time_at, moment_at);
}
