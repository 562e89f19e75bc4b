// How a single-result flow fails, stated once for the four of them: the request/reply
// skeleton they share (service_request.h) and its task (replay_task.h). Each failure is
// one fixed log line, then the task's "invalid" line, and the host hears nothing; a
// valid reply is logged, then delivered once. The same table runs for every flow, so
// they cannot drift apart; a flow's own test file holds only what its reply means.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin_fixture.h"

namespace coretest {
namespace {

struct Flow {
  const char* name;
  int32_t id;
  const char* params;
  const char* record;    // the record's name in the task's lines
  const char* response;  // the response's name in the reply handler's lines
  const char* function;  // of SendRequest
  const char* response_class;
  const char* operation;  // "X" of ReplayLogic::RequestX and ReplayLogic::DoRequestX
  const char* file;       // the flow's file, where its whole road is

  std::function<std::vector<char>(int32_t code)> valid_reply;
  // A reply whose record holds a string that is not UTF-8; null when the record has none.
  std::function<std::vector<char>()> bad_utf8_reply;
  // The reply with its lists and texts filled: a return code is judged before any of it.
  std::function<std::vector<char>(int32_t code)> full_reply;
  // A reply of another flow's response type.
  std::function<std::vector<char>()> other_flows_reply;
  // A response whose list holds an element that is not a struct; null when the
  // response has no list of structs at its top.
  std::function<std::vector<char>()> list_element_not_a_struct;
  // A line the flow logs at every failure besides the failure's own; null for none.
  const char* also_on_failure;
};

void PrintTo(const Flow& flow, std::ostream* out) { *out << flow.name; }

std::vector<Flow> Flows() {
  return {
      {"LivingInfo", 37, "", "living_info", "GetLivingInfoRsp", "getLivingInfo",
       "ZELK.GetLivingInfoRsp", "LivingInfo", "living_info.cpp",
       [](int32_t code) {
         ZELK::GetLivingInfoRsp response;
         response.isLiving = 1;
         response.detail.streamInfoList.resize(1);
         return ReplyPacket(response, code);
       },
       [] {
         ZELK::GetLivingInfoRsp response;
         response.isLiving = 1;
         response.detail.streamInfoList.resize(1);
         response.detail.streamInfoList[0].urlBase = "\xFF";
         return ReplyPacket(response);
       },
       [](int32_t code) {
         ZELK::GetLivingInfoRsp response;
         response.isLiving = 1;
         response.detail.presenterUid = 1000;
         response.detail.liveId = 77;
         response.detail.startTime = 1700000000;
         response.detail.streamInfoList.resize(2);
         response.detail.streamInfoList[0].cdnType = "ZELK";
         response.detail.streamInfoList[1].urlBase = "http://cdn";
         response.detail.streamInfoList[1].streamName = "s";
         return ReplyPacket(response, code);
       },
       [] { return ReplyPacket(ZELKVIDEO::AnchorTransRecordHlsRsp{}); }, nullptr, nullptr},
      {"RealTimePlayback", 34, R"({"start_time":1,"end_time":2})", "real_time_playback_info",
       "AnchorTransRecordHlsRsp", "getAnchorTransRecordHls", "zelkproto.ZELKVIDEO.AnchorTransRecordHlsRsp",
       "NewestRealTimePlaybackInfo", "realtime_playback.cpp",
       [](int32_t code) { return ReplyPacket(ZELKVIDEO::AnchorTransRecordHlsRsp{}, code); },
       [] {
         ZELKVIDEO::AnchorTransRecordHlsRsp response;
         response.replayUrl = "http://r/\xC3";
         return ReplyPacket(response);
       },
       [](int32_t code) {
         ZELKVIDEO::AnchorTransRecordHlsRsp response;
         response.replayUrl = "http://r/x.m3u8";
         response.startTime = 1;
         response.endTime = 2;
         response.height = 720;
         response.width = 1280;
         response.map7["k"] = "v";
         return ReplyPacket(response, code);
       },
       [] { return ReplyPacket(ZELK::GetLivingInfoRsp{}); }, nullptr, nullptr},
      {"BarrageThermodynamic", 35, R"({"start_time":1,"end_time":2,"interval":30})",
       "barrage_thermodynamic_info", "LiveBarrageThermodynamicRsp", "getLiveBarrageThermodynamic",
       "zelkproto.ZELKVIDEO.LiveBarrageThermodynamicRsp", "LiveBarrageThermodynamic",
       "barrage_thermodynamic.cpp",
       [](int32_t code) { return ReplyPacket(ZELKVIDEO::LiveBarrageThermodynamicRsp{}, code); }, nullptr,
       [](int32_t code) {
         ZELKVIDEO::LiveBarrageThermodynamicRsp response;
         for (int64_t count : {1, 2}) {
           ZELKVIDEO::BarrageThermodynamicItem item;
           item.from = (count - 1) * 30;
           item.to = count * 30;
           item.count = count;
           response.items.push_back(item);
         }
         return ReplyPacket(response, code);
       },
       [] { return ReplyPacket(ZELKVIDEO::HighlightReplayRsp{}); },
       // The bucket list (tag 2) holding an integer.
       [] {
         return ReplyPacketWithRawResponse<ZELKVIDEO::LiveBarrageThermodynamicRsp>(Bytes("0A 29 00 01 00 05 0B"));
       },
       nullptr},
      {"HighlightReplay", 36, R"({"start_time":1,"end_time":2})", "highlight_replay_info",
       "HighlightReplayRsp", "getHighlightReplay", "zelkproto.ZELKVIDEO.HighlightReplayRsp",
       "HighlightReplay", "highlight_replay.cpp",
       [](int32_t code) { return ReplyPacket(ZELKVIDEO::HighlightReplayRsp{}, code); },
       [] {
         ZELKVIDEO::HighlightReplayRsp response;
         response.anchorNick = "nick\xFF\xFE";
         return ReplyPacket(response);
       },
       [](int32_t code) {
         ZELKVIDEO::HighlightReplayRsp response;
         response.anchorUid = 4242;
         response.anchorNick = "nick";
         response.liveId = 555;
         ZELKVIDEO::HighlightReplayItem item;
         item.eventTime = 1500;
         item.type = 1;
         response.items.push_back(item);
         return ReplyPacket(response, code);
       },
       [] { return ReplyPacket(ZELKVIDEO::LiveBarrageThermodynamicRsp{}); },
       // The highlight list (tag 4) holding an integer.
       [] { return ReplyPacketWithRawResponse<ZELKVIDEO::HighlightReplayRsp>(Bytes("0A 49 00 01 00 05 0B")); },
       // The stored moments are merged into whatever the call gave, a default record too.
       " barrage_soaring_list empty"},
  };
}

class FailureTableTest : public PluginFixture, public ::testing::WithParamInterface<Flow> {
 protected:
  const Flow& flow() const { return GetParam(); }
  std::string Rsp(const std::string& text_before, const std::string& text_after) const {
    return text_before + flow().response + text_after;
  }
  // The flow's entry, whose task writes the verdicts, and its request operation, to
  // which the shared request and reply skeleton attributes its lines.
  std::string Entry() const { return std::string("ReplayLogic::Request") + flow().operation; }
  std::string DoRequest() const { return std::string("ReplayLogic::DoRequest") + flow().operation; }

