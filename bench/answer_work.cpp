/*
 * Builds sample answers and runs them through the plug-in's own decoding, processing and writing
 * code. Each Make function encodes one set of sample values twice, as a reply packet and as
 * protobuf bytes, so both sides of a comparison hold the same data. An Answer overload then
 * decodes the packet, lets the core turn it into a record and writes that as text, giving "" at
 * the first step that fails. Pushed moments travel separately: Push must hand them to the core
 * before the highlight Answer can merge them.
 */
#include "answer_work.h"

#include <chrono>
#include <limits>
#include <utility>

#include "catalogue.h"
#include "host/plugin.h"
#include "json/json_writer.h"
#include "json/result_records.h"
#include "pool_idle.h"
#include "protocol/live_expand_info.h"
#include "protocol/service_call.h"
#include "reply_packets.h"
#include "sample_values.h"

namespace bench {

namespace {

constexpr int64_t kFirstEvent = 1717200000;
constexpr int64_t kHighlightStep = 7;  // seconds between the sample highlights
// The plug-in moves every pushed time stamp this much earlier.
constexpr int64_t kSoaringLead = 60;

// The text the single-result task delivers for a valid record ("" when it delivers
// none: a text that is not UTF-8).
template <class Record>
LocalJsonStruct::AnswerText DeliveredText(const Record& record) {
  // WriteCompact reports through this flag that it had to replace text; the output is then dropped
  // whole, so a shortened or altered answer is not mistaken for a delivered one.
  bool replaced = false;
  LocalJsonStruct::AnswerText text = LocalJsonStruct::WriteCompact(record, replaced);
  if (replaced) return LocalJsonStruct::AnswerText();
  return text;
}

std::vector<char> PushPayload(const ZELK::LiveExpandInfo& info) { return EncodeJceBody(info); }

}  // namespace

// The table has no replies and no latency, since the answers are fed to the core directly. signal_
// keeps a reference to table_ and host_ is given signal_'s raw pointer, so the members must stay
// declared in this order: destruction runs in reverse.
AnswerCore::AnswerCore() : table_({}, std::chrono::milliseconds(0)) {
  signal_ = LeanSignal(table_, 1);
  host_ = LeanHost(signal_.get());
  plugin_ = CreatePluginReplayInstance();
  plugin_->InitPlugin(&host_->host);
  core_ = ReplayLogic::GetInstance();
}

AnswerCore::~AnswerCore() {
  // Waits for pool work to finish before the plug-in is released; the host, signal and table go
  // only after this body, so they outlive the plug-in's release.
  testsupport::WaitForPoolIdle(std::chrono::minutes(1));
  plugin_->Release();
}

HighlightAnswer MakeHighlightAnswer(size_t highlights, size_t moments, bool quoted_titles) {
  HighlightAnswer work;
  ZELKVIDEO::HighlightReplayRsp rsp = MakeHighlightReplayRsp(highlights, kFirstEvent);
  if (quoted_titles) {
    // Quotes are added before either encoding is made, so the packet and the protobuf twin both
    // carry them.
    for (ZELKVIDEO::HighlightReplayItem& item : rsp.items) item.title = "\"" + item.title + "\"";
  }
  work.reply = testsupport::ReplyPacketFor(rsp, replay::catalogue::kGetHighlightReplay);
  work.protobuf = ToProtobuf<replaybench::HighlightReplayRsp>(rsp).SerializeAsString();
  work.start = static_cast<uint64_t>(kFirstEvent);
  // With no highlights the window still spans one step, 7 seconds, rather than being empty; 1,000
  // highlights give 7,000.
  const int64_t span = static_cast<int64_t>(highlights > 0 ? highlights : 1) * kHighlightStep;
  work.end = static_cast<uint64_t>(kFirstEvent + span);
  ZELK::LiveExpandInfo info;
  // For 1,000 highlights and 10 moments the event times run from 7000 * 1 / 11 + 3 = 639 to 7000 *
  // 10 / 11 + 3 = 6366 seconds after the start. Dividing by moments + 1 keeps the divisor above
  // zero.
  for (size_t i = 0; i < moments; ++i) {
    ZELK::BarrageSoaringItem item;
    item.type = 1;
    // Spread over the window, between the highlights' seconds.
    item.timeStamp = kFirstEvent + span * static_cast<int64_t>(i + 1) / static_cast<int64_t>(moments + 1) + 3 +
                     kSoaringLead;
    info.barrageSoaringList.push_back(item);
  }
  work.push = PushPayload(info);
  work.items = highlights + moments;
  ZELKVIDEO::HighlightReplayRsp moments_only = MakeHighlightReplayRsp(0, kFirstEvent);
  for (const ZELK::BarrageSoaringItem& moment : info.barrageSoaringList) {
    ZELKVIDEO::HighlightReplayItem item;
    item.type = moment.type;
    // Takes off the lead added above, so the twin holds the event time and not the pushed stamp.
    item.eventTime = moment.timeStamp - kSoaringLead;
    moments_only.items.push_back(item);
  }
  work.moments_protobuf = ToProtobuf<replaybench::HighlightReplayRsp>(moments_only).SerializeAsString();
  return work;
}

HighlightAnswer MakeFloodAnswer(size_t moments) {
  HighlightAnswer work;
  const ZELKVIDEO::HighlightReplayRsp rsp = MakeHighlightReplayRsp(0, kFirstEvent);
  work.reply = testsupport::ReplyPacketFor(rsp, replay::catalogue::kGetHighlightReplay);
  work.protobuf = ToProtobuf<replaybench::HighlightReplayRsp>(rsp).SerializeAsString();
  work.start = 0;
  // The wrapped stamps lie just below 2^64, so only an end at the very top of the range takes them
  // in.
  work.end = std::numeric_limits<uint64_t>::max();
  ZELK::LiveExpandInfo info;
  info.barrageSoaringList.resize(moments);
  work.push = PushPayload(info);
  work.items = moments;
  return work;
}

HeatCurveAnswer MakeHeatCurveAnswer(size_t buckets) {
  HeatCurveAnswer work;
  const ZELKVIDEO::LiveBarrageThermodynamicRsp rsp = MakeLiveBarrageThermodynamicRsp(buckets);
  work.reply = testsupport::ReplyPacketFor(rsp, replay::catalogue::kGetLiveBarrageThermodynamic);
  work.protobuf = ToProtobuf<replaybench::LiveBarrageThermodynamicRsp>(rsp).SerializeAsString();
  work.start = static_cast<uint64_t>(kFirstEvent);
  // The end follows the struct's default interval: 2,880 buckets of 30 give a window of 86,400.
  work.end = work.start + buckets * work.interval;
  work.items = buckets;
  return work;
}

LivingAnswer MakeLivingAnswer(size_t lines) {
  LivingAnswer work;
  const ZELK::GetLivingInfoRsp rsp = MakeGetLivingInfoRsp(lines);
  work.reply = testsupport::ReplyPacketFor(rsp, replay::catalogue::kGetLivingInfo);
  work.protobuf = ToProtobuf<replaybench::GetLivingInfoRsp>(rsp).SerializeAsString();
  work.items = lines;
  return work;
}

void Push(ReplayLogic& core, const HighlightAnswer& work) {
  core.OnGetLiveExpandInfoRsp(work.push.data(), static_cast<uint32_t>(work.push.size()));
}

LocalJsonStruct::AnswerText Answer(ReplayLogic& core, const HighlightAnswer& work) {
  ZELKVIDEO::HighlightReplayRspView response;
  if (DecodeTupResponse(response, work.reply.data(), work.reply.size()) != 0) return LocalJsonStruct::AnswerText();
  LocalJsonStruct::HighlightReplayInfo record =
      core.ProcessHighlightReplayRsp(std::move(response), work.start, work.end);
  // Merges the moments stored by Push into the record, which is why it is not const here, unlike
  // in the other overloads.
  core.FillBarrageSoaringHighlight(record);
  if (!record.valid) return LocalJsonStruct::AnswerText();
  return DeliveredText(record);
}

LocalJsonStruct::AnswerText Answer(ReplayLogic& core, const HeatCurveAnswer& work) {
  ZELKVIDEO::LiveBarrageThermodynamicRsp response;
  if (DecodeTupResponse(response, work.reply.data(), work.reply.size()) != 0) return LocalJsonStruct::AnswerText();
  const LocalJsonStruct::BarrageThermodynamicInfo record =
      core.ProcessLiveBarrageThermodynamicRsp(std::move(response), work.start, work.end, work.interval);
  if (!record.valid) return LocalJsonStruct::AnswerText();
  return DeliveredText(record);
}

LocalJsonStruct::AnswerText Answer(ReplayLogic& core, const LivingAnswer& work) {
  // Read in place, as the reply handler reads it.
  ZELK::GetLivingInfoRspView response;
  if (DecodeTupResponse(response, work.reply.data(), work.reply.size()) != 0) return LocalJsonStruct::AnswerText();
  const LocalJsonStruct::LivingInfo record = core.ProcessLivingInfoRsp(std::move(response));
  if (!record.valid) return LocalJsonStruct::AnswerText();
  return DeliveredText(record);
}

}  // namespace bench
