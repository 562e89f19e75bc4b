// The report's model without its drawing: the window each message asked about, read as
// the plug-in reads its parameters, and the back-end requests matched to the messages
// that caused them by the windows the flows put into them. The ids, keys and numbers
// here are the test's own, so that they cannot agree with a wrong row or rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue.h"
#include "sim/report_model.h"
#include "unserved_id.h"

namespace {

using testsupport::FirstUnservedAfterTheRequests;

using sim::report::MessageWindow;
using std::nullopt;

struct WindowCase {
  const char* what;
  int64_t id;
  const char* text;  // null: a null pointer
  int64_t now;
  std::optional<int64_t> living_start;
  std::optional<int64_t> start;
  std::optional<int64_t> end;
  int64_t interval;
};

constexpr int64_t kNow = 1797955548;

TEST(ReportModel, AMessagesWindowIsTheOneItsFlowAsksFor) {
  const WindowCase cases[] = {
      {"playback", 34, R"({"start_time":100,"end_time":200})", kNow, nullopt, 100, 200, 0},
      {"highlights", 36, R"({"end_time":200,"start_time":100})", kNow, nullopt, 100, 200, 0},
      {"heat curve, with its bucket", 35, R"({"start_time":100,"end_time":200,"interval":60})", kNow, nullopt, 100,
       200, 60},
      // Converted as the plug-in converts them: truncated, a boolean as 0 or 1, wrapped.
      {"a fraction and a boolean", 34, R"({"start_time":1.9,"end_time":true})", kNow, nullopt, 1, 1, 0},
      {"a negative time wraps", 34, R"({"start_time":-1,"end_time":5})", kNow, nullopt, -1, 5, 0},
      {"an interval wraps to 32 bits", 35, R"({"start_time":1,"end_time":2,"interval":4294967356})", kNow, nullopt,
       1, 2, 60},
      // Parameters the plug-in does not start with give no window.
      {"a key missing", 34, R"({"start_time":100})", kNow, nullopt, nullopt, nullopt, 0},
      {"a type the plug-in raises on", 35, R"({"start_time":1,"end_time":2,"interval":"30"})", kNow, nullopt,
       nullopt, nullopt, 0},
      {"not JSON", 34, "not json", kNow, nullopt, nullopt, nullopt, 0},
      {"null data", 36, nullptr, kNow, nullopt, nullopt, nullopt, 0},
      // The aggregates: half-minute buckets.
      {"update replay info", 39, R"({"req_start_time":1000,"req_end_time":2000})", kNow, nullopt, 1000, 2000, 30},
      {"update replay info without parameters", 39, "", kNow, nullopt, 0, 0, 30},
      {"all replay info from the live start", 38, R"({"req_end_time":20000})", kNow, 15000, 15000, 20000, 30},
      {"all replay info two hours back at most", 38, R"({"req_end_time":20000})", kNow, 10000, 12800, 20000, 30},
      {"all replay info exactly two hours", 38, R"({"req_end_time":20000})", kNow, 12800, 12800, 20000, 30},
      {"an end before the live start wraps and is capped", 38, R"({"req_end_time":100})", kNow, 200, -7100, 100, 30},
      {"an end of 0 is the clock", 38, R"({"req_end_time":0})", kNow, kNow - 600, kNow - 600, kNow, 30},
      {"the clock is 32 bits", 38, nullptr, (int64_t{1} << 32) + 5000, 4000, 4000, 5000, 30},
      {"not live: only the end", 38, R"({"req_end_time":20000})", kNow, nullopt, nullopt, 20000, 30},
      // No time window at all.
      {"living info", 37, "", kNow, nullopt, nullopt, nullopt, 0},
      {"barrage soaring", 15047, "x", kNow, nullopt, nullopt, nullopt, 0},
      {"a message not served", FirstUnservedAfterTheRequests(), R"({"start_time":100,"end_time":200})", kNow, nullopt, nullopt, nullopt, 0},
  };
  for (const WindowCase& c : cases) {
    const MessageWindow w = sim::report::WindowOf(c.id, c.text, c.now, c.living_start);
    EXPECT_EQ(w.start, c.start) << c.what;
    EXPECT_EQ(w.end, c.end) << c.what;
    EXPECT_EQ(w.interval, c.interval) << c.what;
  }
}

sim::Event Message(int64_t index, int64_t id, const std::string& text) {
  return {{"event", "message"}, {"index", index}, {"message", id}, {"text", text}, {"callback", true}};
}

sim::Event Request(int64_t seq, const char* function, sim::Event fields) {
  return {{"event", "request"}, {"request", seq}, {"servant", "any"}, {"function", function}, {"fields", fields}};
}

std::vector<int64_t> RequestsOf(const sim::report::Run& run, int64_t index) {
  for (const sim::report::Message& m : run.messages) {
    if (m.index == index) return m.requests;
  }
  ADD_FAILURE() << "no message #" << index;
  return {};
}

// Requests come in whatever order the workers reach the back-end: each goes to the
// message whose window it carries, playback times as their low 32 bits, the heat curve
// widened by half its bucket on each side.
TEST(ReportModel, RequestsGoToTheMessagesWhoseWindowsTheyCarry) {
  constexpr int64_t k2To32 = int64_t{1} << 32;
  const std::vector<sim::Event> events = {
      {{"event", "start"}, {"now", kNow}},
      Message(1, 34, R"({"start_time":1797950000,"end_time":1797955000})"),
      Message(2, 34, R"({"start_time":1797940000,"end_time":1797945000})"),
      Message(3, 34, "{\"start_time\":" + std::to_string(k2To32 + 100) + ",\"end_time\":" +
                         std::to_string(k2To32 + 200) + "}"),
      Message(4, 35, R"({"start_time":1000,"end_time":2000,"interval":60})"),
      Message(5, 37, ""),
      Message(6, 39, R"({"req_start_time":5000,"req_end_time":6000})"),
      Request(1, "getAnchorTransRecordHls", {{"startTime", 1797940000}, {"endTime", 1797945000}}),
      Request(2, "getAnchorTransRecordHls", {{"startTime", 100}, {"endTime", 200}}),
      Request(3, "getAnchorTransRecordHls", {{"startTime", 1797950000}, {"endTime", 1797955000}}),
      // The heat curve's window as asked, not widened: no flow sends that.
      Request(4, "getLiveBarrageThermodynamic", {{"startTime", 1000}, {"endTime", 2000}, {"interval", 60}}),
      Request(5, "getLiveBarrageThermodynamic", {{"startTime", 4985}, {"endTime", 6015}, {"interval", 30}}),
      Request(6, "getLiveBarrageThermodynamic", {{"startTime", 970}, {"endTime", 2030}, {"interval", 60}}),
      Request(7, "getLivingInfo", {{"presenterUid", 1}}),
      Request(8, "getHighlightReplay", {{"uid", 1}}),
      Request(9, "getAnchorTransRecordHls", {{"startTime", 5000}, {"endTime", 6000}}),
  };
  sim::report::Run run;
  for (const sim::Event& e : events) sim::report::ReadEvent(run, e, nullptr);
  sim::report::Conclude(run);

  EXPECT_EQ(RequestsOf(run, 1), std::vector<int64_t>{3});
  EXPECT_EQ(RequestsOf(run, 2), std::vector<int64_t>{1});
  EXPECT_EQ(RequestsOf(run, 3), std::vector<int64_t>{2});
  EXPECT_EQ(RequestsOf(run, 4), std::vector<int64_t>{6});
  // Living info has no window, and is listed with its call all the same.
  EXPECT_EQ(RequestsOf(run, 5), std::vector<int64_t>{7});
  // Update replay info: its three calls in their order; the highlights carry no window.
  EXPECT_EQ(RequestsOf(run, 6), (std::vector<int64_t>{9, 5, 8}));
  for (const sim::report::Request& r : run.requests) EXPECT_EQ(r.matched, r.seq != 4) << "request " << r.seq;
}

// A message that raised in OnMessage caused nothing: the request of its function goes to
// the message that did.
TEST(ReportModel, AMessageThatRaisedIsGivenNoRequest) {
  const std::vector<sim::Event> events = {
      {{"event", "start"}, {"now", kNow}},
      Message(1, 37, ""),
      {{"event", "exception"}, {"index", 1}, {"message", 37}, {"what", "boom"}},
      Message(2, 37, ""),
      Request(1, "getLivingInfo", {{"presenterUid", 1}}),
  };
  sim::report::Run run;
  for (const sim::Event& e : events) sim::report::ReadEvent(run, e, nullptr);
  sim::report::Conclude(run);
  EXPECT_EQ(RequestsOf(run, 1), std::vector<int64_t>{});
  EXPECT_EQ(RequestsOf(run, 2), std::vector<int64_t>{1});
  EXPECT_TRUE(sim::report::Failed(run.messages[0]));
  EXPECT_EQ(sim::report::Status(run.messages[0]), "exception left OnMessage");
}

}  // namespace