  // Sends the flow's message, answers its request with `reply`, and checks that the task
  // ended with `error_line` (level error) and the invalid line, delivering nothing.
  // Works on a log of its own, so a table may run it once per row.
  void ExpectFailedReply(const fakehost::FakeSignal::Reply& reply, const std::string& error_line) {
    logger().Clear();
    CallbackRecorder recorder;
    const size_t index = signal().RequestCount();
    ASSERT_TRUE(Send(flow().id, flow().params, recorder.Callback()));
    fakehost::FakeSignal::Request request = WaitRequest(index);
    EXPECT_EQ(request.function, flow().function);
    ASSERT_TRUE(signal().Answer(index, reply));
    ExpectInvalidEnd(error_line, recorder);
    EXPECT_EQ(signal().RequestCount(), index + 1);
  }

  void ExpectInvalidEnd(const std::string& error_line, const CallbackRecorder& recorder) {
    const std::string invalid = std::string(flow().record) + " invalid";
    ASSERT_EQ(WaitForTaskEnd(flow().record), invalid) << ::testing::PrintToString(LogTexts());
    ASSERT_TRUE(WaitForPoolIdle());
    ExpectLoggedOnce(error_line, Zelk::LogLevelError);
    ExpectLoggedOnce(invalid, Zelk::LogLevelInfo);
    if (flow().also_on_failure != nullptr) ExpectLoggedOnce(flow().also_on_failure, Zelk::LogLevelInfo);
    ExpectLoggedFrom(error_line, DoRequest(), flow().file);
    ExpectLoggedFrom(invalid, Entry(), flow().file);
    EXPECT_EQ(CountFinalLines(flow().record), 1u);
    // The failure comes first, the task's verdict last.
    const std::vector<std::string> texts = LogTexts();
    EXPECT_EQ(texts.back(), invalid);
    EXPECT_EQ(recorder.Count(), 0u);
  }
};

TEST_P(FailureTableTest, NoSignalService) {
  env_->live_core.SetSignal(nullptr);
  CallbackRecorder recorder;
  ASSERT_TRUE(Send(flow().id, flow().params, recorder.Callback()));
  ExpectInvalidEnd("signal is null", recorder);
  EXPECT_EQ(signal().RequestCount(), 0u);
}

TEST_P(FailureTableTest, NoLoginProxy) {
  env_->live_core.SetLoginProxy(nullptr);
  CallbackRecorder recorder;
  ASSERT_TRUE(Send(flow().id, flow().params, recorder.Callback()));
  ExpectInvalidEnd("login_proxy is null", recorder);
  EXPECT_EQ(signal().RequestCount(), 0u);
}

// Only the living info asks for an identity record; the others must not need one.
TEST_P(FailureTableTest, NoIdentityRecord) {
  env_->login_proxy.SetIdentity(std::nullopt);
  CallbackRecorder recorder;
  ASSERT_TRUE(Send(flow().id, flow().params, recorder.Callback()));
  if (flow().id == 37) {
    ExpectInvalidEnd("CreateUserId failed", recorder);
    EXPECT_EQ(signal().RequestCount(), 0u);
    EXPECT_TRUE(env_->login_proxy.AllReleasedOnce());
  } else {
    WaitRequest(0);
    EXPECT_EQ(env_->login_proxy.CreatedCount(), 0u);
    ExpectNotLogged("CreateUserId failed");
  }
}

TEST_P(FailureTableTest, TransportError) {
  ExpectFailedReply(fakehost::FakeSignal::Reply::Error(7, -3), " response error, error_type:7, error_code:-3");
}

TEST_P(FailureTableTest, TransportErrorWithOnlyTheCode) {
  ExpectFailedReply(fakehost::FakeSignal::Reply::Error(0, 1), " response error, error_type:0, error_code:1");
}

// A transport error carries no reply bytes to look at, even when some are there.
TEST_P(FailureTableTest, TransportErrorIgnoresReplyBytes) {
  fakehost::FakeSignal::Reply reply = fakehost::FakeSignal::Reply::Bytes(flow().valid_reply(0));
  reply.error_type = 2;
  ExpectFailedReply(reply, " response error, error_type:2, error_code:0");
}

// Transport errors of any type and code, negative ones too.
TEST_P(FailureTableTest, TransportErrorOfAnyTypeAndCode) {
  const std::vector<std::pair<int32_t, int32_t>> errors = {{2, -7}, {-3, 0}};
  for (const auto& error : errors) {
    const std::string line = " response error, error_type:" + std::to_string(error.first) +
                             ", error_code:" + std::to_string(error.second);
    SCOPED_TRACE(line);
    ExpectFailedReply(fakehost::FakeSignal::Reply::Error(error.first, error.second), line);
  }
}

TEST_P(FailureTableTest, NonZeroReturnCode) {
  ExpectFailedReply(fakehost::FakeSignal::Reply::Bytes(flow().valid_reply(5)),
                    Rsp("decode ", " ret_code error[5]"));
}

TEST_P(FailureTableTest, NegativeReturnCode) {
  ExpectFailedReply(fakehost::FakeSignal::Reply::Bytes(flow().valid_reply(-2147483647 - 1)),
                    Rsp("decode ", " ret_code error[-2147483648]"));
}

// The code is judged before anything the reply holds.
TEST_P(FailureTableTest, ReturnCodeOfAFullReply) {
  for (int32_t code : {9, -1}) {
    SCOPED_TRACE(code);
    ExpectFailedReply(fakehost::FakeSignal::Reply::Bytes(flow().full_reply(code)),
                      Rsp("decode ", " ret_code error[" + std::to_string(code) + "]"));
  }
}

// Return code set and no response at all: the envelope fails first, so the code is
// never judged.
TEST_P(FailureTableTest, ReturnCodeWithoutResponse) {
  ExpectFailedReply(fakehost::FakeSignal::Reply::Bytes(ReplyPacketWithoutResponse(3)),
                    Rsp("decode ", " exception"));
}

struct UndecodableReply {
  const char* name;
  std::function<std::vector<char>(const Flow&)> bytes;
};

TEST_P(FailureTableTest, UndecodableReplies) {
  std::vector<UndecodableReply> replies = {
      {"Empty", [](const Flow&) { return std::vector<char>(); }},
      {"Garbage", [](const Flow&) { return Bytes("01 02 03"); }},
      {"ThreeBytes", [](const Flow&) { return Bytes("00 01 02"); }},
      {"LengthPrefixOnly", [](const Flow&) { return Bytes("00 00 00 04"); }},
      {"LengthBeyondData", [](const Flow&) { return Bytes("7F FF FF FF 10 02"); }},
      {"Truncated",
       [](const Flow& f) {
         std::vector<char> bytes = f.valid_reply(0);
         bytes.resize(bytes.size() / 2);
         return bytes;
       }},
      {"ResponseMissing", [](const Flow&) { return ReplyPacketWithoutResponse(); }},
      {"ResponseOfAnotherType",
       [](const Flow&) { return ReplyPacketWithRawResponse<ZELK::GetLivingInfoReq>(Bytes("0A 0B")); }},
      {"ResponseOfAnotherFlow", [](const Flow& f) { return f.other_flows_reply(); }},
      // A bare integer where the struct should be, under the flow's own type name, so
      // only the value itself can fail.
      {"ResponseNotAStruct",
       [](const Flow& f) {
         detail::RawTupPacket packet;
         packet.version = 2;
         packet.servantName = kReplyServant;
         packet.funcName = kReplyFunction;
         packet.put("", int32_t{0});
         packet.PutRaw("tRsp", f.response_class, Bytes("00 05"));
         std::vector<char> out;
         packet.encode(out);
         return out;
       }},
  };
  if (flow().list_element_not_a_struct) {
    replies.push_back({"ListElementNotAStruct", [](const Flow& f) { return f.list_element_not_a_struct(); }});
  }
  for (size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(replies[i].name);
    ASSERT_TRUE(Send(flow().id, flow().params));
    WaitRequest(i);
    ASSERT_TRUE(AnswerBytes(i, replies[i].bytes(flow())));
    ASSERT_TRUE(WaitForPoolIdle());
    EXPECT_EQ(logger().CountText(Rsp("decode ", " exception")), i + 1);
    EXPECT_EQ(logger().CountText(std::string(flow().record) + " invalid"), i + 1);
    if (flow().also_on_failure != nullptr) {
      EXPECT_EQ(logger().CountText(flow().also_on_failure), i + 1);
    }
  }
  EXPECT_EQ(signal().RequestCount(), replies.size());
  for (const fakehost::LogLine& line : logger().LinesWithText(Rsp("decode ", " exception"))) {
    EXPECT_EQ(line.level, Zelk::LogLevelError);
  }
  ExpectLoggedFrom(Rsp("decode ", " exception"), DoRequest(), flow().file);
}

// The skeleton's lines carry the flow's own places: set-up failures where the request
// starts, reply failures where it is sent, and the two are distinct lines of the file.
TEST_P(FailureTableTest, SkeletonLinesCarryTheFlowsPlaces) {
  env_->live_core.SetSignal(nullptr);
  ASSERT_TRUE(Send(flow().id, flow().params));
  ASSERT_EQ(WaitForTaskEnd(flow().record), std::string(flow().record) + " invalid");
  env_->live_core.SetSignal(&env_->signal);
  ASSERT_TRUE(Send(flow().id, flow().params));
  WaitRequest(0);
  ASSERT_TRUE(signal().Answer(0, fakehost::FakeSignal::Reply::Error(1, 2)));
  ASSERT_TRUE(WaitForPoolIdle());
  const std::vector<fakehost::LogLine> setup = logger().LinesWithText("signal is null");
  const std::vector<fakehost::LogLine> reply = logger().LinesWithText(" response error, error_type:1, error_code:2");
  ASSERT_EQ(setup.size(), 1u);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(setup[0].function, DoRequest());
  EXPECT_EQ(reply[0].function, DoRequest());
  EXPECT_EQ(setup[0].file, reply[0].file);
  EXPECT_NE(setup[0].file.find(flow().file), std::string::npos) << setup[0].file;
  EXPECT_LT(setup[0].line, reply[0].line);
}

TEST_P(FailureTableTest, EmptyCallbackLogsCallbackNull) {
  ASSERT_TRUE(Send(flow().id, flow().params, Zelk::ReplyCallback()));
  WaitRequest(0);
  ASSERT_TRUE(AnswerBytes(0, flow().valid_reply(0)));
  ASSERT_EQ(WaitForTaskEnd(flow().record), "callback null") << ::testing::PrintToString(LogTexts());
  ASSERT_TRUE(WaitForPoolIdle());
  ExpectLoggedOnce("callback null", Zelk::LogLevelInfo);
  ExpectLoggedFrom("callback null", Entry(), flow().file);
  EXPECT_EQ(CountFinalLines(flow().record), 1u);
}

TEST_P(FailureTableTest, ValidReplyIsDeliveredOnce) {
  CallbackRecorder recorder;
  // The host learns of the delivery from the log first: the line comes before the call.
  Zelk::ReplyCallback record = recorder.Callback();
  fakehost::EventJournal* events = &journal();
  ASSERT_TRUE(Send(flow().id, flow().params, [record, events](const char* text, uint32_t length) {
    events->Record("callback");
    record(text, length);
  }));
  WaitRequest(0);
  ASSERT_TRUE(AnswerBytes(0, flow().valid_reply(0)));
  ASSERT_TRUE(recorder.WaitFor(1));
  ASSERT_TRUE(WaitForPoolIdle());
  EXPECT_EQ(recorder.Count(), 1u);
  const std::string delivery = std::string("notify ") + flow().record;
  ExpectLoggedOnce(delivery, Zelk::LogLevelInfo);
  ExpectLoggedFrom(delivery, Entry(), flow().file);
  const size_t logged = journal().IndexOf("Log " + delivery);
  ASSERT_NE(logged, fakehost::EventJournal::kNotFound);
  const size_t called = journal().IndexOf("callback");
  ASSERT_NE(called, fakehost::EventJournal::kNotFound);
  EXPECT_LT(logged, called) << ::testing::PrintToString(journal().Events());
  EXPECT_EQ(CountFinalLines(flow().record), 1u);
  // The delivered text is the record itself: an object with "valid" true at top level.
  EXPECT_NE(recorder.Single().find("\"valid\":true"), std::string::npos);
  EXPECT_EQ(recorder.Single().find("\"data\""), std::string::npos);
}

// Without a pool the request vanishes: nothing queued, logged or delivered, ever.
TEST_P(FailureTableTest, NoPoolDropsTheRequestSilently) {
  CallbackRecorder recorder;
  zelkutil::testing::SetThreadPoolAvailable(false);
  ASSERT_TRUE(Send(flow().id, flow().params, recorder.Callback()));
  zelkutil::testing::SetThreadPoolAvailable(true);
  ASSERT_TRUE(WaitForPoolIdle());
  EXPECT_EQ(signal().RequestCount(), 0u);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"Inited"});
  EXPECT_EQ(recorder.Count(), 0u);
}

