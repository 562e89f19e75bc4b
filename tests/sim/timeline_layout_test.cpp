// The report's layout arithmetic, without a browser: time to x, windows that wrap or have
// no length, clock ticks and label thinning, UTC dates and relative labels for any time.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "sim/timeline_layout.h"

namespace {

using namespace sim::layout;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(TimelineLayout, TimeToXIsLinearClampedAndNeverOverflows) {
  const TimeAxis axis{1000, 2000, 100, 1100};
  EXPECT_DOUBLE_EQ(axis.X(1000), 100);
  EXPECT_DOUBLE_EQ(axis.X(1500), 600);
  EXPECT_DOUBLE_EQ(axis.X(2000), 1100);
  EXPECT_DOUBLE_EQ(axis.X(999), 100);   // before the axis: its left edge
  EXPECT_DOUBLE_EQ(axis.X(kMax), 1100);  // after it: the right edge
  EXPECT_DOUBLE_EQ(axis.X(kMin), 100);

  // Times far apart: the whole 64-bit range (a wrapped 2^64 - 1 is -1) on one axis.
  const TimeAxis wide = MakeAxis(kMin, kMax, 0, 1000);
  EXPECT_EQ(wide.t0, kMin);
  EXPECT_EQ(wide.t1, kMax);
  EXPECT_NEAR(wide.X(0), 500, 1e-6);
  EXPECT_NEAR(wide.X(-1), 500, 1e-6);
  const TimeAxis apart = MakeAxis(0, 1700000000, 0, 1000);
  EXPECT_LT(apart.t0, 0);
  EXPECT_GT(apart.t1, 1700000000);
  EXPECT_LT(apart.X(0), apart.X(1700000000));
  EXPECT_GT(apart.X(0), 0);
  EXPECT_LT(apart.X(1700000000), 1000);
}

TEST(TimelineLayout, AxisOfOneInstantOrReversedBounds) {
  const TimeAxis point = MakeAxis(5000, 5000, 0, 100);  // a window of zero length
  EXPECT_EQ(point.t0, 4940);
  EXPECT_EQ(point.t1, 5060);
  EXPECT_DOUBLE_EQ(point.X(5000), 50);
  const TimeAxis reversed = MakeAxis(2000, 1000, 0, 100);  // end before start
  EXPECT_LT(reversed.t0, 1000);
  EXPECT_GT(reversed.t1, 2000);
  const TimeAxis degenerate = MakeAxis(0, 10, 50, 50);  // no width: still increasing
  EXPECT_GT(degenerate.x1, degenerate.x0);
}

TEST(TimelineLayout, WindowsThatWrapOrHaveNoLength) {
  struct Case {
    int64_t start, end, lo, hi;
    bool wraps, empty;
  };
  const Case cases[] = {
      {1000, 2000, 1000, 2000, false, false},
      {2000, 1000, 1000, 2000, true, false},  // end before start
      {1500, 1500, 1500, 1500, false, true},  // zero length
      {-1, 5, -1, 5, false, false},           // 2^64 - 1 reinterpreted
      {kMax, kMin, kMin, kMax, true, false},
  };
  for (const Case& c : cases) {
    const Window w = NormalizeWindow(c.start, c.end);
    EXPECT_EQ(w.lo, c.lo) << c.start << " " << c.end;
    EXPECT_EQ(w.hi, c.hi);
    EXPECT_EQ(w.wraps, c.wraps);
    EXPECT_EQ(w.empty, c.empty);
  }
}

TEST(TimelineLayout, TicksAreWholeStepsAtLeastTheSpacingApart) {
  struct Case {
    int64_t lo, hi;
    double width, spacing;
    int64_t step;
  };
  const Case cases[] = {
      {1700000000, 1700007200, 1000, 96, 900},         // two hours: quarter hours
      {1700000000, 1700000030, 1000, 96, 5},           // one bucket of 30 s
      {1700000000, 1700000000, 1000, 96, 15},          // one instant (two minutes shown)
      {0, 1700000000, 1000, 96, 315360000},            // far apart: decades
      {kMin, kMax, 1000, 96, 3153600000000000000},     // the whole range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lo) + " to " + std::to_string(c.hi));
    const TimeAxis axis = MakeAxis(c.lo, c.hi, 0, c.width);
    const Ticks ticks = AxisTicks(axis, c.spacing);
    EXPECT_EQ(ticks.step, c.step);
    ASSERT_FALSE(ticks.ticks.empty());
    EXPECT_LE(ticks.ticks.size(), static_cast<size_t>(c.width / c.spacing) + 2);
    for (size_t i = 0; i < ticks.ticks.size(); ++i) {
      EXPECT_TRUE(axis.Contains(ticks.ticks[i].t));
      EXPECT_EQ(ticks.ticks[i].t % ticks.step, 0);
      if (i > 0) {
        EXPECT_GE(ticks.ticks[i].x - ticks.ticks[i - 1].x, c.spacing - 1e-6);
      }
    }
  }
}

TEST(TimelineLayout, RelativeTicksStepBackFromTheRunsClock) {
  const int64_t now = 1700000017;  // not on a whole minute
  const TimeAxis axis = MakeAxis(now - 7200, now, 0, 1000);
  const Ticks ticks = AxisTicks(axis, 96, now);
  EXPECT_EQ(ticks.step, 900);
  ASSERT_FALSE(ticks.ticks.empty());
  EXPECT_EQ(ticks.ticks.back().t, now);
  for (const Tick& t : ticks.ticks) EXPECT_EQ((now - t.t) % 900, 0);
  EXPECT_EQ(RelativeLabel(ticks.ticks[ticks.ticks.size() - 2].t, now), "now-15m");
  // An anchor far outside the axis, on either side, still gives ticks inside it.
  for (int64_t anchor : {kMin, kMax, int64_t{0}}) {
    const Ticks far = AxisTicks(axis, 96, anchor);
    ASSERT_FALSE(far.ticks.empty()) << anchor;
    for (const Tick& t : far.ticks) EXPECT_TRUE(axis.Contains(t.t)) << anchor;
  }
}

TEST(TimelineLayout, LabelThinningNeverOverlapsWithinARow) {
  // A thousand labels on a thousand pixels: only what fits is shown, none overlapping.
  std::vector<double> xs;
  std::vector<double> widths;
  for (int i = 0; i < 1000; ++i) {
    xs.push_back(i);
    widths.push_back(60);
  }
  const std::vector<int> rows = AssignLabelRows(xs, widths, 6, 2);
  std::vector<double> end(2, -1e9);
  size_t shown = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] < 0) continue;
    ++shown;
    EXPECT_GE(xs[i], end[static_cast<size_t>(rows[i])] + 6) << i;
    end[static_cast<size_t>(rows[i])] = xs[i] + widths[i];
  }
  EXPECT_GT(shown, 20u);
  EXPECT_LE(shown, 2u * 1000 / 66 + 2);

  // One label, labels at the same x, and no rows at all.
  EXPECT_EQ(AssignLabelRows({5}, {40}, 6, 1), std::vector<int>{0});
  EXPECT_EQ(AssignLabelRows({5, 5, 5}, {40, 40, 40}, 6, 2), (std::vector<int>{0, 1, -1}));
  EXPECT_EQ(AssignLabelRows({5, 100}, {40, 40}, 6, 0), (std::vector<int>{-1, -1}));
  EXPECT_TRUE(AssignLabelRows({}, {}, 6, 3).empty());
}

