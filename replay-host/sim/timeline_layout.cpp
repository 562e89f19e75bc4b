/*
 * Does the arithmetic for drawing a timeline: it maps Unix seconds to horizontal positions,
 * chooses tick times, packs labels into rows and formats times. MakeAxis supplies the TimeAxis
 * that AxisTicks divides and whose X places each tick. Time differences go through Distance as
 * unsigned numbers, because two signed 64-bit times can lie further apart than int64_t can hold.
 */
#include "sim/timeline_layout.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace sim::layout {

namespace {

// b - a for a <= b, exactly, as an unsigned number (it may exceed the signed range).
uint64_t Distance(int64_t a, int64_t b) { return static_cast<uint64_t>(b) - static_cast<uint64_t>(a); }

// Floor division for a positive divisor.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
  int64_t seconds_of_day;
};

// Days since 1970-01-01 to a date of the proleptic Gregorian calendar (the well-known
// era arithmetic: 400-year eras of 146097 days, years starting in March).
Civil CivilFromUnix(int64_t t) {
  // Day and second of the day from the remainder: days * 86400 itself would leave the
  // 64-bit range for the earliest times.
  const int64_t rest = t % 86400;
  // Truncating division would put times before 1970 a day late, so a negative remainder takes one
  // day off: -1 becomes day -1 with second 86399, which is 1969-12-31 23:59:59.
  const int64_t days = t / 86400 - (rest < 0 ? 1 : 0);
  Civil c{};
  c.seconds_of_day = rest < 0 ? rest + 86400 : rest;
  // Counts from 0000-03-01 instead of 1970-01-01, so the leap day falls at the end of a year and
  // the month formula needs no leap case.
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;                                  // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);              // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                   // [0, 11]
  c.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
  return c;
}

}  // namespace

// Times outside the axis are pinned to its edges. Past both checks t0 < t < t1 holds, so the
// divisor is not zero.
double TimeAxis::X(int64_t t) const {
  if (t <= t0) return x0;
  if (t >= t1) return x1;
  const double fraction = static_cast<double>(Distance(t0, t)) / static_cast<double>(Distance(t0, t1));
  return x0 + fraction * (x1 - x0);
}

TimeAxis MakeAxis(int64_t lo, int64_t hi, double x0, double x1) {
  if (hi < lo) std::swap(lo, hi);
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const uint64_t span = Distance(lo, hi);
  // Two per cent on each side, at least one second: a span of 3600 s gets 72 s. A single moment
  // gets 60 s each way, so the axis still has a length.
  const uint64_t margin = span == 0 ? 60 : std::max<uint64_t>(1, span / 50);
  TimeAxis axis;
  // Widen without leaving the 64-bit range.
  axis.t0 = Distance(kMin, lo) >= margin ? static_cast<int64_t>(static_cast<uint64_t>(lo) - margin) : kMin;
  axis.t1 = Distance(hi, kMax) >= margin ? static_cast<int64_t>(static_cast<uint64_t>(hi) + margin) : kMax;
  axis.x0 = x0;
  axis.x1 = x1 > x0 ? x1 : x0 + 1;
  return axis;
}

Window NormalizeWindow(int64_t start, int64_t end) {
  Window w;
  w.lo = std::min(start, end);
  w.hi = std::max(start, end);
  w.wraps = end < start;
  w.empty = end == start;
  return w;
}