TEST_P(FailureTableTest, StoppingPoolDropsTheRequestSilently) {
  CallbackRecorder recorder;
  zelkutil::testing::SetThreadPoolStopping(true);
  ASSERT_TRUE(Send(flow().id, flow().params, recorder.Callback()));
  zelkutil::testing::SetThreadPoolStopping(false);
  ASSERT_TRUE(WaitForPoolIdle());
  EXPECT_EQ(signal().RequestCount(), 0u);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"Inited"});
  EXPECT_EQ(recorder.Count(), 0u);
}

// A pool that raises instead of taking the task: the request is dropped as by a stopping
// pool, and what the pool raised does not come back out of the host's OnMessage.
TEST_P(FailureTableTest, RaisingPoolDropsTheRequestSilently) {
  CallbackRecorder recorder;
  zelkutil::testing::SetThreadPoolMode(zelkutil::testing::PoolMode::kRaise);
  bool handled = false;
  EXPECT_NO_THROW(handled = Send(flow().id, flow().params, recorder.Callback()));
  zelkutil::testing::SetThreadPoolMode(zelkutil::testing::PoolMode::kQueue);
  EXPECT_TRUE(handled);
  ASSERT_TRUE(WaitForPoolIdle());
  EXPECT_EQ(signal().RequestCount(), 0u);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"Inited"});
  EXPECT_EQ(recorder.Count(), 0u);
}

