// A run written as a scenario: read back, it is the same scenario, resolved, with every
// reply as its bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/scenario.h"
#include "sim/scenario_error.h"
#include "sim/scenario_recorder.h"

namespace {

// Checks by round trip: a scenario is parsed at a fixed clock, RecordedScenarioText turns it and a
// number of sends into text, and that text is parsed again and compared with the first parse. The
// number counts messages sent, repeats included, so a cut may fall in the middle of one entry,
// while pauses add nothing to it. Some checks look at the text itself: its keys, its layout, or
// whether a second recording gives it again. kNow is the clock relative times resolve against, so
// "now-1h" becomes 1699996400.
constexpr int64_t kNow = 1700000000;

// Holds a reply given as fields with a return code, a transport error and a reply given as hex,
// then messages with text, null, no text, hex and barrage entries. The last pause has no message
// after it, which matters once a run is cut.
const char* const kScenario = R"({
  "description": "two of everything",
  "presenter": {"uid": 55, "identity": {"text1": "g", "number": -3}},
  "components": {"logger": false},
  "services": {
    "getLivingInfo": {"latency_ms": 7, "ret_code": 3, "reply": {"isLiving": 1, "detail": {"startTime": "now-1h"}}},
    "getHighlightReplay": {"error_type": 2, "error_code": -7, "latency_ms": 0},
    "getAnchorTransRecordHls": {"reply_hex": "00 00 00 04"}
  },
  "messages": [
    {"id": 34, "text": "{\"start_time\":{now-1h},\"end_time\":{now}}"},
    {"wait_ms": 25},
    {"id": 37, "text": null, "callback": false},
    {"id": 38},
    {"id": 15048, "hex": "0C"},
    {"id": 15047, "barrage_soaring": [{"type": 1, "timeStamp": "now-2m"}]},
    {"wait_ms": 5}
  ],
  "release": "immediately"
})";

TEST(ScenarioRecorder, TheRecordedScenarioIsTheScenarioResolved) {
  const sim::Scenario original = sim::ParseScenario(kScenario, kNow);
  // Five is the number of entries with an id, so the run is whole and the pause after the last
  // message is kept too: both step lists compared below have 7 steps.
  const std::string text = sim::RecordedScenarioText(original, 5);
  // Played with another clock it is still the same run: nothing in it is relative.
  const sim::Scenario recorded = sim::ParseScenario(text, kNow + 999);
  ASSERT_TRUE(recorded.clock.has_value());
  EXPECT_EQ(*recorded.clock, kNow);
  EXPECT_EQ(recorded.description, original.description);
  EXPECT_EQ(recorded.presenter_uid, 55u);
  ASSERT_TRUE(recorded.identity.has_value());
  EXPECT_EQ(recorded.identity->text1, "g");
  EXPECT_EQ(recorded.identity->number, -3);
  EXPECT_FALSE(recorded.components.logger);
  EXPECT_TRUE(recorded.components.signal);
  EXPECT_EQ(recorded.release, sim::ReleaseMode::kImmediately);
  // Functions the scenario leaves out are in this map too, with a default script, so their replies
  // and latencies are compared as well.
  for (const auto& [function, script] : original.services) {
    SCOPED_TRACE(function);
    const sim::ServiceScript& again = recorded.services.at(function);
    EXPECT_EQ(again.latency.kind, sim::LatencyModel::Kind::kFixed);
    EXPECT_EQ(again.latency.fixed_ms, script.latency.fixed_ms);
    EXPECT_EQ(again.reply, script.reply);  // the encoded reply's bytes, return code inside
    // The kinds are compared no further than this, because a reply given as fields comes back as
    // its bytes and so reads as another kind of reply.
    EXPECT_EQ(again.kind == sim::ServiceScript::Kind::kTransportError,
              script.kind == sim::ServiceScript::Kind::kTransportError);
    EXPECT_EQ(again.error_type, script.error_type);
    EXPECT_EQ(again.error_code, script.error_code);
  }
  const std::vector<sim::ScenarioStep> original_steps = original.steps.All();
  const std::vector<sim::ScenarioStep> recorded_steps = recorded.steps.All();
  ASSERT_EQ(recorded_steps.size(), original_steps.size());
  for (size_t i = 0; i < original_steps.size(); ++i) {
    SCOPED_TRACE(i);
    const sim::ScenarioStep& a = original_steps[i];
    const sim::ScenarioStep& b = recorded_steps[i];
    EXPECT_EQ(b.kind, a.kind);
    EXPECT_EQ(b.wait_ms, a.wait_ms);
    EXPECT_EQ(b.id, a.id);
    EXPECT_EQ(b.data, a.data);
    EXPECT_EQ(b.null_data, a.null_data);
    EXPECT_EQ(b.is_text, a.is_text);
    EXPECT_EQ(b.shown, a.shown);
    EXPECT_EQ(b.with_callback, a.with_callback);
  }
  // The blanks of "00 00 00 04" are gone: the bytes are written as unbroken digit pairs.
  EXPECT_NE(text.find("\"reply_hex\": \"00000004\""), std::string::npos) << text;
  // A whole-millisecond latency stays the integer it was; nothing is drawn, so no seed.
  EXPECT_NE(text.find("\"latency_ms\": 7,"), std::string::npos) << text;
  EXPECT_EQ(text.find("\"seed\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"repeat\""), std::string::npos) << text;
}

