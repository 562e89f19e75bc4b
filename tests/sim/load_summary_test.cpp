// The load summary's parts: the fixed histogram of latencies (its buckets, percentiles
// within 1/64 above the exact ones, the exact maximum), the ledger that tells the
// plug-in's CPU from the simulator's, and the summary event.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "hostport/hostport.h"
#include "sim/load_summary.h"

namespace {

using std::chrono::microseconds;
using Histogram = sim::LatencyHistogram;

struct BucketCase {
  uint64_t us;
  uint64_t low;
  uint64_t high;
};

TEST(LatencyHistogram, BucketsAreExactBelow64AndThenAt64ADoubling) {
  const BucketCase cases[] = {
      {0, 0, 1},
      {63, 63, 64},
      {64, 64, 65},
      {127, 127, 128},
      {128, 128, 130},
      {129, 128, 130},
      {1000, 1000, 1008},
      {1001, 1000, 1008},
      {(uint64_t{1} << 45) + 5, uint64_t{1} << 45, (uint64_t{1} << 45) + (uint64_t{1} << 39)},
      // Beyond two years: the last bucket.
      {uint64_t{1} << 50, (uint64_t{127}) << 39, uint64_t{1} << 46},
  };
  for (const BucketCase& c : cases) {
    const size_t b = Histogram::BucketOf(c.us);
    EXPECT_LT(b, Histogram::kBuckets) << c.us;
    EXPECT_EQ(Histogram::BucketLow(b), c.low) << c.us;
    EXPECT_EQ(Histogram::BucketHigh(b), c.high) << c.us;
  }
  // Every bucket begins where the one before ends, and none is wider than 1/64 of its values.
  for (size_t b = 1; b < Histogram::kBuckets; ++b) {
    ASSERT_EQ(Histogram::BucketLow(b), Histogram::BucketHigh(b - 1)) << b;
    const uint64_t width = Histogram::BucketHigh(b) - Histogram::BucketLow(b);
    EXPECT_LE(width * 64, std::max<uint64_t>(64, Histogram::BucketLow(b))) << b;
  }
}

TEST(LatencyHistogram, PercentilesLieWithinABucketAboveTheExactOnes) {
  std::mt19937_64 engine(42);
  std::lognormal_distribution<double> spread(std::log(5000.0), 1.2);
  std::vector<uint64_t> values;
  Histogram h;
  for (int i = 0; i < 100000; ++i) {
    const auto us = static_cast<uint64_t>(spread(engine));
    values.push_back(us);
    h.Add(microseconds(us));
  }
  std::sort(values.begin(), values.end());
  EXPECT_EQ(h.count(), values.size());
  EXPECT_EQ(static_cast<uint64_t>(h.max().count()), values.back());
  for (double p : {0.001, 0.5, 0.9, 0.99, 0.999, 1.0}) {
    const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size())));
    const uint64_t exact = values[rank - 1];
    const auto got = static_cast<uint64_t>(h.Percentile(p).count());
    EXPECT_GE(got, exact) << p;
    EXPECT_LE(got, exact + std::max<uint64_t>(1, exact / 64)) << p;
  }
  EXPECT_EQ(static_cast<uint64_t>(h.Percentile(1.0).count()), values.back());
}

TEST(LatencyHistogram, EmptyAndSingleValues) {
  Histogram empty;
  EXPECT_EQ(empty.Percentile(0.5), microseconds(0));
  EXPECT_EQ(empty.max(), microseconds(0));
  EXPECT_TRUE(empty.Bins().empty());
  Histogram one;
  one.Add(microseconds(12345));
  for (double p : {0.5, 0.99, 1.0}) EXPECT_EQ(one.Percentile(p), microseconds(12345)) << p;  // never above the max
  one.Add(microseconds(-5));  // a clock that stepped back counts as 0
  EXPECT_EQ(one.Percentile(0.5), microseconds(0));
}

