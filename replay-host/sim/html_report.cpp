/*
 * Gathers the events of a run into one Run and, at the end, writes it as a single HTML page with
 * an SVG timeline, a load summary, the messages and the log. Emit and EmitWithText fold events
 * into the shared Run under a mutex; nothing reaches the stream until Finish calls WritePage.
 * WritePage first lets report::Conclude complete the Run, then builds the sections from it as
 * strings. The timeline's lanes share one time axis and one Svg, whose y each lane moves down by
 * its own height. Strings from the events go through HtmlEscape, by way of E or Hover, on their
 * way into the markup.
 */
#include "sim/html_report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "catalogue.h"
#include "sim/report_model.h"
#include "sim/timeline_layout.h"

namespace sim {

namespace {

using nlohmann::json;
using layout::TimeAxis;
using replay::catalogue::IsRequest;
using report::Answer;
using report::Failed;
using report::LogLine;
using report::Message;
using report::Part;
using report::Request;
using report::Run;
using report::Status;

// Times further than this from the run's clock are drawn at the edge of the axis
// instead of stretching it (a default record's 0, a wrapped 2^64 - 1).
constexpr int64_t kAxisReach = 400LL * 86400;
// Buckets up to this many get a hover text each; longer curves get one per strip.
constexpr size_t kBarTitles = 720;
constexpr size_t kHoverStrips = 240;
// Lengths are in units of the SVG's viewBox, which the page scales to its own width. Lane names
// stand in the 170 units left of kPlotX0; times share the 1010 units from there to kPlotX1, and
// the 20 beyond leave a margin.
constexpr double kWidth = 1200;
constexpr double kPlotX0 = 170;
constexpr double kPlotX1 = 1180;

// Prints coordinates with one decimal at most. A trailing ".0" is dropped, so 12.04 gives "12" and
// 12.06 gives "12.1"; a small negative such as -0.04 prints as "-0.0", is cut to "-0" and ends as
// "0".
std::string Num(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", v);
  std::string s = buffer;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s == "-0" ? "0" : s;
}

// The unsigned test comes first because nlohmann's is_number_integer also holds for unsigned
// values. A value past the signed range wraps, so 2^64 - 1 reads as -1; fractions and anything
// that is no number read as 0.
int64_t AsInt(const json& v) {
  if (v.is_number_unsigned()) return static_cast<int64_t>(v.get<uint64_t>());
  if (v.is_number_integer()) return v.get<int64_t>();
  return 0;
}
double AsNumber(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }
// A template because callers pass two JSON types: LoadCard an Event, LatencyHistogram a plain
// json. A missing key, an argument that is no object or a value that is no integer reads as 0, so
// the tables need no checks of their own.
template <class J>
int64_t IntAt(const J& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return 0;
  const auto& v = object[key];
  if (v.is_number_unsigned()) return static_cast<int64_t>(v.template get<uint64_t>());
  if (v.is_number_integer()) return v.template get<int64_t>();
  return 0;
}
template <class J>
std::string StrAt(const J& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return {};
  return object[key].template get<std::string>();
}

std::string E(const std::string& text) { return HtmlEscape(text); }

// "1 moment", "2 moments": a count with its noun in the right number.
template <class N>
const char* Noun(N n, const char* one, const char* many) {
  return n == 1 ? one : many;
}
template <class N>
std::string Counted(N n, const char* one, const char* many) {
  return std::to_string(n) + " " + Noun(n, one, many);
}

// The plug-in's file name, its whole path as the hover text: the page shows no folder
// of the machine that made it.
std::string PluginName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return "<span class=\"plugin\" title=\"" + E(path) + "\">" + E(name) + "</span>";
}


// --- the timeline ------------------------------------------------------------------------

// The axis: every time of the run near its clock.
TimeAxis ChooseAxis(const Run& run) {
  // Both ends start at the run's clock, so the clock lies within the span however few times
  // follow.
  int64_t lo = run.now;
  int64_t hi = run.now;
  const auto near = [&](int64_t t) {
    // The distance is taken in unsigned arithmetic because a signed difference could overflow:
    // with t at the lowest int64_t and a positive clock, t - now does not fit. The reach is
    // 34560000 s, so a time of 0 is passed over for any present-day clock.
    const uint64_t d = t < run.now ? static_cast<uint64_t>(run.now) - static_cast<uint64_t>(t)
                                   : static_cast<uint64_t>(t) - static_cast<uint64_t>(run.now);
    if (d > static_cast<uint64_t>(kAxisReach)) return;
    lo = std::min(lo, t);
    hi = std::max(hi, t);
  };
  for (const Message& m : run.messages) {
    if (m.window.start) near(*m.window.start);
    if (m.window.end) near(*m.window.end);
  }
  for (const auto& p : run.heat) {
    // front() and back() need at least one bucket. The first start and the last end stand for the
    // whole curve, which takes the buckets to be in time order.
    if (!p.value.buckets.empty()) {
      near(p.value.buckets.front().from);
      near(p.value.buckets.back().to);
    }
  }
  for (const auto& p : run.highlights) {
    for (int64_t t : p.value.service_times) near(t);
    for (int64_t t : p.value.soaring_times) near(t);
  }
  for (const auto& p : run.playback) {
    near(p.value.start_time);
    near(p.value.end_time);
  }
  for (const auto& p : run.living) {
    if (p.value.is_living) near(p.value.start_time);
  }
  // An axis of zero length could not place anything, so a run with no time but its clock gets the
  // hour before it.
  if (lo == hi) lo = hi - 3600;
  return layout::MakeAxis(lo, hi, kPlotX0, kPlotX1);
}

std::string Hover(const std::string& text) { return "<title>" + E(text) + "</title>"; }

// The picture under construction. Each lane is appended to body at y, and y then moves down by the
// lane's height, so the order of the drawing calls is the order on the page.
struct Svg {
  std::string body;
  double y = 0;  // top of the next lane
};

// The y of SVG text is its baseline. With no detail the name sits 4 below the lane's middle, which
// roughly centres it; with one it moves to 2 above, and the detail goes 12 below. A lane at y 44
// of height 34 has them at 59 and 73, and its separator at 78.
void LaneName(Svg& svg, double y, double height, const std::string& name, const std::string& detail) {
  svg.body += "<text class=\"lane\" x=\"8\" y=\"" + Num(y + height / 2 - (detail.empty() ? -4 : 2)) + "\">" +
              E(name) + "</text>";
  if (!detail.empty()) {
    svg.body += "<text class=\"lane-sub\" x=\"8\" y=\"" + Num(y + height / 2 + 12) + "\">" + E(detail) + "</text>";
  }
  svg.body += "<line class=\"sep\" x1=\"0\" x2=\"" + Num(kWidth) + "\" y1=\"" + Num(y + height) + "\" y2=\"" +
              Num(y + height) + "\"/>";
}

// A mark for a time beyond the axis: an arrow at the edge.
std::string OffAxis(const TimeAxis& axis, int64_t t, double y) {
  if (axis.Contains(t)) return {};
  const bool left = t < axis.t0;
  const double x = left ? axis.x0 : axis.x1;
  return "<path class=\"off-axis\" d=\"M" + Num(x) + " " + Num(y) + (left ? " l7 -5 v10z" : " l-7 -5 v10z") +
         "\"><title>" + E(layout::UtcDateTime(t)) + " lies off the axis</title></path>";
}

void DrawRecorded(Svg& svg, const Run& run, const TimeAxis& axis) {
  if (run.playback.empty()) return;
  const double row = 18;
  // Bars of height 12 go in rows of 18. One recording would need 28, too little for the lane's
  // name and detail, so 34 is the least; two need 46.
  const double height = std::max(34.0, 10 + row * static_cast<double>(run.playback.size()));
  LaneName(svg, svg.y, height, "Recorded span", "start_time to end_time");
  double y = svg.y + 8;
  for (const auto& p : run.playback) {
    const layout::Window w = layout::NormalizeWindow(p.value.start_time, p.value.end_time);
    const double x0 = axis.X(w.lo);
    const double x1 = std::max(axis.X(w.hi), x0 + 2);
    const std::string hover = p.source + ": recorded " + layout::UtcDateTime(w.lo) + " to " +
                              layout::UtcDateTime(w.hi) + (w.wraps ? " (end before start)" : "") + "\n" +
                              p.value.replay_url + "\n" + std::to_string(p.value.width) + "x" +
                              std::to_string(p.value.height);
    svg.body += "<rect class=\"recorded" + std::string(w.wraps ? " wraps" : "") + "\" x=\"" + Num(x0) + "\" y=\"" +
                Num(y) + "\" width=\"" + Num(x1 - x0) + "\" height=\"12\">" + Hover(hover) + "</rect>";
    svg.body += "<text class=\"small\" x=\"" + Num(x0 + 4) + "\" y=\"" + Num(y + 10) + "\">" + E(p.source) + "</text>";
    svg.body += OffAxis(axis, w.lo, y + 6) + OffAxis(axis, w.hi, y + 6);
    y += row;
  }
  svg.y += height;
}

void DrawHeat(Svg& svg, const Part<HeatPart>& part, const TimeAxis& axis) {
  const double height = 96;
  const double top = svg.y + 18;
  const double bottom = svg.y + height - 8;
  const std::vector<HeatBucket>& list = part.value.buckets;
  const int64_t interval = part.value.interval;
  LaneName(svg, svg.y, height, "Heat · " + part.source,
           Counted(list.size(), "bucket", "buckets") + " of " + std::to_string(interval) + " s");
  // Starting at 1 keeps the bar heights below from being divided by zero when the list holds only
  // zero counts.
  int64_t top_count = 1;
  for (const HeatBucket& item : list) top_count = std::max(top_count, item.count);
  const bool has_peak = part.value.has_peak;
  const int64_t peak = part.value.peak_index;
  svg.body += "<g class=\"heat\" data-source=\"" + E(part.source) + "\" data-buckets=\"" +
              std::to_string(list.size()) + "\"" +
              (has_peak ? " data-peak-index=\"" + std::to_string(peak) + "\"" : std::string()) + ">";
  std::vector<double> centres;
  centres.reserve(list.size());
  const bool titles = list.size() <= kBarTitles;
  for (size_t i = 0; i < list.size(); ++i) {
    const HeatBucket& item = list[i];
    // A bucket whose end lies before its start is drawn the right way round, since SVG draws no
    // rect of negative width. Heights scale to the largest count: with a top of 10, a count of 5
    // fills 35 of the 70 units, and a negative count is drawn as 0.
    const double x0 = axis.X(std::min(item.from, item.to));
    const double x1 = std::max(axis.X(std::max(item.from, item.to)), x0 + 0.3);
    const double h = std::max(0.0, static_cast<double>(std::max<int64_t>(0, item.count)) /
                                       static_cast<double>(top_count) * (bottom - top));
    const std::string x = Num(x0);
    const std::string w = Num(std::max(0.1, x1 - x0 - (x1 - x0 > 2 ? 0.4 : 0)));
    // centres has one entry per bucket, in the same order, so the peak marker can find its bar by
    // index.
    centres.push_back(x0 + (x1 - x0) / 2);
    svg.body += "<rect class=\"bar" + std::string(has_peak && static_cast<int64_t>(i) == peak ? " top" : "") +
                "\" x=\"" + x + "\" y=\"" + Num(bottom - h) + "\" width=\"" + w + "\" height=\"" + Num(h) + "\"";
    if (titles) {
      svg.body += ">" + Hover("bucket " + std::to_string(i) + ": " + layout::UtcClock(item.from) + " to " +
                              layout::UtcClock(item.to) + ", " + Counted(item.count, "comment", "comments")) +
                  "</rect>";
    } else {
      svg.body += "/>";
    }
  }
  if (!titles && !list.empty()) {
    // Too many buckets for a hover text each: strips of neighbouring buckets, each
    // telling its span and largest count.
    const size_t per = (list.size() + kHoverStrips - 1) / kHoverStrips;
    // per is the bucket count divided by kHoverStrips, rounded up: 1000 buckets give (1000 + 239)
    // / 240 = 5 to a strip and so 200 strips. j is the last bucket inside the strip, and min keeps
    // it within the list when the last strip is short.
    for (size_t i = 0; i < list.size(); i += per) {
      const size_t j = std::min(list.size(), i + per) - 1;
      int64_t most = 0;
      for (size_t k = i; k <= j; ++k) most = std::max(most, list[k].count);
      const double x0 = axis.X(list[i].from);
      const double x1 = std::max(axis.X(list[j].to), x0 + 0.5);
      svg.body += "<rect class=\"strip\" x=\"" + Num(x0) + "\" y=\"" + Num(top) + "\" width=\"" + Num(x1 - x0) +
                  "\" height=\"" + Num(bottom - top) + "\">" +
                  Hover("buckets " + std::to_string(i) + " to " + std::to_string(j) + ": " +
                        layout::UtcClock(list[i].from) + " to " + layout::UtcClock(list[j].to) + ", up to " +
                        Counted(most, "comment", "comments")) +
                  "</rect>";
    }
  }
  // The index comes with the data, so it is checked against the list before it picks from centres;
  // a negative or too large one ends in the same branch as a curve without a peak.
  if (has_peak && peak >= 0 && static_cast<size_t>(peak) < list.size()) {
    const double cx = centres[static_cast<size_t>(peak)];
    const int64_t count = part.value.peak_count;
    svg.body += "<path class=\"peak\" data-index=\"" + std::to_string(peak) + "\" data-x=\"" + Num(cx) + "\" d=\"M" +
                Num(cx) + " " + Num(top - 2) + " l-5 -8 h10z\">" +
                Hover("peak: bucket " + std::to_string(peak) + ", " + Counted(count, "comment", "comments")) +
                "</path>";
    // Near the plot's right end (cx above 1090) the label goes to the left of the marker and is
    // anchored at its own end, so that it does not run out of the picture.
    const bool right = cx > kPlotX1 - 90;
    svg.body += "<text class=\"peak-label\" x=\"" + Num(right ? cx - 8 : cx + 8) + "\" y=\"" + Num(top - 4) + "\"" +
                (right ? " text-anchor=\"end\"" : "") + ">peak " + std::to_string(count) + "</text>";
  } else {
    svg.body += "<text class=\"no-peak\" x=\"" + Num(kPlotX1 - 4) + "\" y=\"" + Num(svg.y + 14) +
                "\" text-anchor=\"end\">" + (list.empty() ? "no buckets" : "no clear peak") + "</text>";
  }
  svg.body += "</g>";
  svg.y += height;
}

std::string HighlightHover(const HighlightItem& item) {
  return item.title + (item.title.empty() ? "" : "\n") + layout::UtcDateTime(item.event_time) + "\ntype " +
         std::to_string(item.type) + " · " + item.event_name + " · vid " + std::to_string(item.vid);
}

// A label no wider than this many characters (whole UTF-8 characters).
std::string ShortLabel(const std::string& text, size_t chars) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only the others count. The cut
    // falls on the first byte of the character after the last allowed one, which never splits a
    // character: with chars at 18, a text of 18 stays whole, and one of 19 becomes 18 and the
    // ellipsis.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == chars) return text.substr(0, i) + "…";
  }
  return text;
}

