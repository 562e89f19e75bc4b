// Living info (message 37): the request built from the host's identity record, the
// choice of the stream line, the composed stream address and the delivered record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "json/result_records.h"
#include "plugin_fixture.h"
#include "replay_logic.h"

namespace coretest {
namespace {

constexpr const char* kZelkPassedOver = "first priority StreamInfo cdn type is ZELK, choose next";

ZELK::StreamInfo Line(int32_t priority, const std::string& cdn_type, const std::string& name) {
  ZELK::StreamInfo line;
  line.priority = priority;
  line.cdnType = cdn_type;
  line.urlBase = "http://cdn";
  line.streamName = name;
  line.urlSuffix = "flv";
  line.urlQuery = "q=1";
  return line;
}

ZELK::GetLivingInfoRsp LiveResponse(std::vector<ZELK::StreamInfo> lines) {
  ZELK::GetLivingInfoRsp response;
  response.isLiving = 1;
  response.detail.presenterUid = 1000;
  response.detail.liveId = 77;
  response.detail.startTime = 1700000000;
  response.detail.streamInfoList = std::move(lines);
  return response;
}

class LivingInfoTest : public PluginFixture {
 protected:
  // Sends message 37, answers its request with `response` and returns the delivered text
  // ("" when nothing was delivered; the task's final line is then already logged).
  std::string RoundTrip(const std::vector<char>& reply) {
    CallbackRecorder recorder;
    EXPECT_TRUE(Send(37, "", recorder.Callback()));
    WaitRequest(0);
    EXPECT_TRUE(AnswerBytes(0, reply));
    const std::string final_line = WaitForTaskEnd("living_info");
    EXPECT_NE(final_line, "") << "the task did not end; logged: " << ::testing::PrintToString(LogTexts());
    if (final_line != "notify living_info") return std::string();
    EXPECT_TRUE(recorder.WaitFor(1));
    return recorder.Single();
  }
  nlohmann::json RoundTripJson(const ZELK::GetLivingInfoRsp& response) {
    const std::string text = RoundTrip(ReplyPacket(response));
    if (text.empty()) return nullptr;
    return nlohmann::json::parse(text);
  }
};

// ---------------------------------------------------------------------------------
// Stream selection

struct SelectionCase {
  const char* name;
  std::vector<ZELK::StreamInfo> lines;
  const char* chosen;  // streamName of the line that must be used
  bool zelk_line;      // whether the ZELK line is logged
};
void PrintTo(const SelectionCase& c, std::ostream* out) { *out << c.name; }

class StreamSelectionTest : public LivingInfoTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(StreamSelectionTest, ChoosesTheExpectedLine) {
  const SelectionCase& c = GetParam();
  nlohmann::json record = RoundTripJson(LiveResponse(c.lines));
  ASSERT_TRUE(record.is_object());
  const std::string url = std::string("http://cdn/") + c.chosen + ".flv?q=1&uid=1000";
  EXPECT_EQ(record.at("stream_url"), url);
  EXPECT_EQ(logger().CountText(kZelkPassedOver), c.zelk_line ? 1u : 0u);
  if (c.zelk_line) ExpectLoggedOnce(kZelkPassedOver, Zelk::LogLevelInfo);
  ExpectLoggedOnce("get StreamInfo list [size : " + std::to_string(c.lines.size()) + "]", Zelk::LogLevelInfo);
  ExpectLoggedOnce("living stream_url [" + url + "]", Zelk::LogLevelInfo);
}

const SelectionCase kSelections[] = {
    {"HighestPriorityWins", {Line(10, "X", "x"), Line(30, "Y", "y"), Line(20, "Z", "z")}, "y", false},
    {"FirstZelkPassedOver", {Line(30, "ZELK", "a"), Line(20, "Y", "b")}, "b", true},
    {"SecondTakenEvenIfZelk", {Line(30, "ZELK", "a"), Line(20, "ZELK", "b")}, "b", true},
    {"SingleZelkKept", {Line(5, "ZELK", "a")}, "a", true},
    {"LowerCaseNotPassedOver", {Line(30, "zelk", "a"), Line(20, "Y", "b")}, "a", false},
    {"TrailingBlankNotPassedOver", {Line(30, "ZELK ", "a"), Line(20, "Y", "b")}, "a", false},
    {"LongerTypeNotPassedOver", {Line(30, "ZELKX", "a"), Line(20, "Y", "b")}, "a", false},
    {"PrefixNotPassedOver", {Line(30, "ZEL", "a"), Line(20, "Y", "b")}, "a", false},
    {"EqualPrioritiesKeepReplyOrder", {Line(10, "A", "a"), Line(10, "B", "b")}, "a", false},
    {"EqualPrioritiesZelkFirst", {Line(10, "ZELK", "a"), Line(10, "B", "b")}, "b", true},
    {"ZelkSecondInEqualPrioritiesIsNotTested", {Line(10, "A", "a"), Line(10, "ZELK", "z"), Line(10, "B", "b")},
     "a", false},
    {"NegativeSortsBelowZero", {Line(-1, "A", "a"), Line(0, "B", "b")}, "b", false},
    {"SignedExtremes", {Line(INT32_MIN, "A", "a"), Line(0, "C", "c"), Line(INT32_MAX, "B", "b")}, "b", false},
    // The ZELK line is the first after sorting, not in reply order; the next after it
    // in the sorted order is taken.
    {"ZelkFirstAfterSorting", {Line(20, "B", "b"), Line(30, "ZELK", "z"), Line(25, "C", "c")}, "c", true},
    {"ZelkFirstInReplyButNotAfterSorting", {Line(1, "ZELK", "z"), Line(2, "B", "b")}, "b", false},
    {"StableAmongManyEqual",
     {Line(3, "A", "a1"), Line(7, "ZELK", "z"), Line(3, "B", "a2"), Line(5, "C", "c1"), Line(5, "D", "c2")},
     "c1", true},
};

// Twenty lines of one priority: more than an insertion sort's share, so only a stable
// sort keeps the reply's first line first (an unstable one reorders equal lines here).
std::vector<ZELK::StreamInfo> EqualLines(size_t count) {
  std::vector<ZELK::StreamInfo> lines;
  for (size_t i = 0; i < count; ++i) lines.push_back(Line(10, "C" + std::to_string(i), "e" + std::to_string(i)));
  return lines;
}

std::vector<SelectionCase> Selections() {
  std::vector<SelectionCase> cases(std::begin(kSelections), std::end(kSelections));
  cases.push_back({"StableAmongTwentyEqual", EqualLines(20), "e0", false});
  // A ZELK line ahead of them: the second line after sorting is the reply's first equal one.
  std::vector<ZELK::StreamInfo> behind_zelk = EqualLines(20);
  behind_zelk.push_back(Line(30, "ZELK", "z"));
  cases.push_back({"StableAmongTwentyEqualBehindZelk", behind_zelk, "e0", true});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Lines, StreamSelectionTest, ::testing::ValuesIn(Selections()),
                         [](const auto& info) { return std::string(info.param.name); });

// Random lists with many equal priorities and ZELK lines: the line chosen is the one a
// stable sort of a copy by descending priority gives (the first, or the second after a
// ZELK first), the way the choice was made before it went by index.
TEST_F(LivingInfoTest, ChoiceMatchesAStableSortOfACopy) {
  std::shared_ptr<ReplayLogic> core = ReplayLogic::CurrentInstance();
  ASSERT_NE(core, nullptr);
  std::mt19937 random(37);
  for (int round = 0; round < 3000; ++round) {
    std::vector<ZELK::StreamInfo> lines;
    const size_t count = 1 + random() % 24;
    const int32_t priorities = 1 + static_cast<int32_t>(random() % 4);
    for (size_t i = 0; i < count; ++i) {
      const int32_t priority = static_cast<int32_t>(random() % priorities) - 1;
      lines.push_back(Line(priority, random() % 3 == 0 ? "ZELK" : "C", "s" + std::to_string(i)));
    }
    std::vector<ZELK::StreamInfo> sorted = lines;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ZELK::StreamInfo& a, const ZELK::StreamInfo& b) { return a.priority > b.priority; });
    const ZELK::StreamInfo& expected = sorted[0].cdnType == "ZELK" && sorted.size() >= 2 ? sorted[1] : sorted[0];
    // Read in place from its reply, as the reply handler reads it.
    const std::vector<char> reply = ReplyPacket(LiveResponse(lines));
    ZELK::GetLivingInfoRspView response;
    ASSERT_EQ(DecodeTupResponse(response, reply.data(), reply.size()), 0);
    const LocalJsonStruct::LivingInfo record = core->ProcessLivingInfoRsp(response);
    ASSERT_EQ(record.stream_url, "http://cdn/" + expected.streamName + ".flv?q=1&uid=1000") << "round " << round;
  }
}

