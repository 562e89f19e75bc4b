// The barrage heat curve (message 35) through the message handler: the widened window
// on the wire, the peak rule on worked counts, the offsets and log values of the reply,
// and the service's own refusal. How a call fails is stated once for every flow, in
// service_request_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin_fixture.h"
#include "protocol/video_messages.h"

namespace coretest {
namespace {

using ZELKVIDEO::BarrageThermodynamicItem;
using ZELKVIDEO::LiveBarrageThermodynamicReq;
using ZELKVIDEO::LiveBarrageThermodynamicRsp;

constexpr int kInfo = Zelk::LogLevelInfo;
constexpr int kError = Zelk::LogLevelError;
constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

// The head every video request carries: default identity, empty label.
const std::string kHeadHex = "0A 0A 0C 16 00 26 00 36 00 46 00 5C 0B 16 00 0B";

// Both times are written as unsigned decimals, so kMax64 reaches the handler as
// 18446744073709551615 and not as -1.
std::string CurveParams(uint64_t start, uint64_t end, uint32_t interval) {
  return "{\"start_time\":" + std::to_string(start) + ",\"end_time\":" + std::to_string(end) +
         ",\"interval\":" + std::to_string(interval) + "}";
}

// Buckets of 30 s from offset 0 with the given counts.
LiveBarrageThermodynamicRsp CurveOf(const std::vector<int64_t>& counts) {
  LiveBarrageThermodynamicRsp response;
  for (size_t i = 0; i < counts.size(); ++i) {
    BarrageThermodynamicItem item;
    // Times are offsets from the window's start, and neighbouring buckets share an edge: 0 to 30,
    // then 30 to 60. The first offset is therefore 0, which decides the s_time of the success
    // line.
    item.from = static_cast<int64_t>(i) * 30;
    item.to = static_cast<int64_t>(i + 1) * 30;
    item.count = counts[i];
    response.items.push_back(item);
  }
  return response;
}

// Builds the expected line character for character. s_time and e_time are offsets taken from the
// reply, not absolute times. The counts are unsigned here, so a negative one must be passed in the
// form the log shows, such as 4294967295 for -1.
std::string SuccessLine(uint64_t start, uint64_t end, uint32_t interval, uint64_t s_time,
                        uint64_t e_time, bool has_max, uint64_t min_count, uint64_t max_count) {
  return "LiveBarrageThermodynamicRsp success[req_start_time:" + std::to_string(start) +
         "][req_end_time:" + std::to_string(end) + "][interval:" + std::to_string(interval) +
         "][s_time:" + std::to_string(s_time) + "][e_time:" + std::to_string(e_time) +
         "][has_max_barrage:" + (has_max ? "1" : "0") + "][min_count:" + std::to_string(min_count) +
         "][max_count:" + std::to_string(max_count) + "]";
}

// Drives one heat curve request at a time: RequestCurve sends and waits until the request is out,
// RunCurve also answers it and waits for the callback. Tests that expect no delivery must answer
// by themselves, because RunCurve counts a missing delivery as a failure.
class HeatCurveTest : public PluginFixture {
 protected:
  // Sends message 35 and returns the index of the request it caused.
  size_t RequestCurve(uint64_t start, uint64_t end, uint32_t interval, const CallbackRecorder& recorder) {
    // The count before the send is the index the new request will get, which holds only while no
    // other request goes out at the same time.
    const size_t index = signal().RequestCount();
    EXPECT_TRUE(Send(35, CurveParams(start, end, interval), recorder.Callback()));
    WaitRequest(index);
    return index;
  }

