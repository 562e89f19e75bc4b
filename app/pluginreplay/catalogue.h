// What the plug-in serves and what it calls, each said once: the back-end functions it
// calls, with the message structs of their packets, and the host messages it subscribes
// to, each a whole message: its parameter record, the functions it calls, its record,
// the way its answer goes back and the flow's entry that starts it. The subscription,
// the command dispatch (one pass over the rows), the flows' call descriptions, the host
// simulator and its report, the soak's traffic and the fuzz targets read these rows; the
// tests that pin the wire keep their own literals, so that they cannot agree with a
// wrong row.
//
// A new host message is a row of kMessages and its flow of its own (Flow<id>, with its
// record), whose files the build list names (messages.cmake); a new back-end function is
// a row of kServiceCalls and its message structs (protocol/), named there too.
// docs/changing.md lists every file such a change touches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "host/plugin_host.h"
#include "json/written_values.h"
#include "message_params.h"

class ReplayLogic;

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
template <class Text>
struct BasicHighlightReplayRsp;
using HighlightReplayRsp = BasicHighlightReplayRsp<std::string>;
using HighlightReplayRspView = BasicHighlightReplayRsp<std::string_view>;
}  // namespace ZELKVIDEO

namespace replay::catalogue {

// ---- Back-end functions -------------------------------------------------------------

// A function of a back-end servant, by name.
struct ServiceFunction {
  const char* servant;
  const char* function;
};

// One function of a back-end servant. Its packets carry Request under "tReq" and
// Response under "tRsp", typed by their className().
template <class Req, class Rsp>
struct ServiceCall : ServiceFunction {
  using Request = Req;
  using Response = Rsp;
};

inline constexpr ServiceCall<ZELK::GetLivingInfoReq, ZELK::GetLivingInfoRsp> kGetLivingInfo{
    {"liveui", "getLivingInfo"}};
inline constexpr ServiceCall<ZELKVIDEO::AnchorTransRecordHlsReq, ZELKVIDEO::AnchorTransRecordHlsRsp>
    kGetAnchorTransRecordHls{{"zelkVideoUI", "getAnchorTransRecordHls"}};
inline constexpr ServiceCall<ZELKVIDEO::LiveBarrageThermodynamicReq,
                             ZELKVIDEO::LiveBarrageThermodynamicRsp>
    kGetLiveBarrageThermodynamic{{"zelkVideoUI", "getLiveBarrageThermodynamic"}};
inline constexpr ServiceCall<ZELKVIDEO::HighlightReplayReq, ZELKVIDEO::HighlightReplayRsp>
    kGetHighlightReplay{{"zelkVideoUI", "getHighlightReplay"}};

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

// ---- Host messages ----------------------------------------------------------------

// How the host gets the answer to a message.
enum class Answer {
  kReplyCallback,  // through the ReplyCallback passed with the message
  kNotification,   // as the host notification `notification`, through INotifyMgr::Notify
  kNone,           // nothing goes back
};

// The functions a message calls, in the order its flow calls them.
struct Calls {
  const ServiceFunction* const* rows;
  size_t count;
  constexpr const ServiceFunction* const* begin() const { return rows; }
  constexpr const ServiceFunction* const* end() const { return rows + count; }
};

struct HostMessage {
  int32_t id;
  const char* name;      // what it is about, as the host simulator shows it
  Answer answer;
  int32_t notification;  // the notification that carries the answer; 0 for the others
  Calls calls;
};

// A message as it reached OnMessage, for its flow's entry: the text (or payload), its
// length, and the callback of its answer (empty when the host gave none).
struct Delivery {
  const char* data;
  uint32_t length;
  Zelk::ReplyCallback& callback;
};

// A whole message: the row, the parameter record the dispatch reads for it
// (message_params.h), the record or document its answer is written from (void: none),
// and the flow's entry (E::Start, defined in the flow's own file), which starts it on
// the core.
// The entry is named by a type, not held as an address, so that a reader of the rows
// outside the plug-in (the host simulator) needs no flow linked in.
template <class P, class R, class E>
struct Message : HostMessage {
  using Params = P;
  using Record = R;
  using Entry = E;
};

// A flow of its own: its entry, call description, operations and texts as one type,
// defined in the flow's header and source, `Flow<id>` for the message `id`. The core
// lets every such type use its skeleton and its log (replay_logic.h), so a new flow
// needs no line in the core.
template <int32_t Id>
struct Flow;

// The entries of the flows that are operations of the core, each defined in its flow's
// file.
namespace entry {
struct RealTimePlayback {
  static void Start(ReplayLogic& core, const TimeWindowParams& params, const Delivery& delivery);
};
struct BarrageThermodynamic {
  static void Start(ReplayLogic& core, const HeatCurveParams& params, const Delivery& delivery);
};
struct HighlightReplay {
  static void Start(ReplayLogic& core, const TimeWindowParams& params, const Delivery& delivery);
};
struct LivingInfo {
  static void Start(ReplayLogic& core, const NoParams& params, const Delivery& delivery);
};
struct AllReplayInfo {
  static void Start(ReplayLogic& core, const AllReplayInfoParams& params, const Delivery& delivery);
};
struct UpdateReplayInfo {
  static void Start(ReplayLogic& core, const UpdateReplayInfoParams& params, const Delivery& delivery);
};
struct GetLiveExpandInfoRsp {
  static void Start(ReplayLogic& core, const BarrageSoaringPayload& params, const Delivery& delivery);
};
struct LiveExpandInfoUpdate {
  static void Start(ReplayLogic& core, const BarrageSoaringPayload& params, const Delivery& delivery);
};
}  // namespace entry

namespace calls {
inline constexpr const ServiceFunction* kPlayback[] = {&kGetAnchorTransRecordHls};
inline constexpr const ServiceFunction* kHeatCurve[] = {&kGetLiveBarrageThermodynamic};
inline constexpr const ServiceFunction* kHighlights[] = {&kGetHighlightReplay};
inline constexpr const ServiceFunction* kLivingInfo[] = {&kGetLivingInfo};
// The living info first; the three window calls only for a presenter who is live.
inline constexpr const ServiceFunction* kAllReplayInfo[] = {&kGetLivingInfo, &kGetAnchorTransRecordHls,
                                                            &kGetLiveBarrageThermodynamic, &kGetHighlightReplay};
inline constexpr const ServiceFunction* kUpdateReplayInfo[] = {&kGetAnchorTransRecordHls,
                                                               &kGetLiveBarrageThermodynamic, &kGetHighlightReplay};
template <size_t N>
constexpr Calls Of(const ServiceFunction* const (&rows)[N]) {
  return Calls{rows, N};
}
inline constexpr Calls kNone{nullptr, 0};
}  // namespace calls

inline constexpr Message<TimeWindowParams, LocalJsonStruct::RealTimePlaybackInfo, entry::RealTimePlayback>
    kRealTimePlayback{{34, "real-time playback", Answer::kReplyCallback, 0, calls::Of(calls::kPlayback)}};
inline constexpr Message<HeatCurveParams, LocalJsonStruct::BarrageThermodynamicInfo, entry::BarrageThermodynamic>
    kBarrageThermodynamic{{35, "barrage heat curve", Answer::kReplyCallback, 0, calls::Of(calls::kHeatCurve)}};
inline constexpr Message<TimeWindowParams, LocalJsonStruct::HighlightReplayInfo, entry::HighlightReplay>
    kHighlightReplay{{36, "highlight replay", Answer::kReplyCallback, 0, calls::Of(calls::kHighlights)}};
inline constexpr Message<NoParams, LocalJsonStruct::LivingInfo, entry::LivingInfo> kLivingInfo{
    {37, "living info", Answer::kReplyCallback, 0, calls::Of(calls::kLivingInfo)}};
inline constexpr Message<AllReplayInfoParams, LocalJsonStruct::AllReplayInfoDocument, entry::AllReplayInfo>
    kAllReplayInfo{{38, "all replay info", Answer::kNotification, 15045, calls::Of(calls::kAllReplayInfo)}};
inline constexpr Message<UpdateReplayInfoParams, LocalJsonStruct::UpdateReplayInfoDocument, entry::UpdateReplayInfo>
    kUpdateReplayInfo{{39, "update replay info", Answer::kNotification, 15046, calls::Of(calls::kUpdateReplayInfo)}};
inline constexpr Message<BarrageSoaringPayload, void, entry::GetLiveExpandInfoRsp> kGetLiveExpandInfoRsp{
    {15047, "barrage soaring", Answer::kNone, 0, calls::kNone}};
inline constexpr Message<BarrageSoaringPayload, void, entry::LiveExpandInfoUpdate> kLiveExpandInfoUpdate{
    {15048, "barrage soaring update", Answer::kNone, 0, calls::kNone}};

// Every served message, whole, in the order of subscribing (and of unsubscribing).
inline constexpr std::tuple kMessages{kRealTimePlayback, kBarrageThermodynamic, kHighlightReplay,
                                      kLivingInfo,       kAllReplayInfo,        kUpdateReplayInfo,
                                      kGetLiveExpandInfoRsp, kLiveExpandInfoUpdate};

// Calls visit(row) for every row of kMessages, in order.
template <class Visit>
constexpr void ForEachMessage(Visit&& visit) {
  std::apply([&visit](const auto&... message) { (visit(message), ...); }, kMessages);
}

// The same rows as plain HostMessage values, for whoever needs only what a row says.
inline constexpr auto kHostMessages = std::apply(
    [](const auto&... message) { return std::array<HostMessage, sizeof...(message)>{message...}; }, kMessages);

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

}  // namespace replay::catalogue
