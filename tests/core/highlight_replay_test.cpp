// The highlight replay (message 36) through the message handler: the request, the
// window filter with its inclusive ends, sorting, the type mapping, the per-item log
// lines, the delivered text, and how the stored barrage-soaring moments decide the
// outcome when the service gives nothing usable. How a call fails is stated once for
// every flow, in service_request_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin_fixture.h"
#include "protocol/live_expand_info.h"
#include "protocol/video_messages.h"

namespace coretest {
namespace {

using ZELKVIDEO::HighlightReplayItem;
using ZELKVIDEO::HighlightReplayReq;
using ZELKVIDEO::HighlightReplayRsp;

constexpr int kInfo = Zelk::LogLevelInfo;
constexpr int kError = Zelk::LogLevelError;

// Expected bytes of the middle part of the encoded request. RequestCarriesThePresenterAndNoWindow
// joins them as text with the bytes around them, so the spacing and upper case must match what Hex
// prints.
const std::string kHeadHex = "0A 0A 0C 16 00 26 00 36 00 46 00 5C 0B 16 00 0B";
// The default window. The moments in the tests are placed around it (999 and 2001 lie just
// outside), and its two numbers come back in the expected log lines and records, so changing it
// means changing those too.
const char kParams[] = "{\"start_time\":1000,\"end_time\":2000}";

// The arguments cover what the filter, the sorting and the type mapping look at. The remaining
// fields keep their defaults, and a test that checks texts or sizes sets them itself.
HighlightReplayItem Moment(int64_t event_time, int32_t type = 1, int64_t vid = 0) {
  HighlightReplayItem item;
  item.eventTime = event_time;
  item.type = type;
  item.vid = vid;
  return item;
}

// A reply that counts as successful, because its head is left at the default;
// ServiceHeadCodeIgnoresTheItems sets a code to get the opposite. The presenter values 4242,
// "nick" and 555 are repeated literally in the expected texts.
HighlightReplayRsp HighlightsOf(std::vector<HighlightReplayItem> items) {
  HighlightReplayRsp response;
  response.anchorUid = 4242;
  response.anchorNick = "nick";
  response.liveId = 555;
  response.items = std::move(items);
  return response;
}

// A barrage-soaring push whose items carry these time stamps (stored 60 s earlier).
std::string SoaringPayload(const std::vector<int64_t>& time_stamps) {
  ZELK::LiveExpandInfo info;
  for (int64_t stamp : time_stamps) {
    ZELK::BarrageSoaringItem item;
    // This type does not reach the delivered record: a stored moment comes out with type 1001, as
    // the merge test shows.
    item.type = 1;
    item.timeStamp = stamp;
    info.barrageSoaringList.push_back(item);
  }
  return PayloadOf(info);
}

// Keeps the order of the record, so comparing the result checks the sorting as well as the
// selection. A missing key makes at() throw, so a malformed record cannot pass for an empty list.
std::vector<int64_t> EventTimes(const nlohmann::json& record) {
  std::vector<int64_t> times;
  for (const nlohmann::json& item : record.at("highlight_list")) times.push_back(item.at("event_time").get<int64_t>());
  return times;
}

class HighlightTest : public PluginFixture {
 protected:
  size_t RequestHighlights(const CallbackRecorder& recorder, const std::string& params = kParams) {
    // Taken before Send: the number of requests made so far is the index the next one will get.
    // Read afterwards, it might already include the new request.
    const size_t index = signal().RequestCount();
    EXPECT_TRUE(Send(36, params, recorder.Callback()));
    WaitRequest(index);
    return index;
  }

  // One request answered with `reply`; returns the delivered text, or "" when the task
  // ended without delivering.
  std::string RunHighlights(const HighlightReplayRsp& reply) {
    // The whole exchange for tests that need just the text: send, answer from another thread, wait
    // for the task's final log line, then fetch what the callback got. Tests that also check the
    // recorder when nothing is delivered do these steps themselves.
    CallbackRecorder recorder;
    const size_t index = RequestHighlights(recorder);
    AnswerOnThread(index, reply);
    const std::string end = WaitForTaskEnd("highlight_replay_info");
    EXPECT_FALSE(end.empty()) << "highlight task did not end";
    // The final line tells the two outcomes apart. After "highlight_replay_info invalid" no
    // callback is expected, and waiting for one below would just run into the time limit.
    if (end != "notify highlight_replay_info") return std::string();
    EXPECT_TRUE(recorder.WaitFor(1));
    // A second delivery also gives "", so the caller's check on the text fails instead of one of
    // the two being picked.
    return recorder.Count() == 1 ? recorder.Single() : std::string();
  }