// ---------------------------------------------------------------------------------
// The delivered record and the log of a success

TEST_F(LivingInfoTest, LiveRecordIsDeliveredAsTheBareObjectWithTheExactLog) {
  ZELK::StreamInfo line;
  line.urlBase = "u";
  line.streamName = "n";
  line.urlSuffix = "flv";
  line.urlQuery = "q=1";
  const std::string text = RoundTrip(ReplyPacket(LiveResponse({line})));
  EXPECT_EQ(text,
            R"({"is_living":true,"live_id":77,"presenter_uid":1000,"start_time":1700000000,)"
            R"("stream_url":"u/n.flv?q=1&uid=1000","valid":true})");
  const std::vector<std::string> expected = {
      "Inited",
      "send GetLivingInfoReq [presenter_uid:1000]",
      "GetLivingInfoRsp success[is_living:1][presenter_uid:1000]",
      "get StreamInfo list [size : 1]",
      "living stream_url [u/n.flv?q=1&uid=1000]",
      "living info [live_id:77][start_time:1700000000]",
      "notify living_info",
  };
  EXPECT_EQ(LogTexts(), expected);
  for (const fakehost::LogLine& logged : logger().Lines()) {
    EXPECT_EQ(logged.level, Zelk::LogLevelInfo) << logged.text;
  }
  // Every step of the road names itself, and all of it is in the flow's file.
  const std::vector<std::string> operations = {
      "CReplayMgr::InitPlugin",
      "ReplayLogic::DoRequestLivingInfo",
      "ReplayLogic::ProcessLivingInfoRsp",
      "ReplayLogic::ProcessLivingInfoRsp",
      "ReplayLogic::ProcessLivingInfoRsp",
      "ReplayLogic::ProcessLivingInfoRsp",
      "ReplayLogic::RequestLivingInfo",
  };
  const std::vector<fakehost::LogLine> lines = logger().Lines();
  ASSERT_EQ(lines.size(), operations.size());
  for (size_t i = 1; i < lines.size(); ++i) ExpectLoggedFrom(lines[i].text, operations[i], "living_info.cpp");
}

