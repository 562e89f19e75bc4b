// A run written as a scenario: read back, it is the same scenario, resolved, with every
// reply as its bytes.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "sim/scenario.h"
#include "sim/scenario_error.h"
#include "sim/scenario_recorder.h"

namespace {

constexpr int64_t kNow = 1700000000;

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
  for (const auto& [function, script] : original.services) {
    SCOPED_TRACE(function);
    const sim::ServiceScript& again = recorded.services.at(function);
    EXPECT_EQ(again.latency_ms, script.latency_ms);
    EXPECT_EQ(again.reply, script.reply);  // the encoded reply's bytes, return code inside
    EXPECT_EQ(again.kind == sim::ServiceScript::Kind::kTransportError,
              script.kind == sim::ServiceScript::Kind::kTransportError);
    EXPECT_EQ(again.error_type, script.error_type);
    EXPECT_EQ(again.error_code, script.error_code);
  }
  ASSERT_EQ(recorded.steps.size(), original.steps.size());
  for (size_t i = 0; i < original.steps.size(); ++i) {
    SCOPED_TRACE(i);
    const sim::ScenarioStep& a = original.steps[i];
    const sim::ScenarioStep& b = recorded.steps[i];
    EXPECT_EQ(b.kind, a.kind);
    EXPECT_EQ(b.wait_ms, a.wait_ms);
    EXPECT_EQ(b.id, a.id);
    EXPECT_EQ(b.data, a.data);
    EXPECT_EQ(b.null_data, a.null_data);
    EXPECT_EQ(b.is_text, a.is_text);
    EXPECT_EQ(b.shown, a.shown);
    EXPECT_EQ(b.with_callback, a.with_callback);
  }
  EXPECT_NE(text.find("\"reply_hex\": \"00000004\""), std::string::npos) << text;
}

TEST(ScenarioRecorder, AShortenedRunKeepsTheMessagesSentAndThePausesBeforeThem) {
  const sim::Scenario original = sim::ParseScenario(kScenario, kNow);
  const auto ids = [](const sim::Scenario& s) {
    std::vector<int64_t> out;
    for (const sim::ScenarioStep& step : s.steps) out.push_back(step.kind == sim::ScenarioStep::Kind::kWait ? -1 : step.id);
    return out;
  };
  EXPECT_EQ(ids(sim::ParseScenario(sim::RecordedScenarioText(original, 0), kNow)), std::vector<int64_t>{});
  EXPECT_EQ(ids(sim::ParseScenario(sim::RecordedScenarioText(original, 1), kNow)), (std::vector<int64_t>{34}));
  EXPECT_EQ(ids(sim::ParseScenario(sim::RecordedScenarioText(original, 2), kNow)), (std::vector<int64_t>{34, -1, 37}));
}

TEST(ScenarioRecorder, AScenarioClockIsValidated) {
  EXPECT_EQ(sim::ParseScenario(R"({"now": 0})", kNow).clock, 0);
  EXPECT_FALSE(sim::ParseScenario("{}", kNow).clock.has_value());
  for (const char* bad : {R"({"now": -1})", R"({"now": 1000000000001})", R"({"now": "now"})", R"({"now": 1.5})"}) {
    EXPECT_THROW(sim::ParseScenario(bad, kNow), sim::ScenarioError) << bad;
  }
}

}  // namespace
