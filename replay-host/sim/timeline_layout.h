// The arithmetic of the HTML report's timeline, apart from any markup so that it can be
// tested on its own: where a time lies on the axis, which windows wrap, which clock
// labels the axis gets and which labels are shown without overlapping.
//
// Times are Unix seconds as signed 64-bit numbers (the plug-in's unsigned times are
// reinterpreted, so 2^64 - 1 is -1). Nothing here overflows for any pair of such times.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::layout {

// Seconds [t0, t1] onto pixels [x0, x1]; t0 < t1 always holds for an axis made by
// MakeAxis.
struct TimeAxis {
  int64_t t0 = 0;
  int64_t t1 = 1;
  double x0 = 0;
  double x1 = 1;

  // The pixel of `t`, clamped into [x0, x1].
  double X(int64_t t) const;
  bool Contains(int64_t t) const { return t >= t0 && t <= t1; }
};

// An axis over [lo, hi] (either order) with a margin of 2% on each side; a single
// instant gets a minute on each side.
TimeAxis MakeAxis(int64_t lo, int64_t hi, double x0, double x1);

// A window as the host asked for it: from `start` to `end`. One whose end lies before
// its start "wraps" (the plug-in compares unsigned times, so it matches nothing); it is
// drawn over [lo, hi] all the same, marked as such.
struct Window {
  int64_t lo = 0;
  int64_t hi = 0;
  bool wraps = false;
  bool empty = false;  // start == end
};
Window NormalizeWindow(int64_t start, int64_t end);

// Ticks at whole steps (1 s to years) from `anchor`, at least `min_spacing` pixels apart,
// inside the axis: anchor 0 gives clock ticks of UTC time, the run's clock gives the
// relative ones ("now-3h", "now-2h").
struct Tick {
  int64_t t = 0;
  double x = 0;
};
struct Ticks {
  int64_t step = 0;  // seconds between two ticks
  std::vector<Tick> ticks;
};
Ticks AxisTicks(const TimeAxis& axis, double min_spacing, int64_t anchor = 0);

// Label thinning: label i starts at xs[i] and is widths[i] wide. Labels are placed, in
// the given order, into the first of `rows` rows where they keep `gap` pixels from the
// label before them; a label that fits no row gets -1 (shown on hover only). Labels
// never overlap within a row.
std::vector<int> AssignLabelRows(const std::vector<double>& xs, const std::vector<double>& widths, double gap,
                                 int rows);

// "14:05:48", "2026-12-23", "2026-12-23 14:05:48 UTC", for any 64-bit time (the
// proleptic Gregorian calendar, no time-zone data involved).
std::string UtcClock(int64_t t);
std::string UtcDate(int64_t t);
std::string UtcDateTime(int64_t t);
// The tick label for a step: the clock with seconds below a minute step, without them
// up to a day, the date from a day on.
std::string TickLabel(int64_t t, int64_t step);

// "now", "now-45m", "now+1h30m", "now-44m30s", "now-26h" relative to `now`.
std::string RelativeLabel(int64_t t, int64_t now);

}  // namespace sim::layout