TEST_F(LivingInfoTest, NotLiveIsDeliveredWithoutAddressEvenWithStreamLines) {
  ZELK::GetLivingInfoRsp response = LiveResponse({Line(1, "A", "a")});
  response.isLiving = 0;
  response.detail.presenterUid = 4242;
  const std::string text = RoundTrip(ReplyPacket(response));
  EXPECT_EQ(text,
            R"({"is_living":false,"live_id":0,"presenter_uid":4242,"start_time":0,"stream_url":"","valid":true})");
  ExpectLoggedOnce("GetLivingInfoRsp success[is_living:0][presenter_uid:4242]", Zelk::LogLevelInfo);
  EXPECT_TRUE(logger().LinesContaining("get StreamInfo list").empty());
  EXPECT_TRUE(logger().LinesContaining("living stream_url").empty());
}

struct LiveFlagCase {
  int32_t is_living;
  bool live;
};
void PrintTo(const LiveFlagCase& c, std::ostream* out) { *out << "isLiving " << c.is_living; }

class LiveFlagTest : public LivingInfoTest, public ::testing::WithParamInterface<LiveFlagCase> {};

TEST_P(LiveFlagTest, AnyNonZeroCountsAsLive) {
  ZELK::GetLivingInfoRsp response = LiveResponse({Line(1, "A", "a")});
  response.isLiving = GetParam().is_living;
  nlohmann::json record = RoundTripJson(response);
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record.at("is_living"), GetParam().live);
  EXPECT_EQ(record.at("valid"), true);
  EXPECT_EQ(record.at("stream_url"), GetParam().live ? "http://cdn/a.flv?q=1&uid=1000" : "");
}

INSTANTIATE_TEST_SUITE_P(Values, LiveFlagTest,
                         ::testing::Values(LiveFlagCase{0, false}, LiveFlagCase{1, true}, LiveFlagCase{2, true},
                                           LiveFlagCase{-1, true}, LiveFlagCase{INT32_MIN, true}));