TEST(LatencyHistogram, BinsCountEveryValueInOrder) {
  Histogram h;
  for (uint64_t us : {0u, 1u, 3u, 63u, 64u, 80u, 95u, 1000u, 1000u, 250000u}) h.Add(microseconds(us));
  const std::vector<Histogram::Bin> bins = h.Bins();
  uint64_t total = 0;
  for (size_t i = 0; i < bins.size(); ++i) {
    total += bins[i].count;
    EXPECT_LT(bins[i].from_us, bins[i].to_us);
    if (i > 0) {
      EXPECT_LE(bins[i - 1].to_us, bins[i].from_us);
    }
  }
  EXPECT_EQ(total, 10u);
  // Quarters of a doubling above 64 µs: 64 to 80 holds 64, 80 to 96 holds 80 and 95.
  const auto bin_of = [&](uint64_t from) {
    for (const Histogram::Bin& b : bins) {
      if (b.from_us == from) return b;
    }
    return Histogram::Bin{};
  };
  EXPECT_EQ(bin_of(64).to_us, 80u);
  EXPECT_EQ(bin_of(64).count, 1u);
  EXPECT_EQ(bin_of(80).to_us, 96u);
  EXPECT_EQ(bin_of(80).count, 2u);
  EXPECT_EQ(bin_of(32).count, 1u);  // 63, in the doubling 32 to 64
}

// CPU spent on this thread, measured by its own clock (not the wall clock), so a loaded
// machine changes nothing.
void Burn(std::chrono::milliseconds cpu) {
  const auto until = hostport::ThreadCpuTime() + cpu;
  volatile uint64_t x = 0;
  while (hostport::ThreadCpuTime() < until) x = x + 1;
}

TEST(CpuLedger, ThePlugInsCallsCountAndTheHostsWorkInsideThemDoesNot) {
  sim::CpuLedger ledger;
  ledger.Start();
  Burn(std::chrono::milliseconds(200));  // the Runner's own work
  {
    sim::CpuLedger::PluginCall call(&ledger);
    Burn(std::chrono::milliseconds(300));
    {
      sim::CpuLedger::HostWork host(&ledger);
      Burn(std::chrono::milliseconds(200));
      sim::CpuLedger::HostWork nested(&ledger);  // counted once, by the outer one
      Burn(std::chrono::milliseconds(100));
    }
  }
  ledger.Stop();
  const double plugin_ms = std::chrono::duration<double, std::milli>(ledger.PluginCpu()).count();
  const double process_ms = std::chrono::duration<double, std::milli>(ledger.ProcessCpu()).count();
  // Windows counts CPU time in ticks of about 16 ms.
  EXPECT_NEAR(plugin_ms, 300, 40);
  EXPECT_GE(process_ms, 780);
  // Nothing is counted once stopped.
  const std::chrono::nanoseconds stopped = ledger.PluginCpu();
  {
    sim::CpuLedger::PluginCall late(&ledger);
    Burn(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(ledger.PluginCpu(), stopped);
}

TEST(SummaryEvent, CarriesEveryFigureAndLatenciesOnlyWhereAnswered) {
  sim::LoadFigures f;
  sim::KindLoad living;
  living.id = 37;
  living.sent = 4;
  living.answered = 3;
  for (int us : {1000, 2000, 4000}) living.latency.Add(microseconds(us));
  sim::KindLoad push;
  push.id = 15047;
  push.sent = 2;
  sim::KindLoad lost;
  lost.id = 34;
  lost.sent = 1;
  f.kinds = {push, living, lost};
  f.messages = 7;
  f.answers = 3;
  f.without_answer = 2;
  f.backend_requests = 5;
  f.elapsed = std::chrono::milliseconds(1500);
  f.plugin_cpu = std::chrono::milliseconds(10);
  f.process_cpu = std::chrono::milliseconds(30);
  f.request_messages = 5;
  f.peak_memory_bytes = 123456789;
  const nlohmann::ordered_json e = sim::SummaryEvent(f);
  EXPECT_EQ(e.dump(),
            R"({"event":"summary","elapsed_ms":1500.0,"messages":7,"answers":3,"answers_per_s":2.0,)"
            R"("without_answer":2,"backend_requests":5,"kinds":[{"message":15047,"name":"barrage soaring","sent":2},)"
            R"({"message":37,"name":"living info","sent":4,"answered":3,"without_answer":1,)"
            // p50: the top of the bucket of 2 ms (2.000 to 2.016 ms); p90 and p99 the max.
            R"("latency_ms":{"p50":2.015,"p90":4.0,"p99":4.0,"max":4.0},)"
            R"("histogram":[[0.896,1.024,1],[1.792,2.048,1],[3.584,4.096,1]]},)"
            R"({"message":34,"name":"real-time playback","sent":1,"answered":0,"without_answer":1}],)"
            R"("plugin_cpu_ms":10.0,"plugin_cpu_us_per_request":2000.0,"process_cpu_ms":30.0,)"
            R"("peak_memory_bytes":123456789})");
}

}  // namespace
