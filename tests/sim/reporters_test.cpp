// The text report's pieces at the ends of their ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "sim/reporters.h"

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(TextReport, SparklineOfCountsAtTheEndsOfTheRange) {
  EXPECT_EQ(sim::Sparkline({kMax, 0}, 2), "\u2588\u2581");
  EXPECT_EQ(sim::Sparkline({kMax, kMax / 2, -5}, 3), "\u2588\u2584\u2581");
  EXPECT_EQ(sim::Sparkline({0, 0}, 2), "\u2581\u2581");
}

}  // namespace
