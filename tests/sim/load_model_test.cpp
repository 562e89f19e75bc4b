// The load a scenario asks for: the seeded latency draws, the functions each message
// calls, and the time limit a run gets when none is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "sim/load_model.h"
#include "sim/scenario.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr int64_t kNow = 1700000000;

sim::LatencyModel Model(const char* json) {
  return sim::ParseLatencyModel(nlohmann::json::parse(json), "/latency_ms");
}

std::vector<int64_t> Draws(uint64_t seed, const sim::LatencyModel& model, size_t n) {
  sim::LatencyDraws draws(seed);
  std::vector<int64_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(draws.Draw(model).count());
  return out;
}

TEST(LatencyDraws, FixedLatenciesAreExactAndDrawNothing) {
  sim::LatencyDraws draws(1);
  EXPECT_EQ(draws.Draw(Model("20")), microseconds(20000));
  EXPECT_EQ(draws.Draw(Model(R"({"fixed":0.25})")), microseconds(250));
  EXPECT_EQ(draws.Draw(Model("4294967295")), microseconds(4294967295000));
  // The draws after fixed ones are those of a generator that drew nothing yet.
  const sim::LatencyModel uniform = Model(R"({"uniform":[0,1000]})");
  EXPECT_EQ(draws.Draw(uniform).count(), Draws(1, uniform, 1)[0]);
}

TEST(LatencyDraws, TheSeedGivesTheSameDrawsAndAnotherSeedOthers) {
  const sim::LatencyModel lognormal = Model(R"({"lognormal":{"median":20,"sigma":0.5}})");
  EXPECT_EQ(Draws(7, lognormal, 50), Draws(7, lognormal, 50));
  EXPECT_NE(Draws(7, lognormal, 50), Draws(8, lognormal, 50));
}

TEST(LatencyDraws, UniformStaysWithinItsBoundsAndFillsThem) {
  const std::vector<int64_t> d = Draws(3, Model(R"({"uniform":[5,15]})"), 20000);
  const auto [lo, hi] = std::minmax_element(d.begin(), d.end());
  EXPECT_GE(*lo, 5000);
  EXPECT_LE(*hi, 15000);
  EXPECT_LT(*lo, 5100);
  EXPECT_GT(*hi, 14900);
  double mean = 0;
  for (int64_t v : d) mean += static_cast<double>(v) / static_cast<double>(d.size());
  EXPECT_NEAR(mean, 10000, 100);
  // A range of one point is that point.
  EXPECT_EQ(Draws(3, Model(R"({"uniform":[7,7]})"), 3), (std::vector<int64_t>{7000, 7000, 7000}));
}

TEST(LatencyDraws, LogNormalHasItsMedianAndItsSpread) {
  std::vector<int64_t> d = Draws(11, Model(R"({"lognormal":{"median":20,"sigma":0.5}})"), 40001);
  std::sort(d.begin(), d.end());
  EXPECT_NEAR(static_cast<double>(d[20000]), 20000, 500);
  // ln of the draws: deviation sigma, so the 84th percentile lies e^0.5 above the median.
  EXPECT_NEAR(static_cast<double>(d[static_cast<size_t>(0.8413 * 40000)]) / 20000.0, std::exp(0.5), 0.04);
  // Sigma 0 is the median itself.
  EXPECT_EQ(Draws(1, Model(R"({"lognormal":{"median":12.5,"sigma":0}})"), 2), (std::vector<int64_t>{12500, 12500}));
  // A draw past the range is cut to its top.
  const std::vector<int64_t> wide = Draws(5, Model(R"({"lognormal":{"median":4000000000,"sigma":20}})"), 200);
  EXPECT_EQ(*std::max_element(wide.begin(), wide.end()), 4294967295000);
  EXPECT_GE(*std::min_element(wide.begin(), wide.end()), 0);
}

TEST(LoadModel, EachMessageCallsItsFunctions) {
  using V = std::vector<std::string>;
  const auto called = [](int64_t id) {
    V out;
    for (const char* f : sim::FunctionsCalledBy(id)) out.emplace_back(f);
    return out;
  };
  EXPECT_EQ(called(34), V{"getAnchorTransRecordHls"});
  EXPECT_EQ(called(35), V{"getLiveBarrageThermodynamic"});
  EXPECT_EQ(called(36), V{"getHighlightReplay"});
  EXPECT_EQ(called(37), V{"getLivingInfo"});
  EXPECT_EQ(called(38), (V{"getLivingInfo", "getAnchorTransRecordHls", "getLiveBarrageThermodynamic", "getHighlightReplay"}));
  EXPECT_EQ(called(39), (V{"getAnchorTransRecordHls", "getLiveBarrageThermodynamic", "getHighlightReplay"}));
  EXPECT_EQ(called(15047), V{});
  EXPECT_EQ(called(99), V{});
}

struct TimeoutCase {
  const char* scenario;
  int64_t expected_ms;
};

// 10 s, pauses, rated spacing, 1 ms a message, twice the mean latency of all requests
// spread over the pool's 16 workers (or an entry's in_flight), four times the longest.
TEST(LoadModel, TheDefaultTimeLimitFollowsTheScenario) {
  const TimeoutCase cases[] = {
      {"{}", 10000 + 4 * 10},
      {R"({"messages":[{"wait_ms":2500},{"id":15047,"barrage_soaring":[]}]})", 10000 + 2500 + 1 + 40},
      // A million messages 37 answered at once: a millisecond each.
      {R"({"services":{"getLivingInfo":{"latency_ms":0}},"messages":[{"id":37,"repeat":{"count":1000000}}]})",
       10000 + 1000000 + 40},
      // 100 messages ten a second: 9.9 s of spacing; each waits 10 ms, 16 at a time.
      {R"({"messages":[{"id":37,"repeat":{"count":100,"rate":10}}]})", 10000 + 9900 + 100 + 125 + 40},
      // One at a time, 200 ms each.
      {R"({"services":{"getLivingInfo":{"latency_ms":200}},"messages":[{"id":37,"repeat":{"count":50,"in_flight":1}}]})",
       10000 + 50 + 20000 + 800},
      // Message 38 calls all four, one after the other; the log-normal counts by its mean.
      {R"({"services":{"getLivingInfo":{"latency_ms":{"lognormal":{"median":100,"sigma":1}}}},"messages":[{"id":38}]})",
       static_cast<int64_t>(std::ceil(10000 + 1 + 2 * (100 * std::exp(0.5) + 30) / 16 + 4 * 100 * std::exp(3.0)))},
      // Never beyond a day, the largest --timeout-ms.
      {R"({"messages":[{"wait_ms":4294967295}]})", 86400000},
  };
  for (const TimeoutCase& c : cases) {
    const sim::Scenario s = sim::ParseScenario(c.scenario, kNow);
    EXPECT_EQ(sim::DefaultTimeout(s, 16), milliseconds(c.expected_ms)) << c.scenario;
  }
}

}  // namespace