// Counts characters rather than bytes, as the width estimates multiply it by a width per
// character; "é" is two bytes but counts 1.
size_t Chars(const std::string& text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// A list too long for a marker each: per row, one marker for each pixel column that holds
// highlights, with their number (data-n) and their span.
void DrawHighlightColumns(Svg& svg, const std::vector<int64_t>& times, bool soaring, double y, const TimeAxis& axis) {
  struct Column {
    size_t n = 0;
    int64_t first = 0;
    int64_t last = 0;
  };
  // Keyed by x cut to a whole number, so there is at most one marker per unit of width however
  // long the list is, and the map yields them from left to right.
  std::map<int, Column> columns;
  for (int64_t t : times) {
    Column& c = columns[static_cast<int>(axis.X(t))];
    // The first time in a column must set both ends: min against the initial 0 would keep 0 for
    // any present-day time. n goes up last because both lines test it.
    c.first = c.n == 0 ? t : std::min(c.first, t);
    c.last = c.n == 0 ? t : std::max(c.last, t);
    ++c.n;
  }
  for (const auto& [x, c] : columns) {
    const std::string hover = Counted(c.n, soaring ? "barrage-soaring moment" : "highlight",
                                      soaring ? "barrage-soaring moments" : "highlights") +
                              "\n" + layout::UtcDateTime(c.first) +
                              (c.last != c.first ? " to " + layout::UtcDateTime(c.last) : std::string());
    // Half a unit puts the marker in the middle of its column: times at 300.2 and 300.9 both land
    // in column 300 and are drawn at 300.5.
    const double cx = x + 0.5;
    if (soaring) {
      svg.body += "<path class=\"hl soaring cluster\" data-n=\"" + std::to_string(c.n) + "\" data-y=\"" + Num(y) +
                  "\" d=\"M" + Num(cx) + " " + Num(y - 6) + " l6 6 -6 6 -6 -6z\">" + Hover(hover) + "</path>";
    } else {
      svg.body += "<circle class=\"hl cluster\" data-n=\"" + std::to_string(c.n) + "\" data-y=\"" + Num(y) +
                  "\" cx=\"" + Num(cx) + "\" cy=\"" + Num(y) + "\" r=\"5\">" + Hover(hover) + "</circle>";
    }
  }
  // The earliest and the latest time are enough: if another one lies off the axis, one of these
  // two lies off the same edge. An empty list must be kept out, as minmax_element would return end
  // iterators, which cannot be read.
  if (!times.empty()) {
    const auto [lo, hi] = std::minmax_element(times.begin(), times.end());
    svg.body += OffAxis(axis, *lo, y) + (*hi != *lo ? OffAxis(axis, *hi, y) : std::string());
  }
}

void DrawHighlights(Svg& svg, const Part<HighlightPart>& part, const TimeAxis& axis) {
  const double height = 104;
  const HighlightPart& list = part.value;
  const double y_service = svg.y + 22;
  const double y_soaring = svg.y + 62;
  // A list of up to kHighlightMarks is drawn one marker each, with its details; a longer
  // one as a marker per occupied column of the axis, counting its highlights.
  const bool one_each = list.Whole() && list.count <= report::kHighlightMarks;
  LaneName(svg, svg.y, height, "Highlights · " + part.source,
           Counted(list.count, "moment", "moments") + (one_each ? "" : ", a marker per column"));
  svg.body += "<text class=\"row-name\" x=\"" + Num(kPlotX0 - 6) + "\" y=\"" + Num(y_service + 4) +
              "\" text-anchor=\"end\">highlights</text><text class=\"row-name soar\" x=\"" + Num(kPlotX0 - 6) +
              "\" y=\"" + Num(y_soaring + 4) + "\" text-anchor=\"end\">soaring</text>";
  svg.body += "<g class=\"highlights\" data-source=\"" + E(part.source) + "\" data-count=\"" +
              std::to_string(list.count) + "\">";
  // This early way out must close the group and move y down just as the end of the function does,
  // or the next lane would be drawn over this one.
  if (!one_each) {
    DrawHighlightColumns(svg, list.service_times, false, y_service, axis);
    DrawHighlightColumns(svg, list.soaring_times, true, y_soaring, axis);
    svg.body += "</g>";
    svg.y += height;
    return;
  }
  // Labels: in time order, thinned to what fits in a row under each marker row.
  struct Label {
    double x;
    std::string text;
    bool soaring;
  };
  std::vector<Label> service_labels;
  std::vector<Label> soaring_labels;
  // Draws from head alone, which is why one_each asks for a whole list as well as a short one.
  for (const HighlightItem& item : list.head) {
    const int64_t t = item.event_time;
    const bool soaring = item.type == kSoaringHighlightType;
    const double x = axis.X(t);
    const double y = soaring ? y_soaring : y_service;
    if (soaring) {
      svg.body += "<path class=\"hl soaring\" data-y=\"" + Num(y) + "\" d=\"M" + Num(x) + " " + Num(y - 6) +
                  " l6 6 -6 6 -6 -6z\">" + Hover(HighlightHover(item)) + "</path>";
    } else {
      svg.body += "<circle class=\"hl\" data-y=\"" + Num(y) + "\" cx=\"" + Num(x) + "\" cy=\"" + Num(y) +
                  "\" r=\"5\">" + Hover(HighlightHover(item)) + "</circle>";
    }
    svg.body += OffAxis(axis, t, y);
    const std::string& name = item.title.empty() ? item.event_name : item.title;
    (soaring ? soaring_labels : service_labels).push_back({x, ShortLabel(name, 18), soaring});
  }
  for (std::vector<Label>* labels : {&service_labels, &soaring_labels}) {
    std::stable_sort(labels->begin(), labels->end(), [](const Label& a, const Label& b) { return a.x < b.x; });
    std::vector<double> xs;
    std::vector<double> widths;
    for (Label& l : *labels) {
      // An estimate, as the real text width is known only to the browser: 6.2 units a character
      // and 6 spare. The longest label, 18 characters and the ellipsis, takes 6.2 * 19 + 6 =
      // 123.8, so its x is held to 1076.2 at most.
      const double width = 6.2 * static_cast<double>(Chars(l.text)) + 6;
      l.x = std::min(l.x, kWidth - width);  // a label at the right edge stays inside the picture
      xs.push_back(l.x - 3);
      widths.push_back(width);
    }
    const std::vector<int> rows = layout::AssignLabelRows(xs, widths, 6, 1);
    for (size_t i = 0; i < labels->size(); ++i) {
      // A label that got no row is dropped; its marker is already drawn and still tells the
      // details on hover.
      if (rows[i] < 0 || (*labels)[i].text.empty()) continue;
      const Label& l = (*labels)[i];
      const double y = (l.soaring ? y_soaring : y_service) + 20;
      svg.body += "<text class=\"hl-label" + std::string(l.soaring ? " soar" : "") + "\" x=\"" + Num(l.x - 3) +
                  "\" y=\"" + Num(y) + "\">" + E(l.text) + "</text>";
    }
  }
  svg.body += "</g>";
  svg.y += height;
}

void DrawWindows(Svg& svg, const Run& run, const TimeAxis& axis) {
  // shown, xs, widths, labels and later rows run in step: entry i of each belongs to the same
  // message. The pointers refer into run.messages, which must not change while the lane is drawn.
  std::vector<const Message*> shown;
  for (const Message& m : run.messages) {
    if (IsRequest(m.id)) shown.push_back(&m);
  }
  if (shown.empty()) return;
  // Brackets with their labels are packed into rows without overlapping.
  std::vector<double> xs;
  std::vector<double> widths;
  std::vector<std::string> labels;
  for (const Message* m : shown) {
    const std::string label = "#" + std::to_string(m->index) + " " + std::to_string(m->id) + " " + MessageName(m->id) +
                              (Failed(*m) ? " · " + Status(*m) : "");
    // Without any window the bracket takes the last 4 units of the axis; with an end alone it has
    // no width, and its place is that end.
    double x0 = axis.x1 - 4;
    double x1 = axis.x1;
    if (m->window.start && m->window.end) {
      const layout::Window w = layout::NormalizeWindow(*m->window.start, *m->window.end);
      x0 = axis.X(w.lo);
      x1 = axis.X(w.hi);
    } else if (m->window.end) {
      x0 = x1 = axis.X(*m->window.end);
    }
    labels.push_back(label);
    xs.push_back(x0);
    // A row is reserved for the wider of bracket and label, as a short window can have a long
    // label: 20 characters take 6.4 * 20 + 8 = 136 units.
    widths.push_back(std::max(x1 - x0, 6.4 * static_cast<double>(Chars(label)) + 8));
  }
  const int max_rows = 14;
  std::vector<int> rows = layout::AssignLabelRows(xs, widths, 8, max_rows);
  int used = 0;
  for (int& r : rows) {
    if (r < 0) r = max_rows - 1;  // a crowded run stacks the rest in the last row
    used = std::max(used, r + 1);
  }
  const double row_height = 30;
  const double height = 14 + row_height * used;
  LaneName(svg, svg.y, height, "Requested windows", "one bracket per message");
  for (size_t i = 0; i < shown.size(); ++i) {
    const Message& m = *shown[i];
    const double y = svg.y + 12 + row_height * rows[i];
    const bool failed = Failed(m);
    std::string cls = "window";
    // Failed wins; a message with no answer that does not count as failed is only "unanswered";
    // the rest are ok. The style sheet picks the bracket's colour by these class names.
    cls += failed ? " failed" : (m.answers.empty() ? " unanswered" : " ok");
    std::string hover = "#" + std::to_string(m.index) + " message " + std::to_string(m.id) + " (" + MessageName(m.id) +
                        "): " + Status(m);
    if (!m.exception.empty()) hover += "\n" + m.exception;
    std::string shape;
    if (m.window.start && m.window.end) {
      const layout::Window w = layout::NormalizeWindow(*m.window.start, *m.window.end);
      if (w.wraps) cls += " wraps";
      const double x0 = axis.X(w.lo);
      const double x1 = std::max(axis.X(w.hi), x0 + 1.5);
      // The hover text shows both ends as they were sent, not as normalized, so that a window with
      // its end before its start can be recognized.
      hover += "\n" + layout::UtcDateTime(*m.window.start) + " to " + layout::UtcDateTime(*m.window.end) +
               (w.wraps ? "\nthe end lies before the start: the window wraps and matches nothing" : "") +
               (w.empty ? "\na window of zero length" : "");
      shape = "<path class=\"bracket\" d=\"M" + Num(x0) + " " + Num(y + 10) + " v-8 H" + Num(x1) + " v8\"/>";
      if (failed) {
        shape += "<rect class=\"fail-band\" x=\"" + Num(x0) + "\" y=\"" + Num(y + 2) + "\" width=\"" + Num(x1 - x0) +
                 "\" height=\"8\"/>";
      }
      shape += OffAxis(axis, w.lo, y + 4) + OffAxis(axis, w.hi, y + 4);
    } else {
      // No window (living info, unreadable parameters): a mark at the run's clock.
      const double x = axis.X(m.window.end.value_or(run.now));
      shape = "<path class=\"bracket point\" d=\"M" + Num(x) + " " + Num(y + 10) + " v-8\"/><circle class=\"" +
              std::string(failed ? "fail-dot" : "dot") + "\" cx=\"" + Num(x) + "\" cy=\"" + Num(y + 4) + "\" r=\"4\"/>";
    }
    // Moved left where needed so that the estimated text ends 4 units before the plot does: a
    // label of 20 characters starts at 1180 - 128 - 4 = 1048 at the latest.
    const double lx = std::min(xs[i], kPlotX1 - 6.4 * static_cast<double>(Chars(labels[i])) - 4);
    // The link's target is the id that MessageSection gives the message's details element, and
    // kScript opens that element on arrival; the three must agree.
    svg.body += "<a href=\"#m" + std::to_string(m.index) + "\"><g class=\"" + cls + "\" data-index=\"" +
                std::to_string(m.index) + "\" data-message=\"" + std::to_string(m.id) + "\">" + Hover(hover) + shape +
                "<text class=\"win-label" + std::string(failed ? " fail-label" : "") + "\" x=\"" + Num(lx) +
                "\" y=\"" + Num(y + 23) + "\">" + (failed ? "✕ " : "") + E(labels[i]) + "</text></g></a>";
  }
  svg.y += height;
}

std::string Timeline(const Run& run) {
  const TimeAxis axis = ChooseAxis(run);
  Svg svg;
  svg.y = 44;  // the axis labels above the lanes
  DrawRecorded(svg, run, axis);
  for (const auto& p : run.heat) DrawHeat(svg, p, axis);
  for (const auto& p : run.highlights) DrawHighlights(svg, p, axis);
  DrawWindows(svg, run, axis);
  // Known only now that the lanes are laid out. The grid lines and the overlay reach down to it,
  // so they are built last, although the grid comes first in the output.
  const double bottom = svg.y;

  // Two rows of ticks: whole clock times in UTC, and whole steps back from the run's
  // clock ("now-3h"), each thinned to a label per 96 pixels.
  std::string grid;
  const layout::Ticks ticks = layout::AxisTicks(axis, 96);
  for (const layout::Tick& tick : ticks.ticks) {
    grid += "<line class=\"grid\" x1=\"" + Num(tick.x) + "\" x2=\"" + Num(tick.x) + "\" y1=\"20\" y2=\"" +
            Num(bottom) + "\"/><text class=\"tick\" x=\"" + Num(tick.x) + "\" y=\"16\">" +
            E(layout::TickLabel(tick.t, ticks.step)) + "</text>";
  }
  const layout::Ticks relative = layout::AxisTicks(axis, 96, run.now);
  for (const layout::Tick& tick : relative.ticks) {
    grid += "<line class=\"rel-tick\" x1=\"" + Num(tick.x) + "\" x2=\"" + Num(tick.x) + "\" y1=\"34\" y2=\"40\"/>" +
            "<text class=\"tick rel\" x=\"" + Num(tick.x) + "\" y=\"31\">" +
            E(layout::RelativeLabel(tick.t, run.now)) + "</text>";
  }
  grid += "<text class=\"lane-sub\" x=\"8\" y=\"16\">UTC</text><text class=\"lane-sub\" x=\"8\" y=\"31\">relative</text>";
  std::string overlay;
  if (axis.Contains(run.now)) {
    overlay += "<line class=\"now\" x1=\"" + Num(axis.X(run.now)) + "\" x2=\"" + Num(axis.X(run.now)) +
               "\" y1=\"36\" y2=\"" + Num(bottom) + "\">" + Hover("now: " + layout::UtcDateTime(run.now)) + "</line>";
  }
  std::set<int64_t> starts;
  for (const auto& p : run.living) {
    if (p.value.is_living) starts.insert(p.value.start_time);
  }
  for (int64_t t : starts) {
    const double x = axis.X(t);
    overlay += "<line class=\"live-start\" x1=\"" + Num(x) + "\" x2=\"" + Num(x) + "\" y1=\"36\" y2=\"" + Num(bottom) +
               "\">" + Hover("live since " + layout::UtcDateTime(t)) + "</line><text class=\"live-label\" x=\"" +
               Num(x + 4) + "\" y=\"" + Num(bottom - 4) + "\">live start " + E(layout::UtcClock(t)) + "</text>";
  }
  // SVG paints in the order of the elements: the grid first, so that the lanes cover it, and the
  // overlay last, so that the clock and live-start lines cross the lanes. The 4 extra units keep
  // the last separator inside the picture.
  return "<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + Num(kWidth) + " " +
         Num(bottom + 4) + "\" role=\"img\" aria-label=\"timeline of the run\">" + grid + svg.body + overlay +
         "</svg>";
}

// --- the page ------------------------------------------------------------------------------

const char kStyle[] = R"(
:root{--ink:#1f2430;--mute:#6b7280;--line:#e5e7eb;--bg:#f6f7f9;--card:#fff;--heat:#f59e0b;--peak:#dc2626;
--hl:#2563eb;--soar:#db2777;--rec:#16a34a;--live:#7c3aed;--fail:#dc2626}
*{box-sizing:border-box}body{margin:0;font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans",sans-serif;
color:var(--ink);background:var(--bg)}header{padding:16px 24px;background:#111827;color:#f9fafb}
header h1{margin:0 0 4px;font-size:20px}header p{margin:2px 0;color:#d1d5db}main{padding:16px 24px}
.card{background:var(--card);border:1px solid var(--line);border-radius:8px;padding:12px 16px;margin-bottom:16px}
.summary{display:flex;flex-wrap:wrap;gap:8px 20px;font-size:15px}.summary b{font-size:18px}
.bad{color:var(--fail);font-weight:600}.legend{display:flex;flex-wrap:wrap;gap:6px 18px;color:var(--mute);font-size:13px;margin-top:6px}
.sw{display:inline-block;width:12px;height:12px;border-radius:2px;margin-right:5px;vertical-align:-1px}
#timeline{width:100%;height:auto;display:block}
#timeline text{font-size:11px;fill:var(--ink)}#timeline .tick{text-anchor:middle;fill:#374151}
#timeline .tick.rel{fill:var(--mute)}#timeline .lane{font-weight:600;font-size:12px}#timeline .lane-sub,#timeline .row-name{fill:var(--mute);font-size:10.5px}
#timeline .row-name.soar{fill:var(--soar)}
.grid{stroke:#eef0f3}.sep{stroke:var(--line)}.bar{fill:var(--heat)}.bar.top{fill:var(--peak)}.strip{fill:transparent}.strip:hover{fill:rgba(0,0,0,.06)}
.peak{fill:var(--peak)}#timeline .peak-label{fill:var(--peak);font-weight:700}#timeline .no-peak{fill:var(--mute);font-style:italic}
.hl{fill:var(--hl);stroke:#fff;stroke-width:1.2}.hl.soaring{fill:var(--soar)}#timeline .hl-label{fill:#1e3a8a;font-size:10.5px}
#timeline .hl-label.soar{fill:#9d174d}.recorded{fill:rgba(22,163,74,.22);stroke:var(--rec)}.recorded.wraps{stroke-dasharray:4 3}
.live-start{stroke:var(--live);stroke-width:1.6;stroke-dasharray:5 3}#timeline .live-label{fill:var(--live);font-weight:600}
.now{stroke:#111827;stroke-width:1.2}.rel-tick{stroke:#9ca3af}.off-axis{fill:var(--mute)}
.bracket{fill:none;stroke:#475569;stroke-width:1.6}.window.ok .bracket{stroke:#0f766e}.window.failed .bracket{stroke:var(--fail)}
.window.wraps .bracket{stroke-dasharray:4 3}.fail-band{fill:rgba(220,38,38,.18)}.dot{fill:#0f766e}.fail-dot{fill:var(--fail)}
#timeline .fail-label{fill:var(--fail);font-weight:600}#timeline .win-label{font-size:11px}a:hover .win-label{text-decoration:underline}
.cols{display:grid;grid-template-columns:minmax(0,1fr) minmax(0,1fr);gap:16px}@media(max-width:1100px){.cols{grid-template-columns:1fr}}
h2{font-size:16px;margin:4px 0 10px}details{border-top:1px solid var(--line);padding:6px 0}summary{cursor:pointer}
details.failed>summary{color:var(--fail)}pre{background:#f3f4f6;padding:8px;border-radius:6px;overflow:auto;max-height:420px;
white-space:pre-wrap;word-break:break-all;font:12px/1.4 ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;margin:4px 0}
table{border-collapse:collapse;width:100%;font-size:12.5px}td,th{border-bottom:1px solid var(--line);padding:3px 6px;text-align:left;vertical-align:top}
td.t{word-break:break-word}tr.err td{background:#fef2f2;color:#991b1b}tr.expected td{background:#fefce8;color:#713f12}.why{font-size:12px;color:var(--mute)}.tag{display:inline-block;padding:0 6px;border-radius:9px;font-size:12px;background:#e5e7eb}
.tag.ok{background:#dcfce7;color:#166534}.tag.fail{background:#fee2e2;color:#991b1b}.mute{color:var(--mute)}
.latency{margin:8px 0 0}.latency figcaption{font-size:13px;color:var(--mute)}.histogram{width:100%;max-width:720px;height:auto;display:block}
.histogram text{font-size:10.5px;fill:var(--mute)}.lat-bar{fill:#0f766e}.lat-bar:hover{fill:#115e59}.pct{stroke:var(--peak);stroke-dasharray:3 2}
.histogram .pct-label{fill:var(--peak)}.axis{stroke:#9ca3af}td.n,th.n{text-align:right}
)";

// One row of the table that kRequestHead opens. The closing td tags are mostly left out, which
// HTML allows, since the next cell or the end of the row closes the open one.
std::string RequestRow(const Request& r) {
  // dump throws on invalid UTF-8 by default; the replace handler puts U+FFFD there instead, so raw
  // bytes in a request's string do not stop the page.
  std::string row = "<tr><td>" + std::to_string(r.seq) + "<td>" + E(r.servant + "/" + r.function) + "<td class=\"t\">" +
                    (r.error.empty() ? E(r.fields.dump(-1, ' ', false, json::error_handler_t::replace))
                                     : "<span class=\"bad\">undecodable: " + E(r.error) + "</span>");
  // The one cell spans the answer, latency and size columns. The code below reads the answer, so
  // it must not run without one.
  if (!r.answer) return row + "<td colspan=\"3\" class=\"bad\">not answered</td></tr>";
  const Event& a = *r.answer;
  const bool error = a.value("answer", "") == "error";
  // For an error the last column gives the type and code in place of the size; figures that the
  // answer lacks show as 0.
  row += "<td>" + E(a.value("answer", "")) + (a.value("handler_raised", false) ? " (handler raised)" : "") + "<td>" +
         Milliseconds(a.contains("latency_ms") ? AsNumber(a["latency_ms"]) : 0.0) + " ms<td>" +
         (error ? "error_type " + std::to_string(a.value("error_type", int64_t{0})) + ", error_code " +
                      std::to_string(a.value("error_code", int64_t{0}))
                : std::to_string(a.value("bytes", int64_t{0})) + " bytes") +
         "</td></tr>";
  return row;
}

// Six columns, in the order in which RequestRow writes its cells; a change to one needs the same
// in the other.
const char kRequestHead[] = "<tr><th>#<th>function<th>fields<th>answer<th>latency<th>size</tr>";

// A failed message starts unfolded, so that its trouble shows without a click. The id is the
// target of the timeline's links.
std::string MessageSection(const Run& run, const Message& m) {
  const bool failed = Failed(m);
  std::string out = "<details id=\"m" + std::to_string(m.index) + "\" class=\"msg" + (failed ? " failed" : "") + "\"" +
                    (failed ? " open" : "") + "><summary><b>#" + std::to_string(m.index) + "</b> " +
                    std::to_string(m.id) + " " + E(MessageName(m.id)) + " — <span class=\"tag " +
                    (failed ? "fail" : m.answers.empty() ? "" : "ok") + "\">" + E(Status(m)) + "</span></summary>";
  out += "<div class=\"mute\">parameters" + std::string(m.callback ? "" : " (empty callback)") + "</div><pre>" +
         E(m.shown.empty() ? "(empty text)" : m.shown) + "</pre>";
  if (m.window.start && m.window.end) {
    out += "<div class=\"mute\">window " + E(layout::UtcDateTime(*m.window.start)) + " (" +
           E(layout::RelativeLabel(*m.window.start, run.now)) + ") to " + E(layout::UtcDateTime(*m.window.end)) + " (" +
           E(layout::RelativeLabel(*m.window.end, run.now)) + ")" + (*m.window.end < *m.window.start ? " — end before start" : "") +
           "</div>";
  }
  if (!m.exception.empty()) out += "<div class=\"bad\">exception: " + E(m.exception) + "</div>";
  if (!m.requests.empty()) {
    out += "<div class=\"mute\">back-end requests</div><table>" + std::string(kRequestHead);
    // by_seq turns a request's sequence number into its index in run.requests. at() throws for an
    // unknown number, so m.requests may name only requests that the Run keeps.
    for (int64_t seq : m.requests) out += RequestRow(run.requests[run.by_seq.at(seq)]);
    out += "</table>";
  }
  for (const Answer& a : m.answers) {
    out += "<details open><summary>" + E(a.kind) + " (" + std::to_string(a.bytes) + " bytes)</summary><pre>" +
           E(a.layout) + "</pre></details>";
  }
  if (failed && m.exception.empty()) {
    out += "<div class=\"bad\">no answer came; the plug-in's log tells why</div>";
  }
  return out + "</details>";
}

// Why gives a reason only for lines of level 40000, so an expected line is an error line too; it
// is tested first, or the row would be marked as a fault. Levels other than 40000 and 20000 appear
// as their number.
std::string LogRow(const Run& run, const LogLine& l) {
  const bool error = l.level == 40000;
  const std::string* why = run.expected.Why(l.level, l.text);
  return std::string(why != nullptr ? "<tr class=\"expected\">" : error ? "<tr class=\"err\">" : "<tr>") + "<td>" +
         (error ? "error" : l.level == 20000 ? "info" : std::to_string(l.level)) + "<td>" + E(l.function) +
         "<td class=\"t\">" + E(l.text) +
         (why != nullptr ? "<div class=\"why\">expected by the scenario: " + E(*why) + "</div>" : std::string()) +
         "</tr>";
}

std::string LogTable(const Run& run) {
  std::string out = "<table class=\"log\"><tr><th>level<th>function<th>text</tr>";
  for (const LogLine& l : run.log_head) out += LogRow(run, l);
  // The lines kept at the head and the tail must not add up to more than log_count, as the
  // difference is unsigned and would wrap to a huge number. With 10000 lines, 200 kept at the head
  // and 300 at the tail, it is 9500.
  const size_t left_out = run.log_count - run.log_head.size() - run.log_tail.size();
  if (left_out > 0) {
    out += "<tr><td colspan=\"3\" class=\"mute\">… " + std::to_string(left_out) +
           " lines left out here (replay-host --output ndjson carries every line) …</td></tr>";
  }
  for (const LogLine& l : run.log_tail) out += LogRow(run, l);
  return out + "</table>";
}

// A latency histogram: the summary's bins on a logarithmic axis of milliseconds, each bar
// as high as its answers per width on that axis (the bins are quarters of a doubling,
// narrower on the axis towards the doubling's end), with the median and the 99th
// percentile marked.
std::string LatencyHistogram(const json& kind) {
  // An empty string means no histogram, and LoadCard then leaves out the figure. The test for an
  // empty list also guards front() and back() below. Each bin is an array of lower bound, upper
  // bound and count, the bounds in milliseconds.
  if (!kind.contains("histogram") || !kind["histogram"].is_array() || kind["histogram"].empty()) return {};
  const json& bins = kind["histogram"];
  const double width = 720;
  const double height = 150;
  const double x0 = 46;
  const double x1 = width - 10;
  const double top = 14;
  const double bottom = height - 30;
  // A bin may start at 0, whose logarithm is not finite, so the lower bound is taken as at least
  // half the upper one: a bin from 0 to 0.001 counts from 0.0005.
  const auto low_of = [](const json& bin) { return std::max(AsNumber(bin[0]), AsNumber(bin[1]) / 2); };
  // A doubling of room on each side, so that a few bins stay bars among others' absence.
  double lo = std::max(low_of(bins.front()), 0.0005) / 2;
  // The axis spans at least a factor of 8. A single bin from 10 to 12.5 gives lo 5, and hi is
  // max(12.5, 20) * 2 = 40.
  double hi = std::max(AsNumber(bins.back()[1]), lo * 4) * 2;
  // Equal ratios take equal widths: with lo 5 and hi 40, each doubling has a third of the 664
  // units, so 10 ms lands at 46 + 221.3 = 267.3. Values outside are held at the ends, which also
  // keeps 0 away from the logarithm.
  const auto x = [&](double ms) {
    const double v = std::clamp(ms, lo, hi);
    return x0 + (std::log(v) - std::log(lo)) / (std::log(hi) - std::log(lo)) * (x1 - x0);
  };
  // Dividing by the width on the axis makes a bar's area stand for its count. For 100 answers
  // each, a bin from 10 to 12.5 gets 100 / ln(1.25) = 448, and one from 17.5 to 20 gets 749. The
  // factor 1.0001 keeps the width above zero when both bounds are equal.
  const auto density = [&](const json& bin) {
    const double from = std::max(low_of(bin), lo);
    const double to = std::max(AsNumber(bin[1]), from * 1.0001);
    return static_cast<double>(AsInt(bin[2])) / (std::log(to) - std::log(from));
  };
  double most = 0;
  for (const json& bin : bins) most = std::max(most, density(bin));
  std::string svg = "<svg class=\"histogram\" data-message=\"" + std::to_string(IntAt(kind, "message")) +
                    "\" data-bins=\"" + std::to_string(bins.size()) + "\" viewBox=\"0 0 " + Num(width) + " " +
                    Num(height) + "\" role=\"img\" aria-label=\"latency histogram\">";
  svg += "<line class=\"axis\" x1=\"" + Num(x0) + "\" x2=\"" + Num(x1) + "\" y1=\"" + Num(bottom) + "\" y2=\"" +
         Num(bottom) + "\"/>";
  for (const json& bin : bins) {
    const double from = AsNumber(bin[0]);
    const double to = AsNumber(bin[1]);
    const int64_t n = AsInt(bin[2]);
    const double bx0 = x(std::max(from, lo));
    const double bx1 = std::max(x(to), bx0 + 1);
    const double h = most > 0 ? density(bin) / most * (bottom - top) : 0;
    svg += "<rect class=\"lat-bar\" data-count=\"" + std::to_string(n) + "\" x=\"" + Num(bx0) + "\" y=\"" +
           Num(bottom - h) + "\" width=\"" + Num(std::max(0.8, bx1 - bx0 - 0.6)) + "\" height=\"" + Num(h) + "\">" +
           Hover(Milliseconds(from) + " to " + Milliseconds(to) + " ms: " + Counted(n, "answer", "answers")) + "</rect>";
  }
  // Ticks at 1, 2 and 5 times the powers of ten.
  for (double decade = std::pow(10.0, std::floor(std::log10(lo))); decade <= hi; decade *= 10) {
    // The decades start at the power of ten at or below lo, so early steps may fall outside and
    // are skipped: from 5 to 40 ms, the ticks are 5, 10 and 20. The factors 0.9999 and 1.0001 let
    // a tick that rounding moved just past an end still be drawn.
    for (double step : {1.0, 2.0, 5.0}) {
      const double t = decade * step;
      if (t < lo * 0.9999 || t > hi * 1.0001) continue;
      svg += "<line class=\"axis\" x1=\"" + Num(x(t)) + "\" x2=\"" + Num(x(t)) + "\" y1=\"" + Num(bottom) +
             "\" y2=\"" + Num(bottom + 4) + "\"/><text x=\"" + Num(x(t)) + "\" y=\"" + Num(bottom + 16) +
             "\" text-anchor=\"middle\">" + E(Milliseconds(t)) + " ms</text>";
    }
  }
  // Without latency figures this is a null value, which the loop below passes over, so the bars
  // stand without percentile lines.
  const json latency = kind.contains("latency_ms") ? kind["latency_ms"] : json();
  double label_y = top + 4;
  for (const char* p : {"p50", "p99"}) {
    if (!latency.is_object() || !latency.contains(p)) continue;
    const double v = AsNumber(latency[p]);
    svg += "<line class=\"pct\" x1=\"" + Num(x(v)) + "\" x2=\"" + Num(x(v)) + "\" y1=\"" + Num(top - 4) + "\" y2=\"" +
           Num(bottom) + "\"/><text class=\"pct-label\" x=\"" + Num(x(v) + 3) + "\" y=\"" + Num(label_y) + "\">" + p +
           " " + E(Milliseconds(v)) + " ms</text>";
    label_y += 13;  // the second label below the first, which it may lie close to
  }
  return svg + "</svg>";
}

// The summary's figures, and a histogram for each message kind that was answered.
std::string LoadCard(const Run& run) {
  if (!run.summary) return {};
  const Event& s = *run.summary;
  const auto number = [&](const char* key) { return s.contains(key) ? AsNumber(s[key]) : 0.0; };
  // Peak memory is turned from bytes into tenths of a megabyte, rounded, and divided by 10:
  // 123456789 bytes become 1235 tenths and then 123.5 MB.
  std::string out = "<section class=\"card\" id=\"load\"><h2>Load summary</h2><div class=\"summary\"><span><b>" +
                    Milliseconds(number("answers_per_s")) + "</b> answers/s</span><span><b>" +
                    std::to_string(IntAt(s, "answers")) + "</b> " + Noun(IntAt(s, "answers"), "answer", "answers") +
                    " in " + E(Milliseconds(number("elapsed_ms"))) + " ms</span><span" +
                    (IntAt(s, "without_answer") > 0 ? " class=\"bad\"" : "") + "><b>" +
                    std::to_string(IntAt(s, "without_answer")) + "</b> " +
                    Noun(IntAt(s, "without_answer"), "request without an answer", "requests without an answer") +
                    "</span><span>plug-in CPU <b>" + E(Milliseconds(number("plugin_cpu_us_per_request"))) +
                    "</b> µs per request (" + E(Milliseconds(number("plugin_cpu_ms"))) +
                    " ms in all)</span><span>peak memory <b>" +
                    E(Milliseconds(std::round(number("peak_memory_bytes") / 1e5) / 10)) + "</b> MB</span></div>";
  out += "<table class=\"load\"><tr><th>message<th class=\"n\">sent<th class=\"n\">answered<th class=\"n\">no answer"
         "<th class=\"n\">p50<th class=\"n\">p90<th class=\"n\">p99<th class=\"n\">max</tr>";
  std::string figures;
  if (s.contains("kinds") && s["kinds"].is_array()) {
    for (const Event& k : s["kinds"]) {
      out += "<tr><td>" + std::to_string(IntAt(k, "message")) + " " + E(StrAt(k, "name")) + "<td class=\"n\">" +
             std::to_string(IntAt(k, "sent"));
      // For a kind without the "answered" key one cell spans the six columns after message and
      // sent, and continue skips its histogram as well.
      if (!k.contains("answered")) {
        out += "<td class=\"n\" colspan=\"6\">no answer expected</tr>";
        continue;
      }
      out += "<td class=\"n\">" + std::to_string(IntAt(k, "answered")) + "<td class=\"n\">" +
             std::to_string(IntAt(k, "without_answer"));
      // Where latency_ms is present it must hold all four figures: the lookup is on a const
      // object, for which nlohmann leaves a missing key undefined.
      for (const char* p : {"p50", "p90", "p99", "max"}) {
        out += "<td class=\"n\">" +
               (k.contains("latency_ms") ? E(Milliseconds(AsNumber(k["latency_ms"][p]))) + " ms" : std::string("-"));
      }
      out += "</tr>";
      // The trip through text turns the Event into the plain json that LatencyHistogram takes;
      // keys are looked up by name there, so their order does not matter.
      const json kind = json::parse(k.dump());
      const std::string histogram = LatencyHistogram(kind);
      if (!histogram.empty()) {
        figures += "<figure class=\"latency\"><figcaption>" + std::to_string(IntAt(k, "message")) + " " +
                   E(StrAt(k, "name")) + ": latency from OnMessage to its answer, " +
                   Counted(IntAt(k, "answered"), "answer", "answers") + "</figcaption>" + histogram + "</figure>";
      }
    }
  }
  return out + "</table>" + figures + "</section>";
}

// Following a timeline link changes only the address's fragment, which would leave a folded
// message folded. So the script unfolds the details element whose id the fragment names, on each
// such change and once on loading, for a page opened with a fragment.
const char kScript[] =
    "<script id=\"report-script\">(function(){function open(){var h=location.hash.slice(1);if(!h)return;"
    "var d=document.getElementById(h);if(d&&d.tagName==='DETAILS'){d.open=true;}}"
    "window.addEventListener('hashchange',open);open();})();</script>";

void WritePage(Run& run, std::ostream& page) {
  // Must come first, and is why run is not const: the counts and sections below read the concluded
  // state.
  report::Conclude(run);
  const size_t answered = run.answered_count;
  // Starts from later_failed because the loop sees only the messages the Run keeps; without it, a
  // long run's figure would cover just those.
  size_t failed = run.later_failed;
  for (const Message& m : run.messages) failed += Failed(m) ? 1 : 0;
  const auto count = [&](const char* key) -> int64_t { return run.end ? run.end->value(key, int64_t{0}) : 0; };

  // The policy lets the page load nothing from elsewhere but allows its own inline style and
  // script. A style sheet or script moved to a file of its own would be blocked.
  page << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
          "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
          "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
          "script-src 'unsafe-inline'; img-src data:\">"
          "<title>Replay report: "
       << E(run.scenario) << "</title><style>" << kStyle << "</style></head><body>";
  page << "<header><h1>Replay report</h1><p>scenario: " << E(run.scenario) << "</p>";
  if (!run.description.empty()) page << "<p>" << E(run.description) << "</p>";
  page << "<p>clock: " << E(layout::UtcDateTime(run.now)) << " (" << run.now
       << ") · plug-in: " << PluginName(run.plugin) << "</p></header><main>";

  // Error lines turn the figure red only when some were not expected: 5 errors with 5 expected
  // read "5 error lines, all 5 expected by the scenario" in plain colour, while 5 with 3 expected
  // are red. Exceptions are red from the first one.
  page << "<section class=\"card\"><div class=\"summary\" id=\"summary\"><span><b>" << run.message_count << "</b> "
       << Noun(run.message_count, "message", "messages") << "</span><span><b>" << answered << "</b> of "
       << Counted(run.request_count, "back-end request", "back-end requests") << " answered</span><span><b>"
       << count("replies") << "</b> " << Noun(count("replies"), "reply", "replies") << "</span><span><b>"
       << count("notifications") << "</b> " << Noun(count("notifications"), "notification", "notifications")
       << "</span><span" << (count("exceptions") > 0 ? " class=\"bad\"" : "") << "><b>" << count("exceptions")
       << "</b> " << Noun(count("exceptions"), "exception", "exceptions") << "</span><span"
       << (run.error_count > run.expected_count ? " class=\"bad\"" : "") << "><b>" << run.error_count << "</b> "
       << Noun(run.error_count, "error line", "error lines")
       << (run.expected_count > 0 ? ", " + std::string(run.expected_count == run.error_count ? "all " : "") +
                                        std::to_string(run.expected_count) + " expected by the scenario"
                                  : std::string())
       << "</span>";
  if (failed > 0) {
    page << "<span class=\"bad\"><b>" << failed << "</b> "
         << Noun(failed, "message without its answer", "messages without their answer") << "</span>";
  }
  if (run.timeout) {
    page << "<span class=\"bad\">the run hit its time bound after " << run.timeout->value("after_ms", int64_t{0})
         << " ms</span>";
  }
  if (run.init_failed) page << "<span class=\"bad\">InitPlugin returned false</span>";
  page << "</div><div class=\"legend\"><span><i class=\"sw\" style=\"background:var(--heat)\"></i>comments per bucket"
          "</span><span><i class=\"sw\" style=\"background:var(--peak)\"></i>peak</span><span><i class=\"sw\" "
          "style=\"background:var(--hl)\"></i>highlight</span><span><i class=\"sw\" style=\"background:var(--soar)\">"
          "</i>barrage soaring</span><span><i class=\"sw\" style=\"background:rgba(22,163,74,.35)\"></i>recorded span"
          "</span><span><i class=\"sw\" style=\"background:var(--live)\"></i>live start</span><span><i class=\"sw\" "
          "style=\"background:#0f766e\"></i>window answered</span><span><i class=\"sw\" style=\"background:var(--fail)"
          "\"></i>no answer</span><span>hover any mark for its values; click a window for its message</span></div>";
  // What a long run leaves out of the page, said where a reader looks first.
  std::string kept;
  if (run.message_count > run.messages.size()) {
    kept += "<p class=\"mute\" id=\"kept\">This page keeps the first " + std::to_string(run.messages.size()) + " of " +
            std::to_string(run.message_count) +
            " messages with their requests, answers and windows; the counts above and the load summary cover every "
            "message (replay-host --output ndjson carries every event).</p>";
  }
  if (run.parts_left_out > 0) {
    kept += "<p class=\"mute\">" + Counted(run.parts_left_out, "more picture part", "more picture parts") +
            " (heat curves, highlight lists, recordings, live starts) are not drawn: at most " +
            std::to_string(report::kPartsPerKind) + " of each kind.</p>";
  }
  page << kept << "</section>";
  page << "<section class=\"card\">" << Timeline(run) << "</section>";
  page << LoadCard(run);

  page << "<div class=\"cols\"><section class=\"card\"><h2>Messages</h2>";
  for (const Message& m : run.messages) page << MessageSection(run, m);
  if (run.messages.empty()) page << "<p class=\"mute\">no message was sent</p>";
  if (run.message_count > run.messages.size()) {
    page << "<p class=\"mute\">… and " << run.message_count - run.messages.size()
         << " later messages, counted in the summary</p>";
  }
  // Requests that belong to a message appear in its own section; these are the ones still
  // unmatched, which would otherwise show up in no table.
  std::string unmatched;
  for (const Request& r : run.requests) {
    if (!r.matched) unmatched += RequestRow(r);
  }
  if (!unmatched.empty()) {
    page << "<h2>Other back-end requests</h2><table>" << kRequestHead << unmatched << "</table>";
  }
  if (run.request_count > run.requests.size()) {
    page << "<p class=\"mute\">" << run.request_count - run.requests.size()
         << " later back-end requests are counted above, not listed.</p>";
  }
  const bool sampled = run.log_count > run.log_head.size() + run.log_tail.size();
  page << "</section><section class=\"card\"><h2>Plug-in log (" << Counted(run.log_count, "line", "lines") << ", "
       << Counted(run.error_count, "error", "errors") << ")</h2>";
  if (sampled) {
    page << "<p class=\"mute\" id=\"log-sample\">The report keeps the first " << run.log_head.size()
         << " and the last " << run.log_tail.size() << " lines of the log.</p>";
  }
  page << LogTable(run) << "</section></div>";
  page << "</main>" << kScript << "</body></html>\n";
}

}  // namespace

// Works for text between tags and for quoted attribute values, since both kinds of quotes are
// escaped. The input may be any bytes; the output is valid UTF-8, with U+FFFD for each byte that
// fits no well-formed sequence and for a zero byte, which HTML does not allow.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case 0: out += "\xEF\xBF\xBD"; break;
        default: out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A well-formed UTF-8 sequence (no overlong forms, no surrogates, at most U+10FFFF)
    // is kept; any other byte becomes U+FFFD.
    size_t len = 0;
    // The second byte's range depends on the lead byte, and the narrowed ranges shut out the bad
    // forms: E0 80 would be overlong, ED A0 a surrogate, F4 90 above U+10FFFF. A lead byte in none
    // of the ranges leaves len at 0 and so fails below.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // The length test stands before the reads, so a sequence cut off at the end of the text is not
    // read past it.
    bool ok = len > 0 && i + len <= n && s[i + 1] >= lo && s[i + 1] <= hi;
    for (size_t k = 2; ok && k < len; ++k) ok = s[i + k] >= 0x80 && s[i + k] <= 0xBF;
    if (ok) {
      out.append(text, i, len);
      i += len;
    } else {
      // Only the one byte is replaced, and reading resumes at the next: E2 followed by "A" gives
      // U+FFFD and a whole "A".
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// The stream is not copied but referred to, so it must live until Finish has returned.
HtmlReporter::HtmlReporter(std::ostream& out) : out_(out), run_(std::make_unique<Run>()) {}

// Defined here because unique_ptr needs the complete Run to delete it. It writes nothing: without
// Finish no page comes out.
HtmlReporter::~HtmlReporter() = default;

// Calls from several threads take turns at the shared Run through the mutex. The event is read at
// once, and no markup is made yet.
void HtmlReporter::Emit(const Event& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  report::ReadEvent(*run_, event, nullptr);
}

// As Emit, with a text beside the event. ReadEvent gets a pointer to the parameter, which ends
// with this call, so that pointer may be used only during it.
void HtmlReporter::EmitWithText(const Event& event, std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  report::ReadEvent(*run_, event, &text);
}

// Writes the whole page in one go and flushes it. Call it once, after the last event: events that
// come later are not on the page, and a second call would write a second page behind the first.
void HtmlReporter::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  WritePage(*run_, out_);
  out_.flush();
}

// Takes the lock too, as the Run may be growing in another thread while it is measured.
size_t HtmlReporter::KeptBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return report::KeptBytes(*run_);
}

// The same path as a reporter fed event by event, into a string. page is declared before reporter
// because the reporter refers to it, and so it is destroyed after it.
std::string RenderHtmlReport(const std::vector<Event>& events) {
  std::ostringstream page;
  HtmlReporter reporter(page);
  for (const Event& e : events) reporter.Emit(e);
  reporter.Finish();
  return page.str();
}

}  // namespace sim
