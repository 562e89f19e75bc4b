// Living info (kLivingInfo of catalogue.h): is the presenter live, since when, and one
// playable stream address chosen from the broadcast's stream lines.
#include <string>
#include <utility>
#include <vector>

#include "json/result_records.h"
#include "living_info.h"
#include "protocol/living_info_messages.h"
#include "replay_logic.h"
#include "replay_task.h"
#include "service_request.h"

using LocalJsonStruct::LivingInfo;

namespace {

// The stream address: urlBase "/" streamName "." urlSuffix "?" urlQuery "&uid=" uid,
// exactly as the service sent the parts.
std::string ComposeStreamUrl(const ZELK::StreamInfoView& line, const std::string& uid_text) {
  std::string url;
  url.reserve(line.urlBase.size() + line.streamName.size() + line.urlSuffix.size() +
              line.urlQuery.size() + uid_text.size() + 8);
  url += line.urlBase;
  url += '/';
  url += line.streamName;
  url += '.';
  url += line.urlSuffix;
  url += '?';
  url += line.urlQuery;
  url += "&uid=";
  url += uid_text;
  return url;
}

// The line a stable sort by descending priority would put first, passing over the line
// at index `skip` (none when `skip` is the list's size): the first line of the highest
// priority. Passing over the first-ranked line gives the second-ranked one.
size_t HighestPriorityLine(const std::vector<ZELK::StreamInfoView>& lines, size_t skip) {
  size_t best = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == skip) continue;
    if (best == lines.size() || lines[i].priority > lines[best].priority) best = i;
  }
  return best;
}

}  // namespace

void replay::catalogue::entry::LivingInfo::Start(ReplayLogic& core, const NoParams& /*params*/,
                                          const Delivery& delivery) {
  core.RequestLivingInfo(std::move(delivery.callback));
}

void ReplayLogic::RequestLivingInfo(Zelk::ReplyCallback callback) {
  REPLAY_OPERATION(ReplayLogic, RequestLivingInfo);
  SubmitSingleResultTask<LivingInfoCall>(REPLAY_HERE, std::move(callback));
}

std::future<LivingInfo> ReplayLogic::DoRequestLivingInfo(Promise<LivingInfo> promise) {
  REPLAY_OPERATION(ReplayLogic, DoRequestLivingInfo);
  ServiceRequest<LivingInfoCall> call(*this, REPLAY_HERE, std::move(promise));
  if (!call.ready()) return call.future();
  Zelk::UserIdentity* identity = nullptr;
  if (!call.Admit([&] { identity = call.login_proxy().CreateUserId(); })) return call.Fail();
  if (identity == nullptr) {
    CORE_LOG(*this, Zelk::LogLevelError, L"CreateUserId failed");
    return call.Fail();
  }
  ZELK::GetLivingInfoReq request;
  // The record is the host's: hand it back before anything else happens, also when a
  // copy runs out of memory.
  const bool copied = call.Admit([&] {
    try {
      replay::FillIdentity(request.userId, *identity);
      request.presenterUid = identity->uid;
    } catch (...) {
      call.login_proxy().ReleaseUserId(identity);
      throw;
    }
    call.login_proxy().ReleaseUserId(identity);
  });
  if (!copied || !call.Encode(request, REPLAY_HERE)) return call.Fail();
  CORE_LOG(*this, Zelk::LogLevelInfo, L"send GetLivingInfoReq [presenter_uid:%llu]",
           replay::LogArgLlu(static_cast<uint64_t>(request.userId.uid)));
  return call.Send(REPLAY_HERE);
}

LivingInfo ReplayLogic::ProcessLivingInfoRsp(ZELK::GetLivingInfoRspView response) {
  REPLAY_OPERATION(ReplayLogic, ProcessLivingInfoRsp);
  LivingInfo record;
  record.valid = true;
  record.is_living = response.isLiving != 0;
  record.presenter_uid = static_cast<uint64_t>(response.detail.presenterUid);
  CORE_LOG(*this, Zelk::LogLevelInfo, L"GetLivingInfoRsp success[is_living:%d][presenter_uid:%llu]",
           replay::LogArgD(record.is_living), replay::LogArgLlu(record.presenter_uid));
  if (!record.is_living) return record;

  const std::vector<ZELK::StreamInfoView>& lines = response.detail.streamInfoList;
  if (lines.empty()) {
    CORE_LOG(*this, Zelk::LogLevelError, L"StreamInfo list empty!!");
    return record;
  }
  CORE_LOG(*this, Zelk::LogLevelInfo, L"get StreamInfo list [size : %d]",
           replay::LogArgD(static_cast<int32_t>(lines.size())));

  // The lines ranked by priority, highest first, equal priorities in the service's
  // order: only the first two ranks are ever looked at, so they are found by index.
  const size_t first = HighestPriorityLine(lines, lines.size());
  size_t chosen = first;
  // A ZELK line is passed over only when it comes first, and only for a second line.
  if (lines[first].cdnType == "ZELK") {
    CORE_LOG(*this, Zelk::LogLevelInfo, L"first priority StreamInfo cdn type is ZELK, choose next");
    if (lines.size() >= 2) chosen = HighestPriorityLine(lines, first);
  }

  std::string uid_text;
  Zelk::ILiveCore* live_core = Host().live_core;
  Zelk::ILoginProxy* login_proxy = nullptr;
  // Each host call is admitted on its own: a Release from inside the first stops the second.
  if (live_core != nullptr) gate_.Admit([&] { login_proxy = live_core->GetLoginProxy(); });
  if (login_proxy == nullptr) {
    CORE_LOG(*this, Zelk::LogLevelError, L"login_proxy empty !!");
  } else {
    gate_.Admit([&] { uid_text = std::to_string(static_cast<int64_t>(login_proxy->GetPresenterUid())); });
  }

  record.stream_url = ComposeStreamUrl(lines[chosen], uid_text);
  record.live_id = static_cast<uint64_t>(response.detail.liveId);
  // Sign-extended on purpose: a negative start shows up as 2^64 plus the value.
  record.start_time = static_cast<uint64_t>(static_cast<int64_t>(response.detail.startTime));
  CORE_LOG(*this, Zelk::LogLevelInfo, L"living stream_url [%s]",
           replay::LogText<4096>(record.stream_url).arg());
  CORE_LOG(*this, Zelk::LogLevelInfo, L"living info [live_id:%llu][start_time:%llu]",
           replay::LogArgLlu(record.live_id), replay::LogArgLlu(record.start_time));
  return record;
}