Ticks AxisTicks(const TimeAxis& axis, double min_spacing, int64_t anchor) {
  static const int64_t kSteps[] = {1,    2,     5,     10,    15,    30,     60,     120,    300,
                                   600,  900,   1800,  3600,  7200,  10800,  21600,  43200,  86400,
                                   172800, 604800, 1209600, 2592000, 7776000, 15552000, 31536000};
  const double width = axis.x1 - axis.x0;
  const double span = static_cast<double>(Distance(axis.t0, axis.t1));
  // With 1000 units for 3600 s and a min_spacing of 80, this is 288, and the search below settles
  // on a step of 300.
  const double wanted = std::max(1.0, min_spacing) * span / std::max(1.0, width);  // seconds per label
  Ticks out;
  for (int64_t s : kSteps) {
    if (static_cast<double>(s) >= wanted) {
      out.step = s;
      break;
    }
  }
  if (out.step == 0) {
    // Beyond a year: decades, centuries, ... of 365-day years.
    int64_t s = 31536000;
    while (static_cast<double>(s) < wanted && s <= std::numeric_limits<int64_t>::max() / 10) s *= 10;
    out.step = s;
  }
  const uint64_t step = static_cast<uint64_t>(out.step);
  // The first anchor + k * step at or after t0, in unsigned distances so that nothing
  // leaves the 64-bit range.
  int64_t t = 0;
  if (axis.t0 >= anchor) {
    const uint64_t d = Distance(anchor, axis.t0);
    // Rounded up to the grid: with anchor 0, step 300 and t0 at 950, k goes from 3 to 4 and the
    // first tick is 1200.
    uint64_t k = d / step;
    if (k * step < d) ++k;
    if (k > Distance(anchor, axis.t1) / step) return out;  // no tick inside the axis
    t = static_cast<int64_t>(static_cast<uint64_t>(anchor) + k * step);
  } else {
    // With the anchor after t0, rounding down finds the first tick: anchor 1000, t0 at 50 and step
    // 300 give k = 3 and a tick at 100.
    const uint64_t k = Distance(axis.t0, anchor) / step;
    t = static_cast<int64_t>(static_cast<uint64_t>(anchor) - k * step);
    if (t > axis.t1) return out;
  }
  for (;;) {
    out.ticks.push_back({t, axis.X(t)});
    // Tested before the addition, so the next tick can neither pass t1 nor overflow.
    if (Distance(t, axis.t1) < step) break;
    t = static_cast<int64_t>(static_cast<uint64_t>(t) + step);
  }
  return out;
}

// Puts each label in the first row whose last label ends at least `gap` before it. Only that last
// end is remembered, so `xs` must ascend. With two rows, gap 4 and widths of 30, labels at 0, 10
// and 20 get rows 0, 1 and -1, the last meaning no room.
std::vector<int> AssignLabelRows(const std::vector<double>& xs, const std::vector<double>& widths, double gap,
                                 int rows) {
  std::vector<int> out(xs.size(), -1);
  std::vector<double> row_end(static_cast<size_t>(std::max(0, rows)), -std::numeric_limits<double>::infinity());
  for (size_t i = 0; i < xs.size(); ++i) {
    const double width = i < widths.size() ? widths[i] : 0;
    for (size_t r = 0; r < row_end.size(); ++r) {
      if (xs[i] >= row_end[r] + gap) {
        out[i] = static_cast<int>(r);
        row_end[r] = xs[i] + width;
        break;
      }
    }
  }
  return out;
}

std::string UtcClock(int64_t t) {
  const Civil c = CivilFromUnix(t);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", static_cast<int>(c.seconds_of_day / 3600),
                static_cast<int>(c.seconds_of_day % 3600 / 60), static_cast<int>(c.seconds_of_day % 60));
  return buffer;
}

std::string UtcDate(int64_t t) {
  const Civil c = CivilFromUnix(t);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month, c.day);
  return buffer;
}

std::string UtcDateTime(int64_t t) { return UtcDate(t) + " " + UtcClock(t) + " UTC"; }

std::string TickLabel(int64_t t, int64_t step) {
  if (step >= 86400) return UtcDate(t);
  const std::string clock = UtcClock(t);
  return step < 60 ? clock : clock.substr(0, 5);
}

// Hour and minute parts that are zero are left out: 5400 s before `now` gives "now-1h30m", 3605 s
// gives "now-1h5s".
std::string RelativeLabel(int64_t t, int64_t now) {
  if (t == now) return "now";
  const char sign = t < now ? '-' : '+';
  const uint64_t d = t < now ? Distance(t, now) : Distance(now, t);
  std::string out = std::string("now") + sign;
  if (d >= 3600) out += std::to_string(d / 3600) + "h";
  if (d % 3600 >= 60) out += std::to_string(d % 3600 / 60) + "m";
  if (d % 60 != 0 || d < 60) out += std::to_string(d % 60) + "s";
  return out;
}

}  // namespace sim::layout