TEST_F(LivingInfoTest, NegativeServiceNumbersKeepTheirBitPatternOrSignExtend) {
  ZELK::GetLivingInfoRsp response = LiveResponse({Line(1, "A", "a")});
  response.detail.startTime = -1;
  response.detail.liveId = -1;
  response.detail.presenterUid = -5;
  nlohmann::json record = RoundTripJson(response);
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record.at("start_time").get<uint64_t>(), UINT64_MAX);
  EXPECT_EQ(record.at("live_id").get<uint64_t>(), UINT64_MAX);
  EXPECT_EQ(record.at("presenter_uid").get<uint64_t>(), UINT64_MAX - 4);
  ExpectLoggedOnce("living info [live_id:18446744073709551615][start_time:18446744073709551615]",
                   Zelk::LogLevelInfo);
  ExpectLoggedOnce("GetLivingInfoRsp success[is_living:1][presenter_uid:18446744073709551611]",
                   Zelk::LogLevelInfo);
}

TEST_F(LivingInfoTest, MostNegativeStartTimeSignExtends) {
  ZELK::GetLivingInfoRsp response = LiveResponse({Line(1, "A", "a")});
  response.detail.startTime = INT32_MIN;
  nlohmann::json record = RoundTripJson(response);
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record.at("start_time").get<uint64_t>(), 18446744071562067968u);  // 2^64 - 2^31
}

TEST_F(LivingInfoTest, LiveWithoutStreamLinesIsValidWithoutAddressIdOrStart) {
  ZELK::GetLivingInfoRsp response = LiveResponse({});
  const std::string text = RoundTrip(ReplyPacket(response));
  EXPECT_EQ(text,
            R"({"is_living":true,"live_id":0,"presenter_uid":1000,"start_time":0,"stream_url":"","valid":true})");
  ExpectLoggedOnce("StreamInfo list empty!!", Zelk::LogLevelError);
  EXPECT_TRUE(logger().LinesContaining("get StreamInfo list").empty());
  EXPECT_TRUE(logger().LinesContaining("living info [").empty());
}

// Tag 1 (the detail) missing altogether: its defaults apply.
TEST_F(LivingInfoTest, ReplyWithoutTagOneUsesTheDetailDefaults) {
  // The response struct at tag 0: isLiving 1 (Char), then its end.
  const std::string text = RoundTrip(ReplyPacketWithRawResponse<ZELK::GetLivingInfoRsp>(Bytes("0A 00 01 0B")));
  EXPECT_EQ(text,
            R"({"is_living":true,"live_id":0,"presenter_uid":0,"start_time":0,"stream_url":"","valid":true})");
  ExpectLoggedOnce("GetLivingInfoRsp success[is_living:1][presenter_uid:0]", Zelk::LogLevelInfo);
  ExpectLoggedOnce("StreamInfo list empty!!", Zelk::LogLevelError);
}

// ---------------------------------------------------------------------------------
// The stream address

TEST_F(LivingInfoTest, NoLoginProxyWhileComposingGivesEmptyUid) {
  ZELK::StreamInfo empty_parts;
  CallbackRecorder recorder;
  ASSERT_TRUE(Send(37, "", recorder.Callback()));
  WaitRequest(0);
  // The proxy was there for the request; it is gone when the reply is processed.
  env_->live_core.SetLoginProxy(nullptr);
  ASSERT_TRUE(Answer(0, LiveResponse({empty_parts})));
  ASSERT_TRUE(recorder.WaitFor(1));
  nlohmann::json record = nlohmann::json::parse(recorder.Single());
  EXPECT_EQ(record.at("stream_url"), "/.?&uid=");
  EXPECT_EQ(record.at("stream_url").get<std::string>().size(), 8u);
  ExpectLoggedOnce("login_proxy empty !!", Zelk::LogLevelError);
  ExpectLoggedOnce("living stream_url [/.?&uid=]", Zelk::LogLevelInfo);
}

struct UidTextCase {
  uint64_t presenter_uid;
  const char* text;
};
void PrintTo(const UidTextCase& c, std::ostream* out) { *out << c.presenter_uid << " as " << c.text; }

class UidTextTest : public LivingInfoTest, public ::testing::WithParamInterface<UidTextCase> {};

