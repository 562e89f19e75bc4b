// The catalogue against the contract, written out here on its own: each served message
// with its kind of answer, and each back-end function with the type names its packets
// carry. The rest of the suite reaches the same facts through the plug-in; this table
// says them in one place, so a wrong row fails by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "catalogue.h"
#include "protocol/messages.h"

namespace {

namespace catalogue = replay::catalogue;

struct ServedMessage {
  int32_t id;
  catalogue::Answer answer;
  int32_t notification;
  std::vector<std::string> functions;  // the calls, in the flow's order
};

TEST(Catalogue, ServesItsMessagesInSubscriptionOrderWithTheirAnswersAndCalls) {
  const std::vector<ServedMessage> expected = {
      {34, catalogue::Answer::kReplyCallback, 0, {"getAnchorTransRecordHls"}},
      {35, catalogue::Answer::kReplyCallback, 0, {"getLiveBarrageThermodynamic"}},
      {36, catalogue::Answer::kReplyCallback, 0, {"getHighlightReplay"}},
      {37, catalogue::Answer::kReplyCallback, 0, {"getLivingInfo"}},
      {38, catalogue::Answer::kNotification, 15045,
       {"getLivingInfo", "getAnchorTransRecordHls", "getLiveBarrageThermodynamic", "getHighlightReplay"}},
      {39, catalogue::Answer::kNotification, 15046,
       {"getAnchorTransRecordHls", "getLiveBarrageThermodynamic", "getHighlightReplay"}},
      {15047, catalogue::Answer::kNone, 0, {}},
      {15048, catalogue::Answer::kNone, 0, {}},
  };
  // A row this table does not know fails by its id and name: whoever adds a message
  // adds it here too, with what the contract says of it.
  for (size_t i = expected.size(); i < std::size(catalogue::kHostMessages); ++i) {
    ADD_FAILURE() << "row " << i << " (" << catalogue::kHostMessages[i].id << ", \""
                  << catalogue::kHostMessages[i].name << "\") is not in this table";
  }
  ASSERT_EQ(std::size(catalogue::kHostMessages), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const catalogue::HostMessage& row = catalogue::kHostMessages[i];
    EXPECT_EQ(row.id, expected[i].id) << "row " << i;
    EXPECT_EQ(row.answer, expected[i].answer) << row.id;
    EXPECT_EQ(row.notification, expected[i].notification) << row.id;
    std::vector<std::string> functions;
    for (const catalogue::ServiceFunction* call : row.calls) functions.push_back(call->function);
    EXPECT_EQ(functions, expected[i].functions) << row.id;
    EXPECT_EQ(catalogue::FindHostMessage(expected[i].id), &row);
    EXPECT_EQ(catalogue::IsRequest(expected[i].id), expected[i].answer != catalogue::Answer::kNone);
  }
  for (int64_t other : {0, 33, 40, 15045, 15046, -1}) {
    EXPECT_EQ(catalogue::FindHostMessage(other), nullptr) << other;
    EXPECT_FALSE(catalogue::IsRequest(other)) << other;
  }
  // Every whole row's plain copy says the same, in the same order.
  size_t at = 0;
  catalogue::ForEachMessage([&](const auto& message) { EXPECT_EQ(catalogue::kHostMessages[at++].id, message.id); });
  EXPECT_EQ(at, std::size(catalogue::kHostMessages));
}

TEST(Catalogue, ParameterRecordsFollowTheMessages) {
  // The extra parentheses keep the macro from splitting its argument at the comma between the
  // template arguments. A wrong type shows as a failed test, not as a compile error.
  EXPECT_TRUE((std::is_same_v<decltype(catalogue::kRealTimePlayback)::Params, replay::TimeWindowParams>));
  EXPECT_TRUE((std::is_same_v<decltype(catalogue::kBarrageThermodynamic)::Params, replay::HeatCurveParams>));
  EXPECT_TRUE((std::is_same_v<decltype(catalogue::kHighlightReplay)::Params, replay::TimeWindowParams>));
  EXPECT_TRUE((std::is_same_v<decltype(catalogue::kLivingInfo)::Params, replay::NoParams>));
  EXPECT_TRUE((std::is_same_v<decltype(catalogue::kAllReplayInfo)::Params, replay::AllReplayInfoParams>));
  EXPECT_TRUE((std::is_same_v<decltype(catalogue::kUpdateReplayInfo)::Params, replay::UpdateReplayInfoParams>));
}

TEST(Catalogue, RecordsFollowTheMessages) {
  EXPECT_TRUE((std::is_same_v<decltype(catalogue::kRealTimePlayback)::Record, LocalJsonStruct::RealTimePlaybackInfo>));
  EXPECT_TRUE((std::is_same_v<decltype(catalogue::kBarrageThermodynamic)::Record,
                              LocalJsonStruct::BarrageThermodynamicInfo>));
  EXPECT_TRUE((std::is_same_v<decltype(catalogue::kHighlightReplay)::Record, LocalJsonStruct::HighlightReplayInfo>));
  EXPECT_TRUE((std::is_same_v<decltype(catalogue::kLivingInfo)::Record, LocalJsonStruct::LivingInfo>));
  EXPECT_TRUE((std::is_same_v<decltype(catalogue::kAllReplayInfo)::Record, LocalJsonStruct::AllReplayInfoDocument>));
  EXPECT_TRUE((std::is_same_v<decltype(catalogue::kUpdateReplayInfo)::Record, LocalJsonStruct::UpdateReplayInfoDocument>));
  EXPECT_TRUE((std::is_same_v<decltype(catalogue::kGetLiveExpandInfoRsp)::Record, void>));
  EXPECT_TRUE((std::is_same_v<decltype(catalogue::kLiveExpandInfoUpdate)::Record, void>));
}

TEST(Catalogue, CallsItsFunctionsWithTheirTypes) {
  struct Function {
    std::string servant, function, request, response;
  };
  const std::vector<Function> expected = {
      {"liveui", "getLivingInfo", "ZELK.GetLivingInfoReq", "ZELK.GetLivingInfoRsp"},
      {"zelkVideoUI", "getAnchorTransRecordHls", "zelkproto.ZELKVIDEO.AnchorTransRecordHlsReq",
       "zelkproto.ZELKVIDEO.AnchorTransRecordHlsRsp"},
      {"zelkVideoUI", "getLiveBarrageThermodynamic", "zelkproto.ZELKVIDEO.LiveBarrageThermodynamicReq",
       "zelkproto.ZELKVIDEO.LiveBarrageThermodynamicRsp"},
      {"zelkVideoUI", "getHighlightReplay", "zelkproto.ZELKVIDEO.HighlightReplayReq",
       "zelkproto.ZELKVIDEO.HighlightReplayRsp"},
  };
  std::vector<Function> rows;
  catalogue::ForEachServiceCall([&rows](const auto& call) {
    using Call = std::decay_t<decltype(call)>;
    rows.push_back({call.servant, call.function, Call::Request::className(), Call::Response::className()});
  });
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rows[i].servant, expected[i].servant) << i;
    EXPECT_EQ(rows[i].function, expected[i].function) << i;
    EXPECT_EQ(rows[i].request, expected[i].request) << i;
    EXPECT_EQ(rows[i].response, expected[i].response) << i;
  }
  // VisitServiceCall counts modulo the number of rows.
  std::string visited;
  catalogue::VisitServiceCall(expected.size() + 2, [&visited](const auto& call) { visited = call.function; });
  EXPECT_EQ(visited, "getLiveBarrageThermodynamic");
}

}  // namespace