  // Runs one request to its end with `reply` and returns the delivered text ("" if none).
  std::string RunCurve(uint64_t start, uint64_t end, uint32_t interval,
                       const LiveBarrageThermodynamicRsp& reply) {
    CallbackRecorder recorder;
    const size_t index = RequestCurve(start, end, interval, recorder);
    AnswerOnThread(index, reply);
    EXPECT_TRUE(recorder.WaitFor(1)) << "no heat curve delivered";
    return recorder.Count() == 1 ? recorder.Single() : std::string();
  }
};

// Half the interval is an integer division: 30 and 31 both widen by 15, so 1000 to 2000 becomes
// 985 to 2015, while 1 and 0 widen by nothing. The sums wrap at 64 bits and travel signed: 10 - 15
// gives -5, and a start of kMax64 - 5, which reads as -6, gives -21.
TEST_F(HeatCurveTest, WindowIsWidenedByHalfAnIntervalOnTheWireOnly) {
  struct Case {
    uint64_t start, end;
    uint32_t interval;
    int64_t wire_start, wire_end;
    std::string fields_hex;  // the request's fields after the head; empty: not compared
  };
  const std::vector<Case> cases = {
      {1000, 2000, 30, 985, 2015, "11 03 E8 21 03 D9 31 07 DF 40 1E"},
      {1000, 2000, 31, 985, 2015, ""},
      {1000, 2000, 1, 1000, 2000, ""},
      {1000, 2000, 0, 1000, 2000, ""},
      // A start below half the interval wraps and travels as a negative number.
      {10, 20, 30, -5, 35, "11 03 E8 20 FB 30 23 40 1E"},
      {0, 0, 4294967295u, -2147483647, 2147483647, ""},
      // The end wraps the other way.
      {kMax64 - 5, kMax64, 30, -21, 14, ""},
  };
  // The log is not cleared between rows, so each row needs its own mix of start, end and interval
  // for its send line to be found exactly once.
  for (const Case& c : cases) {
    SCOPED_TRACE(CurveParams(c.start, c.end, c.interval));
    CallbackRecorder recorder;
    const size_t index = RequestCurve(c.start, c.end, c.interval, recorder);
    const fakehost::FakeSignal::Request request = signal().RequestAt(index);
    EXPECT_EQ(request.servant, "zelkVideoUI");
    EXPECT_EQ(request.function, "getLiveBarrageThermodynamic");
    EXPECT_EQ(request.flags, 3);
    EXPECT_EQ(PacketNames(request), std::make_pair(std::string("zelkVideoUI"),
                                                   std::string("getLiveBarrageThermodynamic")));
    const LiveBarrageThermodynamicReq sent = DecodeRequest<LiveBarrageThermodynamicReq>(request);
    EXPECT_EQ(sent.head.label, "");
    EXPECT_EQ(sent.head.user.uid, 0);
    EXPECT_EQ(sent.uid, 1000);
    EXPECT_EQ(sent.startTime, c.wire_start);
    EXPECT_EQ(sent.endTime, c.wire_end);
    // The interval must arrive as a positive 64-bit number: 4294967295 stays itself and does not
    // become -1.
    EXPECT_EQ(sent.interval, static_cast<int64_t>(c.interval));
    if (!c.fields_hex.empty()) {
      EXPECT_EQ(Hex(RequestValueBytes(request, LiveBarrageThermodynamicReq::className())),
                "0A " + kHeadHex + " " + c.fields_hex + " 0B");
    }
    // The log and the record show the caller's window, not the widened one.
    ExpectLoggedOnce("send LiveBarrageThermodynamicReq [uid:1000][start_time:" + std::to_string(c.start) +
                         "][end_time:" + std::to_string(c.end) + "][interval:" +
                         std::to_string(c.interval) + "]",
                     kInfo);
    AnswerOnThread(index, LiveBarrageThermodynamicRsp{});
    ASSERT_TRUE(recorder.WaitFor(1));
    const nlohmann::json delivered = nlohmann::json::parse(recorder.Single());
    EXPECT_EQ(delivered.at("req_start_time").get<uint64_t>(), c.start);
    EXPECT_EQ(delivered.at("req_end_time").get<uint64_t>(), c.end);
    EXPECT_EQ(delivered.at("interval").get<uint64_t>(), c.interval);
  }
}

// The peak rule on worked counts: average above 1, peak above 1, peak at least three
// times the rounded average, window of at least 1800 s.
TEST_F(HeatCurveTest, PeakRuleOnWorkedCounts) {
  struct Case {
    const char* why;
    // Counts are 64-bit so that rows can go past 32 bits. For {0, 0, 4294967295} three times the
    // rounded average lies above 2^32; cut to 32 bits it would be a small number, and the bucket
    // would pass as a peak.
    std::vector<int64_t> counts;
    uint64_t start, end;
    bool has_max;
    // Both are 0 unless has_max is true, while the log shows the largest count either way: for {5,
    // 9, 9} the record says 0 and the log says 9.
    uint32_t max_count, max_index;  // as delivered
    // A count above 2147483647 leaves the logged minimum at its starting value, 2147483647. A
    // negative count does lower it and shows as its low 32 bits, so -1 appears as 4294967295; not
    // being above 0, it leaves the maximum at 0.
    uint64_t logged_min, logged_max;
  };
  // For {1, 1, 1, 10} the sum 13 over 4 buckets is 3.25, rounded 3, and 10 reaches 3 x 3 = 9. The
  // eight buckets ending in 6, 6 average 2.25, rounded 2, and 6 just meets 3 x 2. A start of 5000
  // with an end of 1000 gives an unsigned length of 2^64 - 4000, far above 1800.
  const std::vector<Case> cases = {
      {"average 3.25 rounds to 3, 10 >= 9", {1, 1, 1, 10}, 1000, 4600, true, 10, 3, 1, 10},
      {"1799 s window is too short", {1, 1, 1, 10}, 1000, 2799, false, 0, 0, 1, 10},
      {"exactly 1800 s is long enough", {1, 1, 1, 10}, 1000, 2800, true, 10, 3, 1, 10},
      {"an end before the start wraps and passes", {1, 1, 1, 10}, 5000, 1000, true, 10, 3, 1, 10},
      {"equal peaks: the later bucket", {1, 1, 1, 1, 1, 1, 6, 6}, 1000, 4600, true, 6, 7, 1, 6},
      {"average exactly 1.0", {1, 1, 1}, 1000, 4600, false, 0, 0, 1, 1},
      {"7.67 rounds to 8, 9 < 24", {5, 9, 9}, 1000, 4600, false, 0, 0, 5, 9},
      {"2.5 rounds up to 3, 7 < 9", {1, 1, 1, 7}, 1000, 4600, false, 0, 0, 1, 7},
      {"2.5 rounds up to 3, 9 >= 9", {0, 0, 1, 9}, 1000, 4600, true, 9, 3, 0, 9},
      {"only the low 32 bits of a count take part", {1, 1, 1, (int64_t{1} << 32) + 10}, 1000, 4600,
       true, 10, 3, 1, 10},
      {"signed comparison, 32-bit minimum", {2, -1}, 1000, 4600, false, 0, 0, 4294967295u, 2},
      // The top of the range. A single-precision sum near 2^32 is either 4294967040 or
      // 2^32 itself, so an average of one bucket lies just below 2^32 - 0.5 or at 2^32.
      {"one bucket of 4294967295: the average is 2^32, never a peak over itself", {4294967295}, 1000,
       4600, false, 0, 0, 2147483647, 4294967295u},
      {"one bucket of 4294967168: the sum rounds up to 2^32", {4294967168}, 1000, 4600, false, 0, 0,
       2147483647, 4294967168u},
      {"a count whose low 32 bits are 4294967295", {(int64_t{1} << 33) - 1}, 1000, 4600, false, 0, 0,
       2147483647, 4294967295u},
      {"one bucket of 4294967167: the average 4294967040 rounds to itself", {4294967167}, 1000, 4600,
       false, 0, 0, 2147483647, 4294967167u},
      {"one bucket of -1: low 32 bits 4294967295, no maximum", {-1}, 1000, 4600, false, 0, 0,
       4294967295u, 0},
      {"one bucket of -128: low 32 bits 4294967168, no maximum", {-128}, 1000, 4600, false, 0, 0,
       4294967168u, 0},
      {"3 x r above 2^32 does not wrap", {0, 0, 4294967295}, 1000, 4600, false, 0, 0, 0, 4294967295u},
      {"a peak of 4294967295 over an average of 2^30", {0, 0, 0, 4294967295}, 1000, 4600, true,
       4294967295u, 3, 0, 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Rows can share a success line: {1, 1, 1, 10} and the row with 2^32 + 10 both log minimum 1
    // and maximum 10 for the same window. Without the clearing, the later row would find its line
    // twice.
    logger().Clear();
    const std::string text = RunCurve(c.start, c.end, 30, CurveOf(c.counts));
    ASSERT_FALSE(text.empty());
    const nlohmann::json delivered = nlohmann::json::parse(text);
    EXPECT_EQ(delivered.at("has_max_barrage").get<bool>(), c.has_max);
    EXPECT_EQ(delivered.at("max_barrage_count").get<uint64_t>(), c.max_count);
    EXPECT_EQ(delivered.at("max_barrage_index").get<uint64_t>(), c.max_index);
    // The buckets themselves are never touched by the rule.
    const nlohmann::json& list = delivered.at("barrage_list");
    ASSERT_EQ(list.size(), c.counts.size());
    for (size_t i = 0; i < c.counts.size(); ++i) {
      // The comparison is 64-bit and signed: 2^32 + 10 must come out whole although the rule used
      // it as 10.
      EXPECT_EQ(list[i].at("count").get<int64_t>(), c.counts[i]) << "bucket " << i;
    }
    // s_time is the first offset that is not zero. With two or more buckets from CurveOf that is
    // the second one's 30; a single bucket leaves it at 0. e_time is the last bucket's end, 4 x 30
    // = 120 for four.
    const uint64_t s_time = c.counts.size() >= 2 ? 30 : 0;
    const uint64_t e_time = c.counts.size() * 30;
    ExpectLoggedOnce(SuccessLine(c.start, c.end, 30, s_time, e_time, c.has_max, c.logged_min, c.logged_max),
                     kInfo);
  }
}

// Offsets 0, 30 and 60 become 1000, 1030 and 1060 in the record. No peak is expected for two
// reasons: the window is only 1000 s long, and the average 12.5 rounds to 13, whose triple 39 is
// above 20.
TEST_F(HeatCurveTest, OffsetsAreAddedToTheCallersStartAndTheLogShowsTheReplyTimes) {
  LiveBarrageThermodynamicRsp reply;
  BarrageThermodynamicItem first;
  first.from = 0;
  first.to = 30;
  first.count = 5;
  BarrageThermodynamicItem second;
  second.from = 30;
  second.to = 60;
  second.count = 20;
  reply.field1 = 99;  // read, never used
  reply.items = {first, second};

  const std::string text = RunCurve(1000, 2000, 30, reply);
  EXPECT_EQ(text,
            "{\"barrage_list\":[{\"count\":5,\"from\":1000,\"to\":1030},{\"count\":20,\"from\":1030,"
            "\"to\":1060}],\"has_max_barrage\":false,\"interval\":30,\"max_barrage_count\":0,"
            "\"max_barrage_index\":0,\"req_end_time\":2000,\"req_start_time\":1000,\"valid\":true}");
  // s_time skips the first bucket's zero offset; e_time is the last bucket's end.
  ExpectLoggedOnce(SuccessLine(1000, 2000, 30, 30, 60, false, 5, 20), kInfo);
  ExpectLoggedOnce("notify barrage_thermodynamic_info", kInfo);
  ExpectNotLogged("barrage_thermodynamic_info invalid");
  ExpectNotLogged("callback null");
}

// Bucket times are 64-bit sums that wrap, delivered as signed numbers; the window
// itself stays unsigned.
TEST_F(HeatCurveTest, BucketTimesWrapAndPrintSigned) {
  LiveBarrageThermodynamicRsp reply;
  BarrageThermodynamicItem wrapping;
  wrapping.from = 10;
  wrapping.to = 20;
  wrapping.count = -3;
  BarrageThermodynamicItem below;
  below.from = -20;
  below.to = -5;
  below.count = 1;
  // The start reads as -6, so the first bucket wraps past zero to 4 and 14, and the second gives
  // -26 and -11. The order of the counts matters for the logged minimum: -3 is held as 4294967293,
  // so the 1 that follows is lower and the line shows 1.
  reply.items = {wrapping, below};
  const std::string text = RunCurve(kMax64 - 5, kMax64, 30, reply);
  EXPECT_EQ(text,
            "{\"barrage_list\":[{\"count\":-3,\"from\":4,\"to\":14},{\"count\":1,\"from\":-26,"
            "\"to\":-11}],\"has_max_barrage\":false,\"interval\":30,\"max_barrage_count\":0,"
            "\"max_barrage_index\":0,\"req_end_time\":18446744073709551615,"
            "\"req_start_time\":18446744073709551610,\"valid\":true}");
  // s_time and e_time are the reply's own offsets, shown unsigned.
  ExpectLoggedOnce(SuccessLine(kMax64 - 5, kMax64, 30, 10, kMax64 - 4, false, 1, 1), kInfo);
}

// A reply without buckets is still a success: the record is valid with an empty list, and the
// minimum stays at 2147483647 because no count lowered it.
TEST_F(HeatCurveTest, ReplyWithoutItemsIsDeliveredWithTheStartingMinimumInTheLog) {
  const std::string text = RunCurve(1000, 2000, 30, LiveBarrageThermodynamicRsp{});
  EXPECT_EQ(text,
            "{\"barrage_list\":[],\"has_max_barrage\":false,\"interval\":30,\"max_barrage_count\":0,"
            "\"max_barrage_index\":0,\"req_end_time\":2000,\"req_start_time\":1000,\"valid\":true}");
  ExpectLoggedOnce(SuccessLine(1000, 2000, 30, 0, 0, false, 2147483647, 0), kInfo);
  ExpectLoggedOnce("notify barrage_thermodynamic_info", kInfo);
}

// The same buckets and window give a record with a peak in the worked counts, so here the missing
// record comes from the head code alone.
TEST_F(HeatCurveTest, ServiceHeadCodeGivesNothingEvenWithItems) {
  LiveBarrageThermodynamicRsp reply = CurveOf({1, 1, 1, 10});
  reply.head.code = 5;
  reply.head.msg = "服务繁忙";
  CallbackRecorder recorder;
  const size_t index = RequestCurve(1000, 4600, 30, recorder);
  AnswerOnThread(index, reply);
  // This wait comes before the checks for absence, which could pass too early while the task is
  // still running.
  EXPECT_EQ(WaitForTaskEnd("barrage_thermodynamic_info"), "barrage_thermodynamic_info invalid");
  ExpectLoggedOnce(" response error, code:5 , msg:服务繁忙", kError);
  ExpectLoggedOnce("barrage_thermodynamic_info invalid", kInfo);
  EXPECT_TRUE(logger().LinesContaining("LiveBarrageThermodynamicRsp success").empty());
  EXPECT_EQ(recorder.Count(), 0u);
}

TEST_F(HeatCurveTest, EmptyCallbackDoesTheWorkButDeliversNothing) {
  const size_t index = signal().RequestCount();
  // Sent by hand, because RequestCurve attaches the recorder's callback.
  ASSERT_TRUE(Send(35, CurveParams(1000, 4600, 30)));
  WaitRequest(index);
  AnswerOnThread(index, CurveOf({1, 1, 1, 10}));
  EXPECT_EQ(WaitForTaskEnd("barrage_thermodynamic_info"), "callback null");
  // The reply is evaluated in full although nobody receives the record.
  EXPECT_EQ(logger().LinesContaining("LiveBarrageThermodynamicRsp success").size(), 1u);
  ExpectLoggedOnce("callback null", kInfo);
  EXPECT_EQ(CountFinalLines("barrage_thermodynamic_info"), 1u);
}

}  // namespace
}  // namespace coretest