TEST_P(UidTextTest, UidIsWrittenAsSigned64BitDecimal) {
  CallbackRecorder recorder;
  ASSERT_TRUE(Send(37, "", recorder.Callback()));
  WaitRequest(0);
  // The uid of the address is the one the login proxy gives while the reply is processed.
  env_->login_proxy.SetPresenterUid(GetParam().presenter_uid);
  ZELK::StreamInfo line;
  line.urlBase = "u";
  ASSERT_TRUE(Answer(0, LiveResponse({line})));
  ASSERT_TRUE(recorder.WaitFor(1));
  nlohmann::json record = nlohmann::json::parse(recorder.Single());
  EXPECT_EQ(record.at("stream_url"), std::string("u/.?&uid=") + GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, UidTextTest,
                         ::testing::Values(UidTextCase{0, "0"}, UidTextCase{1000, "1000"},
                                           UidTextCase{9223372036854775807u, "9223372036854775807"},
                                           UidTextCase{9223372036854775808u, "-9223372036854775808"},
                                           UidTextCase{9223372036854775809u, "-9223372036854775807"},
                                           UidTextCase{UINT64_MAX, "-1"}));

// Parts are joined as sent: nothing is escaped or checked.
TEST_F(LivingInfoTest, AddressPartsAreJoinedUnchanged) {
  ZELK::StreamInfo line;
  line.urlBase = "rtmp://a b/";
  line.streamName = "n?&=";
  line.urlSuffix = "";
  line.urlQuery = "x=\"1\"&\xE4\xB8\xAD";
  nlohmann::json record = RoundTripJson(LiveResponse({line}));
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record.at("stream_url"), "rtmp://a b//n?&=.?x=\"1\"&\xE4\xB8\xAD&uid=1000");
}

// A text of the service is an argument of the log line, never part of its format.
TEST_F(LivingInfoTest, PercentSignsInTheAddressAreLoggedAsTheyAre) {
  ZELK::StreamInfo line;
  line.urlBase = "%s%n%d%ls";
  nlohmann::json record = RoundTripJson(LiveResponse({line}));
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record.at("stream_url"), "%s%n%d%ls/.?&uid=1000");
  ExpectLoggedOnce("living stream_url [%s%n%d%ls/.?&uid=1000]", Zelk::LogLevelInfo);
}

// The log line's buffer holds 4096 units; the record always holds the whole address.
TEST_F(LivingInfoTest, LongAddressIsDeliveredWholeAndLoggedCut) {
  ZELK::StreamInfo line;
  line.urlBase = std::string(5000, 'a');
  nlohmann::json record = RoundTripJson(LiveResponse({line}));
  ASSERT_TRUE(record.is_object());
  const std::string url = std::string(5000, 'a') + "/.?&uid=1000";
  EXPECT_EQ(record.at("stream_url"), url);
  std::vector<fakehost::LogLine> logged = logger().LinesContaining("living stream_url [");
  ASSERT_EQ(logged.size(), 1u);
  // At most the buffer's capacity less its terminator, and a prefix of the address.
  const std::string shown = logged[0].text.substr(std::string("living stream_url [").size());
  ASSERT_FALSE(shown.empty());
  ASSERT_EQ(shown.back(), ']');
  const std::string part = shown.substr(0, shown.size() - 1);
  EXPECT_LE(part.size(), 4095u);
  EXPECT_EQ(url.compare(0, part.size(), part), 0);
}

// Three user ids: the request carries the identity record's, the record the service's,
// the address the login proxy's at processing time.
TEST_F(LivingInfoTest, TheThreeUserIdsAreNotMixedUp) {
  Zelk::UserIdentity identity = DefaultIdentity();
  identity.uid = 111;
  env_->login_proxy.SetIdentity(identity);
  env_->login_proxy.SetPresenterUid(222);
  CallbackRecorder recorder;
  ASSERT_TRUE(Send(37, "", recorder.Callback()));
  fakehost::FakeSignal::Request request = WaitRequest(0);
  ZELK::GetLivingInfoReq sent = DecodeRequest<ZELK::GetLivingInfoReq>(request);
  EXPECT_EQ(sent.userId.uid, 111);
  EXPECT_EQ(sent.presenterUid, 111);
  ZELK::GetLivingInfoRsp response = LiveResponse({Line(1, "A", "a")});
  response.detail.presenterUid = 333;
  ASSERT_TRUE(Answer(0, response));
  ASSERT_TRUE(recorder.WaitFor(1));
  nlohmann::json record = nlohmann::json::parse(recorder.Single());
  EXPECT_EQ(record.at("presenter_uid"), 333u);
  EXPECT_EQ(record.at("stream_url"), "http://cdn/a.flv?q=1&uid=222");
  ExpectLoggedOnce("send GetLivingInfoReq [presenter_uid:111]", Zelk::LogLevelInfo);
}

// ---------------------------------------------------------------------------------
// The request