// A signal service that calls a reply handler a second time, against its contract: the
// second call is ignored whole (it raises nothing into the service's thread, logs
// nothing and changes nothing), and the answer of the first goes out once.
TEST_P(FailureTableTest, ASecondCallOfTheReplyHandlerIsIgnored) {
  CallbackRecorder recorder;
  ASSERT_TRUE(Send(flow().id, flow().params, recorder.Callback()));
  WaitRequest(0);
  EXPECT_NO_THROW(EXPECT_TRUE(signal().AnswerTwice(0, fakehost::FakeSignal::Reply::Bytes(flow().valid_reply(0)),
                                                   fakehost::FakeSignal::Reply::Error(7, -3))));
  ASSERT_TRUE(recorder.WaitFor(1));
  ASSERT_TRUE(WaitForPoolIdle());
  EXPECT_EQ(recorder.Count(), 1u);
  EXPECT_NE(recorder.Single().find("\"valid\":true"), std::string::npos);
  ExpectNotLogged(" response error, error_type:7, error_code:-3");
  ExpectLoggedOnce(std::string("notify ") + flow().record, Zelk::LogLevelInfo);
  EXPECT_EQ(CountFinalLines(flow().record), 1u);
}

// A reply handler on a thread that has run one of the plug-in's tasks, outside a task:
// the signal service hands replies to the utility pool's workers, which may all be
// waiting for replies. One error line names it, at the place that sent the request, the
// first time only; the reply is handled as any other. Inside a task (SendRequest
// answering at once) it is no mistake.
TEST_P(FailureTableTest, AReplyOnAThreadThatRanATaskIsNamedOnce) {
  const std::string line =
      "reply handler on a worker of the utility pool: the signal service must run reply handlers on threads of its own";
  // This thread runs a task of its own message: the pool runs it inline, and the
  // request is answered inside SendRequest.
  CallbackRecorder recorder;
  signal().SetResponder(
      [this](const fakehost::FakeSignal::Request&) {
        return std::optional<fakehost::FakeSignal::Reply>(fakehost::FakeSignal::Reply::Bytes(flow().valid_reply(0)));
      },
      fakehost::FakeSignal::Delivery::kInline);
  zelkutil::testing::SetThreadPoolMode(zelkutil::testing::PoolMode::kInline);
  ASSERT_TRUE(Send(flow().id, flow().params, recorder.Callback()));
  zelkutil::testing::SetThreadPoolMode(zelkutil::testing::PoolMode::kQueue);
  signal().SetResponder({});
  EXPECT_EQ(recorder.Count(), 1u);
  ExpectNotLogged(line);

  // Then it answers the requests of tasks on the workers.
  for (size_t index = 1; index <= 2; ++index) {
    ASSERT_TRUE(Send(flow().id, flow().params, recorder.Callback()));
    WaitRequest(index);
    ASSERT_TRUE(AnswerBytes(index, flow().valid_reply(0)));
    ASSERT_TRUE(recorder.WaitFor(index + 1));
  }
  ASSERT_TRUE(WaitForPoolIdle());
  EXPECT_EQ(recorder.Count(), 3u);
  ExpectLoggedOnce(line, Zelk::LogLevelError);
  ExpectLoggedFrom(line, DoRequest(), flow().file);
}