// Drawn latencies replay as the same draws only from the same distribution and seed, and
// a repeat keeps its pacing; a run cut short keeps the sends it made.
TEST(ScenarioRecorder, DistributionsTheSeedAndRepeatsAreKept) {
  const char* const load = R"({
    "seed": 9,
    "services": {
      "getLivingInfo": {"latency_ms": {"lognormal": {"median": 5, "sigma": 0.5}}},
      "getHighlightReplay": {"latency_ms": {"uniform": [2, 7.5]}},
      "getAnchorTransRecordHls": {"latency_ms": {"fixed": 2.25}}
    },
    "messages": [
      {"id": 37, "repeat": {"count": 5, "in_flight": 2}},
      {"wait_ms": 3},
      {"id": 36, "text": "{}", "repeat": {"count": 3, "rate": 50}},
      {"id": 34, "text": "{}"}
    ]
  })";
  const sim::Scenario original = sim::ParseScenario(load, kNow);
  struct Case {
    size_t sent;
    std::vector<uint64_t> counts;  // of each message entry recorded
  };
  // The entries send 5, 3 and 1 messages, 9 in all. After 6 sends the second entry has made one of
  // its three and the third is dropped; after 3 the first is cut to 3 of its 5.
  for (const Case& c : {Case{9, {5, 3, 1}}, Case{6, {5, 1}}, Case{3, {3}}}) {
    SCOPED_TRACE(c.sent);
    const std::string text = sim::RecordedScenarioText(original, c.sent);
    const sim::Scenario recorded = sim::ParseScenario(text, kNow);
    EXPECT_EQ(recorded.seed, 9u);
    for (const auto& [function, script] : original.services) {
      SCOPED_TRACE(function);
      const sim::LatencyModel& a = script.latency;
      const sim::LatencyModel& b = recorded.services.at(function).latency;
      EXPECT_EQ(b.kind, a.kind);
      EXPECT_EQ(b.fixed_ms, a.fixed_ms);
      EXPECT_EQ(b.low_ms, a.low_ms);
      EXPECT_EQ(b.high_ms, a.high_ms);
      EXPECT_EQ(b.median_ms, a.median_ms);
      EXPECT_EQ(b.sigma, a.sigma);
    }
    const std::vector<sim::ScenarioStep> steps = recorded.steps.All();
    std::vector<uint64_t> counts;
    for (const sim::ScenarioStep& step : steps) {
      if (step.kind == sim::ScenarioStep::Kind::kMessage) counts.push_back(step.repeat.count);
    }
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(steps[0].repeat.in_flight, 2u);
    // steps[1] is the pause, so steps[2] is the entry with the rate. With 3 sends the recording
    // ends at the first entry and that index would lie past the end.
    if (c.sent > 5) {
      EXPECT_EQ(steps[2].repeat.rate, 50);
    }
    // Recorded again, it is the same text.
    EXPECT_EQ(sim::RecordedScenarioText(recorded, c.sent), text);
  }
}

// Written as its messages are read, the text is what the whole document's dump gives:
// with messages, with none, cut before them, with the keys after them.
TEST(ScenarioRecorder, TheTextIsTheWholeDocumentsIndentedDump) {
  const std::string scenarios[] = {
      kScenario,
      "{}",
      R"({"messages":[{"wait_ms":3}],"expected_errors":[{"text":"a\nb","why":"two lines"}],
          "services":{"getLivingInfo":{"latency_ms":{"uniform":[1,2]}}}})",
  };
  for (const std::string& scenario : scenarios) {
    SCOPED_TRACE(scenario);
    const sim::Scenario parsed = sim::ParseScenario(scenario, kNow);
    // No sends, a cut inside the longer scenario, and more sends than any of the three has.
    for (size_t sent : {size_t{0}, size_t{2}, size_t{100}}) {
      const std::string text = sim::RecordedScenarioText(parsed, sent);
      // ordered_json keeps the keys in the order of the text; the plain json type would sort them,
      // and the dumps could differ for that alone.
      EXPECT_EQ(text, nlohmann::ordered_json::parse(text).dump(2) + "\n") << sent;
    }
  }
}

TEST(ScenarioRecorder, AShortenedRunKeepsTheMessagesSentAndThePausesBeforeThem) {
  const sim::Scenario original = sim::ParseScenario(kScenario, kNow);
  // A pause is listed as -1, so one list shows pauses and messages in their order.
  const auto ids = [](const sim::Scenario& s) {
    std::vector<int64_t> out;
    for (const sim::ScenarioStep& step : s.steps.All()) out.push_back(step.kind == sim::ScenarioStep::Kind::kWait ? -1 : step.id);
    return out;
  };
  EXPECT_EQ(ids(sim::ParseScenario(sim::RecordedScenarioText(original, 0), kNow)), std::vector<int64_t>{});
  // The 25 ms pause after message 34 is dropped here, as no later message was sent; with two sends
  // it is back, between 34 and 37.
  EXPECT_EQ(ids(sim::ParseScenario(sim::RecordedScenarioText(original, 1), kNow)), (std::vector<int64_t>{34}));
  EXPECT_EQ(ids(sim::ParseScenario(sim::RecordedScenarioText(original, 2), kNow)), (std::vector<int64_t>{34, -1, 37}));
}

TEST(ScenarioRecorder, AScenarioClockIsValidated) {
  // A clock of 0 is a value of its own: an empty optional does not equal 0, so this fails if the
  // key is taken as absent.
  EXPECT_EQ(sim::ParseScenario(R"({"now": 0})", kNow).clock, 0);
  EXPECT_FALSE(sim::ParseScenario("{}", kNow).clock.has_value());
  for (const char* bad : {R"({"now": -1})", R"({"now": 1000000000001})", R"({"now": "now"})", R"({"now": 1.5})"}) {
    EXPECT_THROW(sim::ParseScenario(bad, kNow), sim::ScenarioError) << bad;
  }
}

}  // namespace