TEST_F(LivingInfoTest, RequestCopiesTheIdentityRecordAndHandsItBackBeforeSending) {
  Zelk::UserIdentity identity;
  identity.uid = -2;
  identity.text1 = "t1";
  identity.text2 = "t2";
  identity.text3 = "t3";
  identity.text4 = "t4";
  identity.number = -7;
  identity.text6 = "t6";
  env_->login_proxy.SetIdentity(identity);
  ASSERT_TRUE(Send(37, ""));
  fakehost::FakeSignal::Request request = WaitRequest(0);

  EXPECT_EQ(request.servant, "liveui");
  EXPECT_EQ(request.function, "getLivingInfo");
  EXPECT_EQ(request.flags, 3);
  EXPECT_EQ(PacketNames(request), std::make_pair(std::string("liveui"), std::string("getLivingInfo")));
  ZELK::GetLivingInfoReq sent = DecodeRequest<ZELK::GetLivingInfoReq>(request);
  EXPECT_EQ(sent.userId.uid, -2);
  EXPECT_EQ(sent.userId.text1, "t1");
  EXPECT_EQ(sent.userId.text2, "t2");
  EXPECT_EQ(sent.userId.text3, "t3");
  EXPECT_EQ(sent.userId.text4, "t4");
  EXPECT_EQ(sent.userId.number, -7);
  EXPECT_EQ(sent.userId.text6, "t6");
  EXPECT_EQ(sent.presenterUid, -2);
  EXPECT_EQ(sent.field1, 0);
  EXPECT_EQ(sent.field2, 0);
  EXPECT_EQ(sent.text4, "");
  EXPECT_EQ(sent.text5, "");
  EXPECT_EQ(sent.field6, 0);
  EXPECT_EQ(sent.field7, 0);
  // The signed uid is logged as its unsigned bit pattern.
  ExpectLoggedOnce("send GetLivingInfoReq [presenter_uid:18446744073709551614]", Zelk::LogLevelInfo);

  const size_t created = journal().IndexOf("CreateUserId");
  const size_t released = journal().IndexOf("ReleaseUserId");
  const size_t logged = journal().IndexOf("Log send GetLivingInfoReq [presenter_uid:18446744073709551614]");
  const size_t sent_at = journal().IndexOf("SendRequest getLivingInfo");
  ASSERT_NE(created, fakehost::EventJournal::kNotFound);
  ASSERT_NE(released, fakehost::EventJournal::kNotFound);
  EXPECT_LT(created, released);
  EXPECT_LT(released, logged);
  EXPECT_LT(logged, sent_at);
  EXPECT_TRUE(env_->login_proxy.AllReleasedOnce()) << ::testing::PrintToString(env_->login_proxy.Faults());
  EXPECT_EQ(env_->login_proxy.CreatedCount(), 1u);
}

// Each request asks for a fresh identity record and returns it.
TEST_F(LivingInfoTest, EveryRequestTakesAndReturnsItsOwnIdentityRecord) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Send(37, ""));
  ASSERT_TRUE(signal().WaitForRequests(5, kWait));
  EXPECT_EQ(env_->login_proxy.CreatedCount(), 5u);
  EXPECT_EQ(env_->login_proxy.Outstanding(), 0u);
  EXPECT_TRUE(env_->login_proxy.AllReleasedOnce());
}

// Replies in any order, on threads of their own, each reach their own task.
TEST_F(LivingInfoTest, RepliesInReverseOrderReachTheirOwnCallbacks) {
  constexpr int kRequests = 6;
  std::vector<CallbackRecorder> recorders(kRequests);
  // One at a time, so request i belongs to callback i.
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(Send(37, "", recorders[i].Callback()));
    WaitRequest(i);
  }
  std::vector<std::thread> answering;
  for (int i = kRequests - 1; i >= 0; --i) {
    ZELK::GetLivingInfoRsp response = LiveResponse({Line(1, "A", "s" + std::to_string(i))});
    response.detail.liveId = 500 + i;
    answering.emplace_back([this, i, response] { EXPECT_TRUE(Answer(static_cast<size_t>(i), response)); });
  }
  for (std::thread& t : answering) t.join();
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(recorders[i].WaitFor(1)) << i;
    nlohmann::json record = nlohmann::json::parse(recorders[i].Single());
    EXPECT_EQ(record.at("live_id"), 500u + i);
    EXPECT_EQ(record.at("stream_url"), "http://cdn/s" + std::to_string(i) + ".flv?q=1&uid=1000");
  }
  EXPECT_EQ(logger().CountText("notify living_info"), static_cast<size_t>(kRequests));
}

}  // namespace
}  // namespace coretest