INSTANTIATE_TEST_SUITE_P(Flows, FailureTableTest, ::testing::ValuesIn(Flows()),
                         [](const auto& info) { return std::string(info.param.name); });

// A string that is not UTF-8 costs nothing of the answer: it arrives with each invalid
// sequence replaced by U+FFFD, after one error line of the flow's task.
class InvalidUtf8Test : public FailureTableTest {};

TEST_P(InvalidUtf8Test, AnswerArrivesReplacedAfterOneErrorLine) {
  const std::string request_operation = std::string("ReplayLogic::Request") + flow().operation;
  const std::string delivery = std::string("notify ") + flow().record;
  CallbackRecorder recorder;
  ASSERT_TRUE(Send(flow().id, flow().params, recorder.Callback()));
  WaitRequest(0);
  ASSERT_TRUE(AnswerBytes(0, flow().bad_utf8_reply()));
  ASSERT_TRUE(recorder.WaitFor(1));
  ASSERT_TRUE(WaitForPoolIdle());
  const std::string text = recorder.Single();
  EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos) << text;
  EXPECT_TRUE(nlohmann::json::accept(text)) << text;  // the parser rejects invalid UTF-8
  ExpectLoggedOnce("invalid UTF-8 replaced by U+FFFD", Zelk::LogLevelError);
  ExpectLoggedFrom("invalid UTF-8 replaced by U+FFFD", request_operation, flow().file);
  ExpectLoggedOnce(delivery, Zelk::LogLevelInfo);
  std::vector<std::string> texts = LogTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()),
            (std::vector<std::string>{"invalid UTF-8 replaced by U+FFFD", delivery}));

  // With an empty callback, serialising still comes first: the error line, then
  // "callback null".
  logger().Clear();
  ASSERT_TRUE(Send(flow().id, flow().params, Zelk::ReplyCallback()));
  WaitRequest(1);
  ASSERT_TRUE(AnswerBytes(1, flow().bad_utf8_reply()));
  ASSERT_TRUE(WaitForPoolIdle());
  texts = LogTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()),
            (std::vector<std::string>{"invalid UTF-8 replaced by U+FFFD", "callback null"}));
  // A valid answer is not touched and logs no such line.
  logger().Clear();
  ASSERT_TRUE(Send(flow().id, flow().params, recorder.Callback()));
  WaitRequest(2);
  ASSERT_TRUE(AnswerBytes(2, flow().valid_reply(0)));
  EXPECT_TRUE(recorder.WaitFor(2));
  ASSERT_TRUE(WaitForPoolIdle());
  ExpectNotLogged("invalid UTF-8 replaced by U+FFFD");
}

// The heat curve record holds no strings, so only the other three flows take part.
std::vector<Flow> FlowsWithStrings() {
  std::vector<Flow> flows;
  for (const Flow& flow : Flows()) {
    if (flow.bad_utf8_reply) flows.push_back(flow);
  }
  return flows;
}

INSTANTIATE_TEST_SUITE_P(Flows, InvalidUtf8Test, ::testing::ValuesIn(FlowsWithStrings()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace coretest
