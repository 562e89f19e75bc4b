// What the plug-in serves and what it calls, each said once: the host messages it
// subscribes to, with the parameter record each carries and the way its answer goes
// back, and the back-end functions it calls, with the message structs of their
// packets. The subscription, the command dispatch, the flows' call descriptions, the
// host simulator, the soak's traffic and the fuzz targets read these rows; the tests
// that pin the wire keep their own literals, so that they cannot agree with a wrong row.
//
// A new host message is a row of kHostMessages, its parameter record (message_params.h)
// and its flow; a new back-end function is a row of kServiceCalls and its message
// structs (protocol/). docs/changing.md lists every file such a change touches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "message_params.h"

// The message structs of the calls, declared only: their fields are in
// protocol/*_messages.h, so that nothing that reads the catalogue is rebuilt when a
// struct gains a field.
namespace ZELK {
struct GetLivingInfoReq;
template <class Text>
struct BasicGetLivingInfoRsp;
using GetLivingInfoRsp = BasicGetLivingInfoRsp<std::string>;
using GetLivingInfoRspView = BasicGetLivingInfoRsp<std::string_view>;
}  // namespace ZELK
namespace ZELKVIDEO {
struct AnchorTransRecordHlsReq;
struct AnchorTransRecordHlsRsp;
struct AnchorTransRecordHlsRspView;
struct LiveBarrageThermodynamicReq;
struct LiveBarrageThermodynamicRsp;
struct HighlightReplayReq;
struct HighlightReplayRsp;
}  // namespace ZELKVIDEO

namespace replay::catalogue {

// ---- Host messages ----------------------------------------------------------------

// How the host gets the answer to a message.
enum class Answer {
  kReplyCallback,  // through the ReplyCallback passed with the message
  kNotification,   // as the host notification `notification`, through INotifyMgr::Notify
  kNone,           // nothing goes back
};

struct HostMessage {
  int32_t id;
  const char* name;      // what it is about, as the host simulator shows it
  Answer answer;
  int32_t notification;  // the notification that carries the answer; 0 for the others
};

// A row with the parameter record that the dispatch reads for it (message_params.h).
template <class P>
struct Message : HostMessage {
  using Params = P;
};

inline constexpr Message<TimeWindowParams> kRealTimePlayback{
    {34, "real-time playback", Answer::kReplyCallback, 0}};
inline constexpr Message<HeatCurveParams> kBarrageThermodynamic{
    {35, "barrage heat curve", Answer::kReplyCallback, 0}};
inline constexpr Message<TimeWindowParams> kHighlightReplay{
    {36, "highlight replay", Answer::kReplyCallback, 0}};
inline constexpr Message<NoParams> kLivingInfo{{37, "living info", Answer::kReplyCallback, 0}};
inline constexpr Message<AllReplayInfoParams> kAllReplayInfo{
    {38, "all replay info", Answer::kNotification, 15045}};
inline constexpr Message<UpdateReplayInfoParams> kUpdateReplayInfo{
    {39, "update replay info", Answer::kNotification, 15046}};
inline constexpr Message<BarrageSoaringPayload> kGetLiveExpandInfoRsp{
    {15047, "barrage soaring", Answer::kNone, 0}};
inline constexpr Message<BarrageSoaringPayload> kLiveExpandInfoUpdate{
    {15048, "barrage soaring update", Answer::kNone, 0}};

// Every served message, in the order of subscribing (and of unsubscribing).
inline constexpr HostMessage kHostMessages[] = {
    kRealTimePlayback, kBarrageThermodynamic, kHighlightReplay,     kLivingInfo,
    kAllReplayInfo,    kUpdateReplayInfo,     kGetLiveExpandInfoRsp, kLiveExpandInfoUpdate,
};

// The row of `id`, or null for a message the plug-in does not serve.
constexpr const HostMessage* FindHostMessage(int64_t id) {
  for (const HostMessage& message : kHostMessages) {
    if (message.id == id) return &message;
  }
  return nullptr;
}

// Whether the host waits for an answer to `id` (a reply or a notification).
constexpr bool IsRequest(int64_t id) {
  const HostMessage* message = FindHostMessage(id);
  return message != nullptr && message->answer != Answer::kNone;
}

// ---- Back-end functions -------------------------------------------------------------

// One function of a back-end servant. Its packets carry Request under "tReq" and
// Response under "tRsp", typed by their className().
template <class Req, class Rsp>
struct ServiceCall {
  using Request = Req;
  using Response = Rsp;
  const char* servant;
  const char* function;
};

inline constexpr ServiceCall<ZELK::GetLivingInfoReq, ZELK::GetLivingInfoRsp> kGetLivingInfo{
    "liveui", "getLivingInfo"};
inline constexpr ServiceCall<ZELKVIDEO::AnchorTransRecordHlsReq, ZELKVIDEO::AnchorTransRecordHlsRsp>
    kGetAnchorTransRecordHls{"zelkVideoUI", "getAnchorTransRecordHls"};
inline constexpr ServiceCall<ZELKVIDEO::LiveBarrageThermodynamicReq,
                             ZELKVIDEO::LiveBarrageThermodynamicRsp>
    kGetLiveBarrageThermodynamic{"zelkVideoUI", "getLiveBarrageThermodynamic"};
inline constexpr ServiceCall<ZELKVIDEO::HighlightReplayReq, ZELKVIDEO::HighlightReplayRsp>
    kGetHighlightReplay{"zelkVideoUI", "getHighlightReplay"};

// Every function, in this order, for whoever serves or walks them all (the simulated
// back-end, the fuzz targets); they include protocol/messages.h for the structs' fields.
inline constexpr std::tuple kServiceCalls{kGetLivingInfo, kGetAnchorTransRecordHls,
                                          kGetLiveBarrageThermodynamic, kGetHighlightReplay};
inline constexpr size_t kServiceCallCount = std::tuple_size_v<decltype(kServiceCalls)>;

// Calls visit(row) for every row of kServiceCalls, in order.
template <class Visit>
void ForEachServiceCall(Visit&& visit) {
  std::apply([&visit](const auto&... call) { (visit(call), ...); }, kServiceCalls);
}

// Calls visit(row) for the row at `index` of kServiceCalls, counted modulo their number.
template <class Visit>
void VisitServiceCall(size_t index, Visit&& visit) {
  size_t at = 0;
  ForEachServiceCall([&](const auto& call) {
    if (at++ == index % kServiceCallCount) visit(call);
  });
}

}  // namespace replay::catalogue
