// Barrage-soaring moments: stored from messages 15047 and 15048 (each replacing the
// last), then merged into the highlights of message 36, where they also decide whether
// the record is valid.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugin_fixture.h"

namespace coretest {
namespace {

// "弹幕飙升"
constexpr const char* kSoaringName = "\xE5\xBC\xB9\xE5\xB9\x95\xE9\xA3\x99\xE5\x8D\x87";

// The braces in the tests fill this in the order type, then time: {1, 160} is a type 1 item whose
// moment is 160 - 60 = 100.
struct Pushed {
  int32_t type;
  int64_t time_stamp;  // as the host sends it, 60 s after the moment
};

// Encodes the items in the given order as the body of message 15047 or 15048. The times go in
// unchanged, so the 60 s shift seen in the results is the plug-in's own work.
std::string Payload(const std::vector<Pushed>& items) {
  ZELK::LiveExpandInfo info;
  for (const Pushed& item : items) {
    ZELK::BarrageSoaringItem soaring;
    soaring.type = item.type;
    soaring.timeStamp = item.time_stamp;
    info.barrageSoaringList.push_back(soaring);
  }
  return PayloadOf(info);
}

// A highlight as the service returns it. Its time is not shifted (120 comes out as 120), and its
// type 1 and title tell it apart from a soaring moment, which has type 1001 and an empty title,
// once the two are merged.
ZELKVIDEO::HighlightReplayItem ServiceHighlight(int64_t event_time, const std::string& title) {
  ZELKVIDEO::HighlightReplayItem item;
  item.type = 1;
  item.vid = 9;
  item.title = title;
  item.eventTime = event_time;
  return item;
}

// The exact text of one soaring moment in a delivered record. `event_time` is the stored time,
// already 60 s earlier than the pushed one. The pushed type does not appear: whatever it was, the
// record says 1001. Callers compare whole strings, so key order and spacing count.
std::string SoaringItemJson(int64_t event_time) {
  return std::string(R"({"cover":"","duration":"","event_name":")") + kSoaringName + R"(","event_time":)" +
         std::to_string(event_time) +
         R"(,"height":0,"hero_name":"","mark_user_count":0,"title":"","type":1001,"vid":0,"vurl":"","width":0})";
}

// Each test pushes moments first and then asks for highlights. The three Highlights overloads form
// a chain: without a response an empty one is used, a response is packed into reply bytes, and the
// first overload does the sending and waiting.
class BarrageSoaringTest : public PluginFixture {
 protected:
  // Send is expected to return true for bodies that cannot be decoded as well, so this checks only
  // that the message was taken; what was stored shows in the log and in a later message 36.
  void Push15047(const std::vector<Pushed>& items) { EXPECT_TRUE(Send(15047, Payload(items))); }
  void Push15048(const std::vector<Pushed>& items) { EXPECT_TRUE(Send(15048, Payload(items))); }

  // Sends message 36 for the window and answers with `reply`; returns the delivered text
  // or "" (the task's final line then says why).
  std::string Highlights(uint64_t start_time, uint64_t end_time, const fakehost::FakeSignal::Reply& reply) {
    CallbackRecorder recorder;
    // Taken before sending: the new request gets this index. Read after Send, the count might
    // already include the request, and the wait below would be for one that never comes.
    const size_t index = signal().RequestCount();
    EXPECT_TRUE(Send(36,
                     "{\"start_time\":" + std::to_string(start_time) + ",\"end_time\":" + std::to_string(end_time) + "}",
                     recorder.Callback()));
    WaitRequest(index);
    EXPECT_TRUE(signal().Answer(index, reply));
    // The callback count means something only once the task has finished. Without this wait, a
    // delivery still on its way would look like an invalid record and return "".
    EXPECT_TRUE(WaitForPoolIdle());
    if (recorder.Count() == 0) return std::string();
    return recorder.Single();
  }
  std::string Highlights(uint64_t start_time, uint64_t end_time, const ZELKVIDEO::HighlightReplayRsp& response) {
    return Highlights(start_time, end_time, fakehost::FakeSignal::Reply::Bytes(ReplyPacket(response)));
  }
  // The default response is a successful answer with no highlights, so whatever the list then
  // holds comes from the stored moments.
  std::string Highlights(uint64_t start_time, uint64_t end_time) {
    return Highlights(start_time, end_time, ZELKVIDEO::HighlightReplayRsp{});
  }

  // Event times of the delivered highlight list, in list order.
  static std::vector<int64_t> EventTimes(const std::string& text) {
    std::vector<int64_t> times;
    // Parsing an empty string would throw. An undelivered record thus gives the same empty vector
    // as a delivered empty list; tests that must tell them apart compare the text itself.
    if (text.empty()) return times;
    const nlohmann::json record = nlohmann::json::parse(text);
    for (const nlohmann::json& item : record.at("highlight_list")) {
      times.push_back(item.at("event_time").get<int64_t>());
    }
    return times;
  }
};

// ---------------------------------------------------------------------------------
// Storing

TEST_F(BarrageSoaringTest, StoresEachMomentSixtySecondsEarlierWithItsLogLines) {
  Push15047({{1, 160}, {2, 220}});
  // The log is not cleared first, so the line from start-up leads the list. Comparing the whole
  // list also proves that nothing else was logged and that the items keep their order.
  const std::vector<std::string> expected = {
      "Inited",
      " call",
      "receive barrage soaring item[type:1][time_stamp:100]",
      "receive barrage soaring item[type:2][time_stamp:160]",
  };
  EXPECT_EQ(LogTexts(), expected);
  for (const fakehost::LogLine& line : logger().Lines()) EXPECT_EQ(line.level, Zelk::LogLevelInfo) << line.text;

  // The window holds both moments, 160 - 60 = 100 and 220 - 60 = 160. Pushed as types 1 and 2,
  // both come out as type 1001.
  const std::string text = Highlights(0, 1000);
  EXPECT_EQ(text, R"({"anchor_nick":"","anchor_uid":0,"highlight_list":[)" + SoaringItemJson(100) + "," +
                      SoaringItemJson(160) + R"(],"live_id":0,"req_end_time":1000,"req_start_time":0,"valid":true})");
  ExpectLoggedOnce("filter barrage soaring[req_start_time:0][req_end_time:1000]", Zelk::LogLevelInfo);
  ExpectLoggedOnce("add barrage soaring[time_stamp:100]", Zelk::LogLevelInfo);
  ExpectLoggedOnce("add barrage soaring[time_stamp:160]", Zelk::LogLevelInfo);
}

// Fields of an item are optional; the type is logged signed.
TEST_F(BarrageSoaringTest, ItemFieldsAreOptionalAndTypeIsSigned) {
  // One empty struct, then one with type -5 and time stamp 61.
  ASSERT_TRUE(Send(15047, BytesAsString("09 00 02 0A 0B 0A 00 FB 10 3D 0B")));
  // A missing time stamp counts as 0, and 0 - 60 wraps to 2^64 - 60, which is how the log prints
  // it. The second item gives 61 - 60 = 1.
  ExpectLoggedOnce("receive barrage soaring item[type:0][time_stamp:18446744073709551556]", Zelk::LogLevelInfo);
  ExpectLoggedOnce("receive barrage soaring item[type:-5][time_stamp:1]", Zelk::LogLevelInfo);
  // The wrapped time is compared unsigned and lies far above 10, so only the moment at 1 is
  // merged.
  EXPECT_EQ(EventTimes(Highlights(0, 10)), (std::vector<int64_t>{1}));
}

TEST_F(BarrageSoaringTest, AnUpdateReplacesTheWholeList) {
  Push15047({{1, 160}, {2, 220}});
  Push15048({{5, 1060}});
  ExpectLoggedOnce("update barrage soaring item[type:5][time_stamp:1000]", Zelk::LogLevelInfo);
  EXPECT_EQ(logger().CountText(" call"), 2u);
  // Each message's lines name its own handler.
  const std::vector<fakehost::LogLine> calls = logger().LinesWithText(" call");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].function, "ReplayLogic::OnGetLiveExpandInfoRsp");
  EXPECT_EQ(calls[1].function, "ReplayLogic::OnLiveExpandInfoUpdate");
  // Different source lines mean that each handler has a log statement of its own; moving " call"
  // into one shared line would break this.
  EXPECT_NE(calls[0].line, calls[1].line);
  ExpectLoggedFrom("receive barrage soaring item[type:1][time_stamp:100]", "ReplayLogic::OnGetLiveExpandInfoRsp",
                   "barrage_soaring.cpp");
  ExpectLoggedFrom("update barrage soaring item[type:5][time_stamp:1000]", "ReplayLogic::OnLiveExpandInfoUpdate",
                   "barrage_soaring.cpp");
  // The window also covers 100 and 160 from the first push, so their absence shows that they were
  // replaced and not merely filtered out.
  EXPECT_EQ(EventTimes(Highlights(0, 2000)), (std::vector<int64_t>{1000}));
  // And a later 15047 replaces the update in turn.
  Push15047({{3, 500}});
  EXPECT_EQ(EventTimes(Highlights(0, 2000)), (std::vector<int64_t>{440}));
}

struct EmptyingPayload {
  const char* name;
  std::string bytes;
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. It prints the case name instead of the raw bytes of the object.
void PrintTo(const EmptyingPayload& c, std::ostream* out) { *out << c.name; }

class EmptyingPayloadTest : public BarrageSoaringTest, public ::testing::WithParamInterface<EmptyingPayload> {};

TEST_P(EmptyingPayloadTest, EmptiesTheStoredList) {
  // Something must be stored first, or an ignored message would look the same as one that empties
  // the list. The moment at 1000 lies inside the window used below.
  Push15047({{1, 1060}});
  logger().Clear();
  ASSERT_TRUE(Send(15048, GetParam().bytes));
  // No " catch" line: a body in which no list is found at tag 0 counts as an empty list, not as an
  // error.
  EXPECT_EQ(LogTexts(), std::vector<std::string>{" call"});
  // With nothing stored the valid service record is delivered as it came.
  const std::string text = Highlights(0, 2000);
  EXPECT_EQ(text, R"({"anchor_nick":"","anchor_uid":0,"highlight_list":[],"live_id":0,"req_end_time":2000,)"
                  R"("req_start_time":0,"valid":true})");
  ExpectLoggedOnce(" barrage_soaring_list empty", Zelk::LogLevelInfo);
}

// The rule behind these cases is that trouble met while still looking for tag 0 means "field
// absent". Trouble after tag 0 has been found is an error and belongs to the broken payloads
// below. The explicit lengths matter for bodies with zero bytes, since a string built from the
// bare literal would end at the first of them.
INSTANTIATE_TEST_SUITE_P(
    Payloads, EmptyingPayloadTest,
    ::testing::Values(EmptyingPayload{"EmptyList", Payload({})},
                      // Only tag 1 (a zero): tag 0 is not there.
                      EmptyingPayload{"NoTagZero", std::string("\x1C", 1)},
                      // A list at tag 2 instead of tag 0.
                      EmptyingPayload{"ListAtAnotherTag", std::string("\x29\x00\x01\x0A\x00\x01\x0B", 7)},
                      // The search for tag 0 runs into bytes it cannot parse: a head of an
                      // unknown kind, or a field cut short.
                      EmptyingPayload{"SearchMeetsUnknownKind", BytesAsString("1E")},
                      EmptyingPayload{"SearchMeetsTruncatedField", BytesAsString("12 00")},
                      EmptyingPayload{"SearchMeetsTruncatedTwoByteHead", BytesAsString("F0")}),
    [](const auto& info) { return std::string(info.param.name); });

struct BrokenPayload {
  const char* name;
  std::string bytes;
};
void PrintTo(const BrokenPayload& c, std::ostream* out) { *out << c.name; }

class BrokenPayloadTest : public BarrageSoaringTest, public ::testing::WithParamInterface<BrokenPayload> {};

// Decoding is all or nothing. Even a body whose first element is complete leaves the stored list
// untouched, and the sender learns nothing from the result, which is still true; only the log
// tells.
TEST_P(BrokenPayloadTest, KeepsTheOldListAndLogsCatch) {
  Push15047({{1, 1060}});
  logger().Clear();
  ASSERT_TRUE(Send(15048, GetParam().bytes));
  // An ASSERT, because the next lines index the first two log entries.
  ASSERT_EQ(LogTexts(), (std::vector<std::string>{" call", " catch"}));
  EXPECT_EQ(logger().Lines()[0].level, Zelk::LogLevelInfo);
  EXPECT_EQ(logger().Lines()[1].level, Zelk::LogLevelError);
  EXPECT_EQ(EventTimes(Highlights(0, 2000)), (std::vector<int64_t>{1000}));
}

// In each case tag 0 is present but its content cannot be read as a list of items, which is what
// separates these from the emptying payloads.
INSTANTIATE_TEST_SUITE_P(
    Payloads, BrokenPayloadTest,
    ::testing::Values(
        // List at tag 0 whose count is the Char -1.
        BrokenPayload{"NegativeCount", BytesAsString("09 00 FF")},
        // Count 1, but the element is a Char, not a struct.
        BrokenPayload{"ElementNotAStruct", BytesAsString("09 00 01 00 05")},
        // Count 2, data ends after the first element.
        BrokenPayload{"EndsInsideTheList", BytesAsString("09 00 02 0A 00 01 0B")},
        // Count 1, the element's struct never ends.
        BrokenPayload{"EndsInsideAnElement", BytesAsString("09 00 01 0A 00 01")},
        // The time stamp as a string inside an element.
        BrokenPayload{"WrongKindInsideAnElement", BytesAsString("09 00 01 0A 16 01 31 0B")},
        // Tag 0 is a map, not a list.
        BrokenPayload{"TagZeroNotAList", BytesAsString("08 0C")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BarrageSoaringTest, NullDataOrSizeZeroIsADataError) {
  Push15047({{1, 1060}});
  logger().Clear();
  const std::string payload = Payload({{2, 5060}});
  // The three calls cover both arguments missing, a null pointer with a non-zero size, and a good
  // pointer with size 0. Either one alone is enough for the data error.
  EXPECT_TRUE(SendRaw(15047, nullptr, 0));
  EXPECT_TRUE(SendRaw(15048, nullptr, 12));
  EXPECT_TRUE(SendRaw(15048, payload.data(), 0));
  const std::vector<std::string> expected = {" call", " data error", " call", " data error", " call", " data error"};
  EXPECT_EQ(LogTexts(), expected);
  const std::vector<fakehost::LogLine> errors = logger().LinesWithText(" data error");
  ASSERT_EQ(errors.size(), 3u);
  for (const fakehost::LogLine& line : errors) EXPECT_EQ(line.level, Zelk::LogLevelError);
  EXPECT_EQ(errors[0].function, "ReplayLogic::OnGetLiveExpandInfoRsp");
  EXPECT_EQ(errors[1].function, "ReplayLogic::OnLiveExpandInfoUpdate");
  EXPECT_EQ(errors[2].function, "ReplayLogic::OnLiveExpandInfoUpdate");
  // Had the payload been read despite its size of 0, the list would hold 5060 - 60 = 5000, which
  // this window would let through.
  EXPECT_EQ(EventTimes(Highlights(0, 10000)), (std::vector<int64_t>{1000}));
}

// The given length bounds the read: a payload cut one byte short no longer decodes.
TEST_F(BarrageSoaringTest, PayloadEndsAtItsLength) {
  Push15047({{1, 1060}});
  logger().Clear();
  const std::string payload = Payload({{2, 2060}});
  // The missing byte is still there in the buffer, right after the stated end. A reader that
  // ignored the length would decode the body and store 2000 in place of 1000.
  EXPECT_TRUE(SendRaw(15048, payload.data(), static_cast<uint32_t>(payload.size() - 1)));
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{" call", " catch"}));
  ExpectLoggedFrom(" catch", "ReplayLogic::OnLiveExpandInfoUpdate", "barrage_soaring.cpp");
  EXPECT_EQ(EventTimes(Highlights(0, 10000)), (std::vector<int64_t>{1000}));
}

// ---------------------------------------------------------------------------------
// Merging

TEST_F(BarrageSoaringTest, BelowSixtyWrapsAndNeverMatchesAnOrdinaryWindow) {
  // 30 - 60 wraps to 2^64 - 30 and -1 - 60 to 2^64 - 61. Both lie far above the window's end of
  // 4000000000, so the list stays empty and the record is not delivered.
  Push15047({{1, 30}, {2, -1}});
  ExpectLoggedOnce("receive barrage soaring item[type:1][time_stamp:18446744073709551586]", Zelk::LogLevelInfo);
  ExpectLoggedOnce("receive barrage soaring item[type:2][time_stamp:18446744073709551555]", Zelk::LogLevelInfo);
  EXPECT_EQ(Highlights(0, 4000000000u), "");
  ExpectLoggedOnce("barrage soaring time stamp not match[time_stamp:18446744073709551586]", Zelk::LogLevelInfo);
  ExpectLoggedOnce("no highlights, set highlight_replay_info invalid", Zelk::LogLevelInfo);
  ExpectLoggedOnce("highlight_replay_info invalid", Zelk::LogLevelInfo);
}

TEST_F(BarrageSoaringTest, WindowEndsBelongToTheWindow) {
  // Stored as 99, 100, 115, 130 and 131: one just outside and one exactly on each end of the
  // window 100 to 130, plus one in the middle. Both ends are inclusive.
  Push15047({{1, 159}, {1, 160}, {1, 175}, {1, 190}, {1, 191}});
  EXPECT_EQ(EventTimes(Highlights(100, 130)), (std::vector<int64_t>{100, 115, 130}));
  ExpectLoggedOnce("barrage soaring time stamp not match[time_stamp:99]", Zelk::LogLevelInfo);
  ExpectLoggedOnce("barrage soaring time stamp not match[time_stamp:131]", Zelk::LogLevelInfo);
  ExpectLoggedOnce("add barrage soaring[time_stamp:100]", Zelk::LogLevelInfo);
  ExpectLoggedOnce("add barrage soaring[time_stamp:130]", Zelk::LogLevelInfo);
}

TEST_F(BarrageSoaringTest, MergedListIsSortedWithTheServiceHighlights) {
  Push15047({{1, 175}});
  ZELKVIDEO::HighlightReplayRsp response;
  // Deliberately out of order, so the expected 110, 115, 120 needs a sort of the whole merged
  // list; inserting the moment into the service's own order would not give it.
  response.items = {ServiceHighlight(120, "b"), ServiceHighlight(110, "a")};
  const std::string text = Highlights(100, 130, response);
  EXPECT_EQ(EventTimes(text), (std::vector<int64_t>{110, 115, 120}));
  nlohmann::json list = nlohmann::json::parse(text).at("highlight_list");
  EXPECT_EQ(list[0].at("title"), "a");
  EXPECT_EQ(list[1].at("type"), 1001);
  EXPECT_EQ(list[1].at("event_name"), kSoaringName);
  EXPECT_EQ(list[2].at("title"), "b");
}

// No de-duplication: equal moments, and a moment at a service highlight's time, all stay.
TEST_F(BarrageSoaringTest, DuplicatesAreKept) {
  // Stored as 115, 115 and 120, the last at the same time as the service highlight. Which of the
  // two entries at 120 comes first is not checked here.
  Push15047({{1, 175}, {2, 175}, {3, 180}});
  ZELKVIDEO::HighlightReplayRsp response;
  response.items = {ServiceHighlight(120, "s")};
  const std::string text = Highlights(100, 130, response);
  EXPECT_EQ(EventTimes(text), (std::vector<int64_t>{115, 115, 120, 120}));
  nlohmann::json list = nlohmann::json::parse(text).at("highlight_list");
  // Pushed as types 1 and 2, the two are identical in the record because the pushed type is not
  // carried over.
  EXPECT_EQ(list[0], list[1]);
  EXPECT_EQ(list[0].dump(), SoaringItemJson(115));
  EXPECT_EQ(logger().CountText("add barrage soaring[time_stamp:115]"), 2u);
}

// The merge reads the stored list and leaves it: every later record gets the moments too.
TEST_F(BarrageSoaringTest, MomentsAreMergedIntoEveryLaterRecord) {
  Push15047({{1, 175}});
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(EventTimes(Highlights(100, 130)), (std::vector<int64_t>{115}));
  }
}

// Stored moments above 2^63 are compared unsigned against the window but sorted as
// signed times, so they end up first.
TEST_F(BarrageSoaringTest, HugeStoredTimesSortAsNegative) {
  // The pushed value is 2^63 + 60; after the shift the stored bits are 2^63, which read as a
  // signed number is INT64_MIN.
  Push15047({{1, static_cast<int64_t>(9223372036854775868u)}});  // stored as 2^63
  ZELKVIDEO::HighlightReplayRsp response;
  response.items = {ServiceHighlight(5, "s")};
  // UINT64_MAX as the end lets the moment pass the unsigned comparison. The signed sort then puts
  // it before 5.
  const std::string text = Highlights(0, UINT64_MAX, response);
  EXPECT_EQ(EventTimes(text), (std::vector<int64_t>{INT64_MIN, 5}));
}

// ---------------------------------------------------------------------------------
// Validity decided by the merged list

TEST_F(BarrageSoaringTest, ValidEmptyRecordWithoutStoredMomentsIsDelivered) {
  const std::string text = Highlights(100, 130);
  EXPECT_EQ(text, R"({"anchor_nick":"","anchor_uid":0,"highlight_list":[],"live_id":0,"req_end_time":130,)"
                  R"("req_start_time":100,"valid":true})");
  ExpectLoggedOnce(" barrage_soaring_list empty", Zelk::LogLevelInfo);
  // With nothing stored the filter step is not entered at all, and that is why an empty record
  // stays valid here but not in the next test.
  ExpectNotLogged("filter barrage soaring[req_start_time:100][req_end_time:130]");
}

TEST_F(BarrageSoaringTest, ValidEmptyRecordWithStoredMomentsOutsideBecomesInvalid) {
  Push15047({{1, 1060}});
  // The same empty answer as in the test above, but now a moment is stored at 1000, outside 100 to
  // 130. The filter runs, leaves the list empty and marks the record invalid.
  EXPECT_EQ(Highlights(100, 130), "");
  ExpectLoggedOnce("barrage soaring time stamp not match[time_stamp:1000]", Zelk::LogLevelInfo);
  ExpectLoggedOnce("no highlights, set highlight_replay_info invalid", Zelk::LogLevelInfo);
  ExpectLoggedOnce("highlight_replay_info invalid", Zelk::LogLevelInfo);
  ExpectNotLogged("notify highlight_replay_info");
}

TEST_F(BarrageSoaringTest, ServiceHighlightsKeepTheRecordValidWhenNoMomentMatches) {
  Push15047({{1, 1060}});
  ZELKVIDEO::HighlightReplayRsp response;
  response.items = {ServiceHighlight(120, "s")};
  // Validity depends on the merged list, not on the moments alone: one service highlight is enough
  // to keep the record.
  EXPECT_EQ(EventTimes(Highlights(100, 130, response)), (std::vector<int64_t>{120}));
  ExpectNotLogged("no highlights, set highlight_replay_info invalid");
}

TEST_F(BarrageSoaringTest, FailedServiceCallStaysInvalidWithOrdinaryMoments) {
  Push15047({{1, 175}});
  // The moment at 115 lies inside the requested window 100 to 130, yet it is not merged, because
  // the filter uses the window held in the record and not the one in the request.
  EXPECT_EQ(Highlights(100, 130, fakehost::FakeSignal::Reply::Error(1, 2)), "");
  // The failed record's window is 0 to 0.
  ExpectLoggedOnce("filter barrage soaring[req_start_time:0][req_end_time:0]", Zelk::LogLevelInfo);
  ExpectLoggedOnce("barrage soaring time stamp not match[time_stamp:115]", Zelk::LogLevelInfo);
  ExpectLoggedOnce("no highlights, set highlight_replay_info invalid", Zelk::LogLevelInfo);
  ExpectLoggedOnce("highlight_replay_info invalid", Zelk::LogLevelInfo);
}

// The one moment a failed record's window 0 to 0 can hold makes it valid on its own.
TEST_F(BarrageSoaringTest, FailedServiceCallWithAMomentAtZeroIsDelivered) {
  // 60 - 60 = 0, the single value inside an inclusive window from 0 to 0. The delivered text
  // therefore shows `req_end_time` 0 rather than the requested 130.
  Push15047({{4, 60}});
  const std::string text = Highlights(100, 130, fakehost::FakeSignal::Reply::Error(1, 2));
  EXPECT_EQ(text, R"({"anchor_nick":"","anchor_uid":0,"highlight_list":[)" + SoaringItemJson(0) +
                      R"(],"live_id":0,"req_end_time":0,"req_start_time":0,"valid":true})");
}

// ---------------------------------------------------------------------------------
// Concurrency: pushes on the host thread while highlight tasks merge on workers.

TEST_F(BarrageSoaringTest, PushesDuringMergesNeverMixTwoLists) {
  // The two lists differ in length and share no time, so a merge that saw parts of both would
  // match neither expected vector.
  const std::string payload_a = Payload({{1, 160}, {1, 161}, {1, 162}});
  const std::string payload_b = Payload({{2, 260}, {2, 261}});
  const std::vector<int64_t> times_a = {100, 101, 102};
  const std::vector<int64_t> times_b = {200, 201};
  // Done before the pusher starts, so that no merge can find an empty store; an empty list would
  // match neither vector and fail the test.
  Push15047({{1, 160}, {1, 161}, {1, 162}});
  // Requests are answered as they arrive, since their order is not followed here. The answers hold
  // no highlights, so each delivered list consists of moments alone.
  signal().SetResponder([](const fakehost::FakeSignal::Request&) {
    return std::optional<fakehost::FakeSignal::Reply>(
        fakehost::FakeSignal::Reply::Bytes(ReplyPacket(ZELKVIDEO::HighlightReplayRsp{})));
  });

  std::atomic<bool> stop{false};
  std::thread pusher([&] {
    for (int i = 0; !stop.load(); ++i) {
      // Even rounds send list b as 15048 and odd rounds list a as 15047, so both handlers replace
      // the list while merges read it.
      Send(i % 2 == 0 ? 15048 : 15047, i % 2 == 0 ? payload_b : payload_a);
    }
  });
  constexpr int kRequests = 40;
  CallbackRecorder recorder;
  for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(Send(36, R"({"start_time":0,"end_time":1000})", recorder.Callback()));
  // The result is kept and asserted only after the join: a failed ASSERT returns at once, and
  // destroying a thread that is still joinable ends the process.
  const bool all = recorder.WaitFor(kRequests);
  stop.store(true);
  pusher.join();
  ASSERT_TRUE(all) << recorder.Count();
  for (const std::string& text : recorder.Texts()) {
    const std::vector<int64_t> times = EventTimes(text);
    // The window 0 to 1000 holds all times of both lists, so the filter cannot hide a mixed or
    // partly replaced list.
    EXPECT_TRUE(times == times_a || times == times_b) << text;
  }
}

}  // namespace
}  // namespace coretest