  // Called before the request, so that the moments are already stored when the reply is merged
  // with them. The ASSERT ends this helper alone, not the calling test.
  void Store(const std::vector<int64_t>& time_stamps) {
    ASSERT_TRUE(Send(15047, SoaringPayload(time_stamps)));
  }
};

TEST_F(HighlightTest, RequestCarriesThePresenterAndNoWindow) {
  CallbackRecorder recorder;
  const size_t index = RequestHighlights(recorder);
  const fakehost::FakeSignal::Request request = signal().RequestAt(index);
  EXPECT_EQ(request.servant, "zelkVideoUI");
  EXPECT_EQ(request.function, "getHighlightReplay");
  EXPECT_EQ(request.flags, 3);
  EXPECT_EQ(PacketNames(request),
            std::make_pair(std::string("zelkVideoUI"), std::string("getHighlightReplay")));
  // The value is compared as a whole, so a window field added to the request would show up here.
  // The start and end time are applied to the reply instead, as the next test shows.
  EXPECT_EQ(Hex(RequestValueBytes(request, HighlightReplayReq::className())),
            "0A " + kHeadHex + " 11 03 E8 2C 0B");
  // This 1000 is the uid; that the default start_time is the same number has no meaning.
  ExpectLoggedOnce("send HighlightReplayReq [uid:1000]", kInfo);
}

TEST_F(HighlightTest, WindowEndsAreInclusiveAndTheKeptMomentsAreSorted) {
  // Reply order on purpose; vid tells the moments apart in the log.
  const std::string text = RunHighlights(HighlightsOf({
      Moment(1500, 1, 15), Moment(999, 1, 9), Moment(2000, 0, 20), Moment(1100, 1, 11),
      Moment(2001, 0, 21), Moment(-1, 1, 7), Moment(1000, 0, 10), Moment(1300, 1, 13)}));
  // Stops here on a missing delivery; parsing an empty text would throw and hide the real cause.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(EventTimes(nlohmann::json::parse(text)), (std::vector<int64_t>{1000, 1100, 1300, 1500, 2000}));

  // A moment outside the window is logged as an error, though the call succeeds and the other
  // moments are delivered.
  ExpectLoggedOnce("HighlightReplay event time not match[eventTime: 999][type:1][vid:9]", kError);
  ExpectLoggedOnce("HighlightReplay event time not match[eventTime: 2001][type:0][vid:21]", kError);
  // -1 compares as the largest unsigned time.
  ExpectLoggedOnce("HighlightReplay event time not match[eventTime: 18446744073709551615][type:1][vid:7]",
                   kError);
  EXPECT_EQ(logger().LinesContaining("event time not match").size(), 3u);
  // Each of the eight items gets its info line, dropped or not, while replays_count below counts
  // what the filter kept: 8 - 3 = 5.
  EXPECT_EQ(logger().LinesContaining("HighlightReplay info[").size(), 8u);
  ExpectLoggedOnce(
      "HighlightReplayRsp success[req_start_time:1000][req_end_time:2000][anchor_uid:4242]"
      "[anchor_nick:nick][live_id:555][replays_count:5]",
      kInfo);
}

TEST_F(HighlightTest, OnlyServiceTypeOneStaysOne) {
  struct Case {
    int32_t service_type;
    int32_t delivered_type;
  };
  // 1001 is the type that stored moments carry in the record. From the service it becomes 0 like
  // other unknown values, so a service item cannot pass for a stored moment.
  const std::vector<Case> cases = {{0, 0}, {1, 1}, {2, 0}, {-1, 0}, {1001, 0}};
  std::vector<HighlightReplayItem> items;
  // Times 1001 to 1005 lie inside the window and already ascend, so sorting leaves the items in
  // place and list[i] belongs to cases[i].
  for (size_t i = 0; i < cases.size(); ++i) items.push_back(Moment(1001 + static_cast<int64_t>(i), cases[i].service_type));
  const std::string text = RunHighlights(HighlightsOf(items));
  ASSERT_FALSE(text.empty());
  const nlohmann::json list = nlohmann::json::parse(text).at("highlight_list");
  // Must hold before the loop: indexing a const json array past its end is undefined behaviour.
  ASSERT_EQ(list.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(list[i].at("type").get<int32_t>(), cases[i].delivered_type) << "service type " << cases[i].service_type;
  }
  // The log shows the service's own type, as an unsigned 32-bit number.
  EXPECT_EQ(logger().LinesContaining("[type:4294967295]").size(), 1u);
}

TEST_F(HighlightTest, ItemLogLinesCarryTheConvertedTexts) {
  HighlightReplayItem item = Moment(1500, 1, 77);
  item.vurl = "http://v.example/清晰.m3u8";
  item.eventName = "团战";
  item.title = "五杀 \"时刻\"";
  item.markUserCount = 12;
  // The second item covers the other extremes: empty texts leave nothing between the colon and the
  // bracket, and -1 in either 32-bit field is printed as 4294967295.
  HighlightReplayItem odd = Moment(1600, -1, 78);
  odd.markUserCount = -1;
  HighlightReplayRsp reply = HighlightsOf({item, odd});
  reply.anchorNick = "主播小明";
  ASSERT_FALSE(RunHighlights(reply).empty());

  ExpectLoggedOnce(
      "HighlightReplay info[eventTime: 1500][type:1][vid:77][vurl:http://v.example/清晰.m3u8]"
      "[eventName:团战][title:五杀 \"时刻\"][markUserCount:12]",
      kInfo);
  ExpectLoggedOnce(
      "HighlightReplay info[eventTime: 1600][type:4294967295][vid:78][vurl:][eventName:][title:]"
      "[markUserCount:4294967295]",
      kInfo);
  ExpectLoggedOnce(
      "HighlightReplayRsp success[req_start_time:1000][req_end_time:2000][anchor_uid:4242]"
      "[anchor_nick:主播小明][live_id:555][replays_count:2]",
      kInfo);
}

TEST_F(HighlightTest, DeliversTheBareRecordWithDurationAsText) {
  HighlightReplayItem item = Moment(1500, 1, 77);
  item.vurl = "http://v/1.m3u8";
  item.title = "五杀";
  item.cover = "http://c/1.jpg";
  item.duration = "95";
  item.width = 1280;
  item.height = 720;
  item.eventName = "团战";
  item.heroName = "hero";
  item.markUserCount = 12;
  HighlightReplayRsp reply = HighlightsOf({item});
  reply.anchorNick = "主播\"A\"";

  // The complete text is compared. nlohmann's default object sorts its keys, so their order does
  // not depend on the order in which the fields are filled. Quotes are escaped here, unlike in the
  // log, and Chinese text stays plain UTF-8.
  EXPECT_EQ(RunHighlights(reply),
            "{\"anchor_nick\":\"主播\\\"A\\\"\",\"anchor_uid\":4242,\"highlight_list\":[{\"cover\":"
            "\"http://c/1.jpg\",\"duration\":\"95\",\"event_name\":\"团战\",\"event_time\":1500,"
            "\"height\":720,\"hero_name\":\"hero\",\"mark_user_count\":12,\"title\":\"五杀\",\"type\":1,"
            "\"vid\":77,\"vurl\":\"http://v/1.m3u8\",\"width\":1280}],\"live_id\":555,\"req_end_time\":2000,"
            "\"req_start_time\":1000,\"valid\":true}");
  // The leading space belongs to the message. An empty store is merely noted and does not stop the
  // delivery.
  ExpectLoggedOnce(" barrage_soaring_list empty", kInfo);
  ExpectLoggedOnce("notify highlight_replay_info", kInfo);
}

TEST_F(HighlightTest, TextsLongerThanTheLogBuffersStayWholeInTheRecord) {
  HighlightReplayItem item = Moment(1500);
  item.vurl = "http://v/" + std::string(5000, 'u');
  item.title = std::string(600, 't');
  item.eventName = std::string(40, 'e');
  HighlightReplayRsp reply = HighlightsOf({item});
  reply.anchorNick = std::string(100, 'n');
  const std::string text = RunHighlights(reply);
  ASSERT_FALSE(text.empty());
  const nlohmann::json record = nlohmann::json::parse(text);
  EXPECT_EQ(record.at("anchor_nick"), reply.anchorNick);
  const nlohmann::json& delivered = record.at("highlight_list").at(0);
  EXPECT_EQ(delivered.at("vurl"), item.vurl);
  EXPECT_EQ(delivered.at("title"), item.title);
  EXPECT_EQ(delivered.at("event_name"), item.eventName);
  // Matches just the start of the line and so leaves open how much of the long texts the log
  // holds; the record above is what must be complete.
  EXPECT_EQ(logger().LinesContaining("HighlightReplay info[eventTime: 1500]").size(), 1u);
}

// A successful reply that the filter empties is still a valid result while nothing is stored. The
// next test differs solely in having stored moments, and there the outcome turns to invalid.
TEST_F(HighlightTest, AllMomentsOutsideTheWindowWithoutStoredMomentsDeliverAnEmptyList) {
  EXPECT_EQ(RunHighlights(HighlightsOf({Moment(999), Moment(2001)})),
            "{\"anchor_nick\":\"nick\",\"anchor_uid\":4242,\"highlight_list\":[],\"live_id\":555,"
            "\"req_end_time\":2000,\"req_start_time\":1000,\"valid\":true}");
  ExpectLoggedOnce(
      "HighlightReplayRsp success[req_start_time:1000][req_end_time:2000][anchor_uid:4242]"
      "[anchor_nick:nick][live_id:555][replays_count:0]",
      kInfo);
  ExpectLoggedOnce(" barrage_soaring_list empty", kInfo);
}

TEST_F(HighlightTest, AllMomentsOutsideTheWindowWithStoredMomentsOutsideItDeliverNothing) {
  Store({160, 5060});  // stored as 100 and 5000
  CallbackRecorder recorder;
  const size_t index = RequestHighlights(recorder);
  AnswerOnThread(index, HighlightsOf({Moment(999), Moment(2001)}));
  // With stored moments present, their filter runs too, and when the list is still empty after it
  // the record is marked invalid. Waiting for this final line first also makes the zero callback
  // count below meaningful.
  EXPECT_EQ(WaitForTaskEnd("highlight_replay_info"), "highlight_replay_info invalid");
  ExpectLoggedOnce("filter barrage soaring[req_start_time:1000][req_end_time:2000]", kInfo);
  ExpectLoggedOnce("barrage soaring time stamp not match[time_stamp:100]", kInfo);
  ExpectLoggedOnce("barrage soaring time stamp not match[time_stamp:5000]", kInfo);
  ExpectLoggedOnce("no highlights, set highlight_replay_info invalid", kInfo);
  ExpectLoggedOnce("highlight_replay_info invalid", kInfo);
  EXPECT_EQ(recorder.Count(), 0u);
}

TEST_F(HighlightTest, ServiceHeadCodeIgnoresTheItems) {
  HighlightReplayRsp reply = HighlightsOf({Moment(1500), Moment(1600)});
  // The reply arrives and decodes, but a nonzero head code rejects it before its items are even
  // logged. The store is still consulted; as it is empty, the record stays invalid, whereas a
  // successful reply without matches would deliver an empty list.
  reply.head.code = 3;
  reply.head.msg = "无权限";
  CallbackRecorder recorder;
  const size_t index = RequestHighlights(recorder);
  AnswerOnThread(index, reply);
  EXPECT_EQ(WaitForTaskEnd("highlight_replay_info"), "highlight_replay_info invalid");
  ExpectLoggedOnce("HighlightReplayRsp error, code:3 , msg:无权限", kError);
  EXPECT_TRUE(logger().LinesContaining("HighlightReplay info[").empty());
  EXPECT_TRUE(logger().LinesContaining("HighlightReplayRsp success").empty());
  ExpectLoggedOnce(" barrage_soaring_list empty", kInfo);
  EXPECT_EQ(recorder.Count(), 0u);
}

// The default record of a failed call has the window 0 to 0: only a stored moment at
// time 0 falls into it, and that alone makes the record valid.
TEST_F(HighlightTest, FailedCallIsRescuedOnlyByAStoredMomentAtTimeZero) {
  Store({60, 160});  // stored as 0 and 100
  CallbackRecorder recorder;
  const size_t index = RequestHighlights(recorder);
  ASSERT_TRUE(AnswerError(index, 1, 2));
  ASSERT_TRUE(recorder.WaitFor(1));
  // The record shows the window 0 to 0, not the requested 1000 to 2000, and no presenter data. The
  // stored moment supplies its time, the type 1001 and a fixed event name; its other fields are
  // empty or zero.
  EXPECT_EQ(recorder.Single(),
            "{\"anchor_nick\":\"\",\"anchor_uid\":0,\"highlight_list\":[{\"cover\":\"\",\"duration\":\"\","
            "\"event_name\":\"弹幕飙升\",\"event_time\":0,\"height\":0,\"hero_name\":\"\","
            "\"mark_user_count\":0,\"title\":\"\",\"type\":1001,\"vid\":0,\"vurl\":\"\",\"width\":0}],"
            "\"live_id\":0,\"req_end_time\":0,\"req_start_time\":0,\"valid\":true}");
  ExpectLoggedOnce(" response error, error_type:1, error_code:2", kError);
  ExpectLoggedOnce("filter barrage soaring[req_start_time:0][req_end_time:0]", kInfo);
  ExpectLoggedOnce("add barrage soaring[time_stamp:0]", kInfo);
  ExpectLoggedOnce("barrage soaring time stamp not match[time_stamp:100]", kInfo);
  ExpectLoggedOnce("notify highlight_replay_info", kInfo);
}

TEST_F(HighlightTest, FailedCallWithOrdinaryStoredMomentsStaysInvalid) {
  Store({1160});  // stored as 1100, inside the requested window but not in 0 to 0
  CallbackRecorder recorder;
  const size_t index = RequestHighlights(recorder);
  ASSERT_TRUE(AnswerError(index, 1, 2));
  EXPECT_EQ(WaitForTaskEnd("highlight_replay_info"), "highlight_replay_info invalid");
  ExpectLoggedOnce("barrage soaring time stamp not match[time_stamp:1100]", kInfo);
  // The store is not empty here, yet its one moment fails the filter, so nothing turns the failed
  // call's record valid.
  ExpectLoggedOnce("no highlights, set highlight_replay_info invalid", kInfo);
  EXPECT_EQ(recorder.Count(), 0u);
}

TEST_F(HighlightTest, ServiceAndStoredMomentsAreMergedInTimeOrder) {
  Store({175});  // stored as 115
  CallbackRecorder recorder;
  // This window holds all three moments. The reply gives 120 before 110 and the stored one lies
  // between them at 115, so the expected order needs one sort over both sources.
  const size_t index = RequestHighlights(recorder, "{\"start_time\":100,\"end_time\":130}");
  AnswerOnThread(index, HighlightsOf({Moment(120, 1, 2), Moment(110, 0, 1)}));
  ASSERT_TRUE(recorder.WaitFor(1));
  const nlohmann::json list = nlohmann::json::parse(recorder.Single()).at("highlight_list");
  ASSERT_EQ(list.size(), 3u);
  // vid 1 marks the service moment at 110 and vid 2 the one at 120; the stored moment between them
  // is recognised by its type.
  EXPECT_EQ(list[0].at("vid"), 1);
  EXPECT_EQ(list[1].at("type"), 1001);
  EXPECT_EQ(list[1].at("event_time"), 115);
  EXPECT_EQ(list[1].at("event_name"), "弹幕飙升");
  EXPECT_EQ(list[2].at("vid"), 2);
}

TEST_F(HighlightTest, InvalidUtf8FromTheServiceArrivesReplaced) {
  HighlightReplayItem item = Moment(1500);
  // C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte. By default nlohmann's dump
  // throws on such text, so without the replacement one bad name could cost the whole record.
  item.heroName = "\xC3\x28";
  CallbackRecorder recorder;
  const size_t index = RequestHighlights(recorder);
  AnswerOnThread(index, HighlightsOf({item}));
  ASSERT_TRUE(recorder.WaitFor(1));
  // C3 breaks off at the ASCII "(": one U+FFFD, then the "(" itself.
  EXPECT_NE(recorder.Single().find("\"hero_name\":\"\xEF\xBF\xBD(\""), std::string::npos)
      << recorder.Single();
  ExpectLoggedOnce("invalid UTF-8 replaced by U+FFFD", Zelk::LogLevelError);
  // The replacement does not count as a failed call: the success line still appears, and the task
  // ends with a single final line.
  EXPECT_EQ(logger().LinesContaining("HighlightReplayRsp success").size(), 1u);
  EXPECT_EQ(CountFinalLines("highlight_replay_info"), 1u);
}

}  // namespace
}  // namespace coretest