TEST(TimelineLayout, UtcDatesForAnyTime) {
  EXPECT_EQ(UtcDateTime(0), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(UtcDateTime(1700000000), "2023-11-14 22:13:20 UTC");
  EXPECT_EQ(UtcDateTime(951782400), "2000-02-29 00:00:00 UTC");  // a leap day
  EXPECT_EQ(UtcDateTime(-1), "1969-12-31 23:59:59 UTC");
  EXPECT_EQ(UtcClock(-86401), "23:59:59");
  EXPECT_FALSE(UtcDate(kMax).empty());  // far away: no overflow, some date
  EXPECT_FALSE(UtcDate(kMin).empty());
  EXPECT_EQ(TickLabel(1700000000, 15), "22:13:20");
  EXPECT_EQ(TickLabel(1700000000, 900), "22:13");
  EXPECT_EQ(TickLabel(1700000000, 86400), "2023-11-14");
}

TEST(TimelineLayout, RelativeLabels) {
  EXPECT_EQ(RelativeLabel(1000, 1000), "now");
  EXPECT_EQ(RelativeLabel(1000 - 45 * 60, 1000), "now-45m");
  EXPECT_EQ(RelativeLabel(1000 - 2670, 1000), "now-44m30s");
  EXPECT_EQ(RelativeLabel(1000 + 5400, 1000), "now+1h30m");
  EXPECT_EQ(RelativeLabel(1000 - 7, 1000), "now-7s");
  EXPECT_EQ(RelativeLabel(kMin, kMax).rfind("now-", 0), 0u);  // the full distance, no overflow
}

}  // namespace
