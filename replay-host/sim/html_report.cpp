#include "sim/html_report.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "catalogue.h"
#include "sim/expected_errors.h"
#include "sim/timeline_layout.h"

namespace sim {

namespace {

using nlohmann::json;
using layout::TimeAxis;
namespace catalogue = replay::catalogue;
using catalogue::FindHostMessage;
using catalogue::IsRequest;
using catalogue::kAllReplayInfo;
using catalogue::kBarrageThermodynamic;
using catalogue::kGetAnchorTransRecordHls;
using catalogue::kGetHighlightReplay;
using catalogue::kGetLiveBarrageThermodynamic;
using catalogue::kGetLivingInfo;
using catalogue::kHighlightReplay;
using catalogue::kLivingInfo;
using catalogue::kRealTimePlayback;
using catalogue::kUpdateReplayInfo;

// Times further than this from the run's clock are drawn at the edge of the axis
// instead of stretching it (a default record's 0, a wrapped 2^64 - 1).
constexpr int64_t kAxisReach = 400LL * 86400;
// Buckets up to this many get a hover text each; longer curves get one per strip.
constexpr size_t kBarTitles = 720;
constexpr size_t kHoverStrips = 240;
// Log lines shown; the middle of a longer log is left out (the ndjson output has all).
constexpr size_t kLogHead = 1500;
constexpr size_t kLogTail = 500;

constexpr double kWidth = 1200;
constexpr double kPlotX0 = 170;
constexpr double kPlotX1 = 1180;

std::string Num(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", v);
  std::string s = buffer;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s == "-0" ? "0" : s;
}

int64_t AsInt(const json& v) {
  if (v.is_number_unsigned()) return static_cast<int64_t>(v.get<uint64_t>());
  if (v.is_number_integer()) return v.get<int64_t>();
  return 0;
}
int64_t IntAt(const json& object, const char* key) {
  return object.is_object() && object.contains(key) ? AsInt(object[key]) : 0;
}
std::string StrAt(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return {};
  return object[key].get<std::string>();
}
bool BoolAt(const json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_boolean() && object[key].get<bool>();
}

std::optional<json> ParseJson(const std::string& text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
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

// --- what the run's events say ----------------------------------------------------------

struct Answer {
  std::string kind;  // "reply", "notification <id>", "exception"
  std::string text;
};

struct Message {
  int64_t index = 0;
  int64_t id = 0;
  std::string shown;
  bool has_text = false;
  bool callback = true;
  std::vector<Answer> answers;
  bool no_answer = false;
  std::string exception;
  // Its window, when its parameters (or its answer) give one.
  std::optional<int64_t> start;
  std::optional<int64_t> end;
  int64_t interval = 0;
  std::vector<int64_t> requests;  // back-end request numbers matched to it
};

struct Request {
  int64_t seq = 0;
  std::string servant;
  std::string function;
  json fields;
  std::string error;
  std::optional<Event> answer;
  bool matched = false;
};

struct LogLine {
  int64_t level = 0;
  std::string function;
  std::string text;
};

// One picture part found in an answer, with where it came from.
struct Part {
  std::string source;  // "message <id>", "notification <id>"
  int64_t index = 0;   // the message it answered
  json value;
};

struct Run {
  std::string plugin;
  std::string scenario;
  std::string description;
  int64_t now = 0;
  std::vector<Message> messages;
  std::map<int64_t, size_t> by_index;
  std::vector<Request> requests;
  std::map<int64_t, size_t> by_seq;
  std::vector<LogLine> logs;
  std::optional<Event> end;
  std::optional<Event> timeout;
  bool init_failed = false;
  ExpectedErrors expected;  // the error lines the scenario expects
  std::vector<Part> heat;
  std::vector<Part> highlights;
  std::vector<Part> playback;
  std::vector<Part> living;
};

void CollectParts(Run& run, const json& value, const std::string& source, int64_t index) {
  if (!value.is_object()) return;
  const auto add = [&](std::vector<Part>& parts, const json& part) {
    if (part.is_object() && BoolAt(part, "valid")) parts.push_back({source, index, part});
  };
  if (value.contains("barrage_list")) add(run.heat, value);
  if (value.contains("highlight_list")) add(run.highlights, value);
  if (value.contains("replay_url")) add(run.playback, value);
  if (value.contains("is_living")) add(run.living, value);
  if (value.contains("data") && value["data"].is_object()) {
    const json& data = value["data"];
    for (const char* key : {"living_info", "playback_info", "barrage_thermodynamic_info", "highlight_replay_info"}) {
      if (data.contains(key)) CollectParts(run, data[key], source, index);
    }
  }
}

// The window a message asked about, from its parameters; all replay info's from its answer
// (the living start, at most two hours back), as the plug-in computes it.
void FindWindow(Message& m, int64_t now) {
  const std::optional<json> params = m.has_text ? ParseJson(m.shown) : std::nullopt;
  if (!params || !params->is_object()) return;
  const auto get = [&](const char* key) -> std::optional<int64_t> {
    if (!params->contains(key) || !(*params)[key].is_number_integer()) return std::nullopt;
    return AsInt((*params)[key]);
  };
  if (m.id == kRealTimePlayback.id || m.id == kBarrageThermodynamic.id || m.id == kHighlightReplay.id) {
    m.start = get("start_time");
    m.end = get("end_time");
    if (m.id == kBarrageThermodynamic.id) m.interval = get("interval").value_or(0);
  } else if (m.id == kUpdateReplayInfo.id) {
    m.start = get("req_start_time");
    m.end = get("req_end_time");
    m.interval = 30;
  } else if (m.id == kAllReplayInfo.id) {
    std::optional<int64_t> end = get("req_end_time");
    if (end && *end == 0) end = now;
    m.end = end;
    m.interval = 30;
    for (const Answer& a : m.answers) {
      const std::optional<json> doc = ParseJson(a.text);
      if (!doc || !doc->contains("data")) continue;
      const json& living = (*doc)["data"].value("living_info", json::object());
      if (!end || !BoolAt(living, "valid") || !BoolAt(living, "is_living")) continue;
      const int64_t start = IntAt(living, "start_time");
      const uint64_t span = static_cast<uint64_t>(*end) - static_cast<uint64_t>(start);
      m.start = span > 7200 ? static_cast<int64_t>(static_cast<uint64_t>(*end) - 7200) : start;  // wraps like the plug-in
    }
  }
  if (!m.start || !m.end) {
    m.start.reset();
    if (m.id != kAllReplayInfo.id) m.end.reset();
  }
}

bool FieldIs(const json& fields, const char* key, int64_t value) {
  return fields.is_object() && fields.contains(key) && fields[key].is_number_integer() && AsInt(fields[key]) == value;
}

// Whether a back-end request carries the window of the message (as the flows send it:
// playback as the low 32 bits, the heat curve widened by half its interval).
bool WindowMatches(const Message& m, const Request& r) {
  if (!m.start || !m.end) return false;
  const uint64_t s = static_cast<uint64_t>(*m.start);
  const uint64_t e = static_cast<uint64_t>(*m.end);
  if (r.function == kGetAnchorTransRecordHls.function) {
    return FieldIs(r.fields, "startTime", static_cast<int32_t>(static_cast<uint32_t>(s))) &&
           FieldIs(r.fields, "endTime", static_cast<int32_t>(static_cast<uint32_t>(e)));
  }
  if (r.function == kGetLiveBarrageThermodynamic.function) {
    const uint64_t half = static_cast<uint64_t>(m.interval) >> 1;
    return FieldIs(r.fields, "startTime", static_cast<int64_t>(s - half)) &&
           FieldIs(r.fields, "endTime", static_cast<int64_t>(e + half)) &&
           FieldIs(r.fields, "interval", m.interval);
  }
  return false;
}

// Back-end requests go to the messages that caused them: by function, and by window
// where the request carries one; otherwise the earliest request of that function left.
void MatchRequests(Run& run) {
  const char* const living = kGetLivingInfo.function;
  const char* const playback = kGetAnchorTransRecordHls.function;
  const char* const heat = kGetLiveBarrageThermodynamic.function;
  const char* const highlights = kGetHighlightReplay.function;
  const std::map<int64_t, std::vector<std::string>> functions = {
      {kRealTimePlayback.id, {playback}},
      {kBarrageThermodynamic.id, {heat}},
      {kHighlightReplay.id, {highlights}},
      {kLivingInfo.id, {living}},
      {kAllReplayInfo.id, {living, playback, heat, highlights}},
      {kUpdateReplayInfo.id, {playback, heat, highlights}},
  };
  for (Message& m : run.messages) {
    const auto it = functions.find(m.id);
    if (it == functions.end() || !m.exception.empty()) continue;
    for (const std::string& function : it->second) {
      Request* chosen = nullptr;
      for (Request& r : run.requests) {
        if (r.matched || r.function != function) continue;
        if (WindowMatches(m, r)) {
          chosen = &r;
          break;
        }
        const bool windowed = function == playback || function == heat;
        if (chosen == nullptr && (!windowed || !m.start)) chosen = &r;
      }
      if (chosen != nullptr) {
        chosen->matched = true;
        m.requests.push_back(chosen->seq);
      }
    }
  }
}

Run ReadRun(const std::vector<Event>& events) {
  Run run;
  for (const Event& e : events) {
    const std::string type = e.value("event", "");
    if (type == "start") {
      run.plugin = e.value("plugin", "");
      run.scenario = e.value("scenario", "");
      run.description = e.value("description", "");
      run.now = e.value("now", int64_t{0});
      run.expected.Read(e);
    } else if (type == "init") {
      run.init_failed = !e.value("result", false);
    } else if (type == "message") {
      Message m;
      m.index = e.value("index", int64_t{0});
      m.id = e.value("message", int64_t{0});
      if (e.contains("text")) {
        m.has_text = e["text"].is_string();
        m.shown = m.has_text ? e["text"].get<std::string>() : "(null pointer)";
      } else {
        m.shown = e.value("shown", "");
      }
      m.callback = e.value("callback", true);
      run.by_index[m.index] = run.messages.size();
      run.messages.push_back(m);
    } else if (type == "reply" || type == "notify" || type == "exception" || type == "no_answer") {
      const int64_t index = e.value("index", int64_t{0});
      const auto it = run.by_index.find(index);
      Message* m = it != run.by_index.end() ? &run.messages[it->second] : nullptr;
      if (type == "reply" || type == "notify") {
        const std::string text = e.value("text", "");
        const std::string source =
            type == "reply" ? "message " + std::to_string(e.value("message", int64_t{0}))
                            : "notification " + std::to_string(e.value("id", int64_t{0}));
        if (m != nullptr) m->answers.push_back({type == "reply" ? "reply" : source, text});
        if (const auto value = ParseJson(text)) CollectParts(run, *value, source, index);
      } else if (m != nullptr && type == "exception") {
        m->exception = e.value("what", "");
      } else if (m != nullptr) {
        m->no_answer = true;
      }
    } else if (type == "request") {
      Request r;
      r.seq = e.value("request", int64_t{0});
      r.servant = e.value("servant", "");
      r.function = e.value("function", "");
      if (e.contains("fields")) r.fields = json::parse(e["fields"].dump());
      r.error = e.value("error", "");
      run.by_seq[r.seq] = run.requests.size();
      run.requests.push_back(r);
    } else if (type == "answer") {
      const auto it = run.by_seq.find(e.value("request", int64_t{0}));
      if (it != run.by_seq.end()) run.requests[it->second].answer = e;
    } else if (type == "log") {
      run.logs.push_back({e.value("level", int64_t{0}), e.value("function", ""), e.value("text", "")});
    } else if (type == "timeout") {
      run.timeout = e;
    } else if (type == "end") {
      run.end = e;
    }
  }
  for (Message& m : run.messages) FindWindow(m, run.now);
  MatchRequests(run);
  return run;
}

bool Failed(const Message& m) { return !m.exception.empty() || (m.no_answer && IsRequest(m.id)); }

std::string Status(const Message& m) {
  if (!m.exception.empty()) return "exception left OnMessage";
  const catalogue::HostMessage* served = FindHostMessage(m.id);
  if (served == nullptr || served->answer == catalogue::Answer::kNone) return "no answer expected";
  if (!m.answers.empty()) return "answered";
  if (!m.callback && served->answer == catalogue::Answer::kReplyCallback) return "no answer (empty callback)";
  return "no answer";
}

// --- the timeline ------------------------------------------------------------------------

// The axis: every time of the run near its clock.
TimeAxis ChooseAxis(const Run& run) {
  std::vector<int64_t> points;
  const auto near = [&](int64_t t) {
    const uint64_t d = t < run.now ? static_cast<uint64_t>(run.now) - static_cast<uint64_t>(t)
                                   : static_cast<uint64_t>(t) - static_cast<uint64_t>(run.now);
    if (d <= static_cast<uint64_t>(kAxisReach)) points.push_back(t);
  };
  near(run.now);
  for (const Message& m : run.messages) {
    if (m.start) near(*m.start);
    if (m.end) near(*m.end);
  }
  for (const Part& p : run.heat) {
    const json& list = p.value["barrage_list"];
    if (!list.empty()) {
      near(IntAt(list.front(), "from"));
      near(IntAt(list.back(), "to"));
    }
  }
  for (const Part& p : run.highlights) {
    for (const json& item : p.value["highlight_list"]) near(IntAt(item, "event_time"));
  }
  for (const Part& p : run.playback) {
    near(IntAt(p.value, "start_time"));
    near(IntAt(p.value, "end_time"));
  }
  for (const Part& p : run.living) {
    if (BoolAt(p.value, "is_living")) near(IntAt(p.value, "start_time"));
  }
  const auto [lo, hi] = std::minmax_element(points.begin(), points.end());
  int64_t a = *lo;
  const int64_t b = *hi;
  if (a == b) a = b - 3600;
  return layout::MakeAxis(a, b, kPlotX0, kPlotX1);
}

std::string Hover(const std::string& text) { return "<title>" + E(text) + "</title>"; }

struct Svg {
  std::string body;
  double y = 0;  // top of the next lane
};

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
  const double height = std::max(34.0, 10 + row * static_cast<double>(run.playback.size()));
  LaneName(svg, svg.y, height, "Recorded span", "start_time to end_time");
  double y = svg.y + 8;
  for (const Part& p : run.playback) {
    const layout::Window w = layout::NormalizeWindow(IntAt(p.value, "start_time"), IntAt(p.value, "end_time"));
    const double x0 = axis.X(w.lo);
    const double x1 = std::max(axis.X(w.hi), x0 + 2);
    const std::string hover = p.source + ": recorded " + layout::UtcDateTime(w.lo) + " to " +
                              layout::UtcDateTime(w.hi) + (w.wraps ? " (end before start)" : "") + "\n" +
                              StrAt(p.value, "replay_url") + "\n" + std::to_string(IntAt(p.value, "width")) + "x" +
                              std::to_string(IntAt(p.value, "height"));
    svg.body += "<rect class=\"recorded" + std::string(w.wraps ? " wraps" : "") + "\" x=\"" + Num(x0) + "\" y=\"" +
                Num(y) + "\" width=\"" + Num(x1 - x0) + "\" height=\"12\">" + Hover(hover) + "</rect>";
    svg.body += "<text class=\"small\" x=\"" + Num(x0 + 4) + "\" y=\"" + Num(y + 10) + "\">" + E(p.source) + "</text>";
    svg.body += OffAxis(axis, w.lo, y + 6) + OffAxis(axis, w.hi, y + 6);
    y += row;
  }
  svg.y += height;
}

void DrawHeat(Svg& svg, const Part& part, const TimeAxis& axis) {
  const double height = 96;
  const double top = svg.y + 18;
  const double bottom = svg.y + height - 8;
  const json& list = part.value["barrage_list"];
  const int64_t interval = IntAt(part.value, "interval");
  LaneName(svg, svg.y, height, "Heat · " + part.source,
           Counted(list.size(), "bucket", "buckets") + " of " + std::to_string(interval) + " s");
  int64_t top_count = 1;
  for (const json& item : list) top_count = std::max(top_count, IntAt(item, "count"));
  const bool has_peak = BoolAt(part.value, "has_max_barrage");
  const int64_t peak = IntAt(part.value, "max_barrage_index");
  svg.body += "<g class=\"heat\" data-source=\"" + E(part.source) + "\" data-buckets=\"" +
              std::to_string(list.size()) + "\"" +
              (has_peak ? " data-peak-index=\"" + std::to_string(peak) + "\"" : std::string()) + ">";
  std::vector<double> centres;
  centres.reserve(list.size());
  const bool titles = list.size() <= kBarTitles;
  for (size_t i = 0; i < list.size(); ++i) {
    const json& item = list[i];
    const int64_t from = IntAt(item, "from");
    const int64_t to = IntAt(item, "to");
    const int64_t count = IntAt(item, "count");
    const double x0 = axis.X(std::min(from, to));
    const double x1 = std::max(axis.X(std::max(from, to)), x0 + 0.3);
    const double h = std::max(0.0, static_cast<double>(std::max<int64_t>(0, count)) / static_cast<double>(top_count) *
                                       (bottom - top));
    const std::string x = Num(x0);
    const std::string w = Num(std::max(0.1, x1 - x0 - (x1 - x0 > 2 ? 0.4 : 0)));
    centres.push_back(x0 + (x1 - x0) / 2);
    svg.body += "<rect class=\"bar" + std::string(has_peak && static_cast<int64_t>(i) == peak ? " top" : "") +
                "\" x=\"" + x + "\" y=\"" + Num(bottom - h) + "\" width=\"" + w + "\" height=\"" + Num(h) + "\"";
    if (titles) {
      svg.body += ">" + Hover("bucket " + std::to_string(i) + ": " + layout::UtcClock(from) + " to " +
                              layout::UtcClock(to) + ", " + Counted(count, "comment", "comments")) +
                  "</rect>";
    } else {
      svg.body += "/>";
    }
  }
  if (!titles && !list.empty()) {
    // Too many buckets for a hover text each: strips of neighbouring buckets, each
    // telling its span and largest count.
    const size_t per = (list.size() + kHoverStrips - 1) / kHoverStrips;
    for (size_t i = 0; i < list.size(); i += per) {
      const size_t j = std::min(list.size(), i + per) - 1;
      int64_t most = 0;
      for (size_t k = i; k <= j; ++k) most = std::max(most, IntAt(list[k], "count"));
      const double x0 = axis.X(IntAt(list[i], "from"));
      const double x1 = std::max(axis.X(IntAt(list[j], "to")), x0 + 0.5);
      svg.body += "<rect class=\"strip\" x=\"" + Num(x0) + "\" y=\"" + Num(top) + "\" width=\"" + Num(x1 - x0) +
                  "\" height=\"" + Num(bottom - top) + "\">" +
                  Hover("buckets " + std::to_string(i) + " to " + std::to_string(j) + ": " +
                        layout::UtcClock(IntAt(list[i], "from")) + " to " + layout::UtcClock(IntAt(list[j], "to")) +
                        ", up to " + Counted(most, "comment", "comments")) +
                  "</rect>";
    }
  }
  if (has_peak && peak >= 0 && static_cast<size_t>(peak) < list.size()) {
    const double cx = centres[static_cast<size_t>(peak)];
    const int64_t count = IntAt(part.value, "max_barrage_count");
    svg.body += "<path class=\"peak\" data-index=\"" + std::to_string(peak) + "\" data-x=\"" + Num(cx) + "\" d=\"M" +
                Num(cx) + " " + Num(top - 2) + " l-5 -8 h10z\">" +
                Hover("peak: bucket " + std::to_string(peak) + ", " + Counted(count, "comment", "comments")) +
                "</path>";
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

std::string HighlightHover(const json& item) {
  return StrAt(item, "title") + (StrAt(item, "title").empty() ? "" : "\n") + layout::UtcDateTime(IntAt(item, "event_time")) +
         "\ntype " + std::to_string(IntAt(item, "type")) + " · " + StrAt(item, "event_name") + " · vid " +
         std::to_string(IntAt(item, "vid"));
}

// A label no wider than this many characters (whole UTF-8 characters).
std::string ShortLabel(const std::string& text, size_t chars) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == chars) return text.substr(0, i) + "…";
  }
  return text;
}

size_t Chars(const std::string& text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

void DrawHighlights(Svg& svg, const Part& part, const TimeAxis& axis) {
  const double height = 104;
  const json& list = part.value["highlight_list"];
  const double y_service = svg.y + 22;
  const double y_soaring = svg.y + 62;
  LaneName(svg, svg.y, height, "Highlights · " + part.source, Counted(list.size(), "moment", "moments"));
  svg.body += "<text class=\"row-name\" x=\"" + Num(kPlotX0 - 6) + "\" y=\"" + Num(y_service + 4) +
              "\" text-anchor=\"end\">highlights</text><text class=\"row-name soar\" x=\"" + Num(kPlotX0 - 6) +
              "\" y=\"" + Num(y_soaring + 4) + "\" text-anchor=\"end\">soaring</text>";
  svg.body += "<g class=\"highlights\" data-source=\"" + E(part.source) + "\" data-count=\"" +
              std::to_string(list.size()) + "\">";
  // Labels: in time order, thinned to what fits in a row under each marker row.
  struct Label {
    double x;
    std::string text;
    bool soaring;
  };
  std::vector<Label> service_labels;
  std::vector<Label> soaring_labels;
  for (const json& item : list) {
    const int64_t t = IntAt(item, "event_time");
    const bool soaring = IntAt(item, "type") == 1001;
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
    const std::string name = StrAt(item, "title").empty() ? StrAt(item, "event_name") : StrAt(item, "title");
    (soaring ? soaring_labels : service_labels).push_back({x, ShortLabel(name, 18), soaring});
  }
  for (std::vector<Label>* labels : {&service_labels, &soaring_labels}) {
    std::stable_sort(labels->begin(), labels->end(), [](const Label& a, const Label& b) { return a.x < b.x; });
    std::vector<double> xs;
    std::vector<double> widths;
    for (Label& l : *labels) {
      const double width = 6.2 * static_cast<double>(Chars(l.text)) + 6;
      l.x = std::min(l.x, kWidth - width);  // a label at the right edge stays inside the picture
      xs.push_back(l.x - 3);
      widths.push_back(width);
    }
    const std::vector<int> rows = layout::AssignLabelRows(xs, widths, 6, 1);
    for (size_t i = 0; i < labels->size(); ++i) {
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
    double x0 = axis.x1 - 4;
    double x1 = axis.x1;
    if (m->start && m->end) {
      const layout::Window w = layout::NormalizeWindow(*m->start, *m->end);
      x0 = axis.X(w.lo);
      x1 = axis.X(w.hi);
    } else if (m->end) {
      x0 = x1 = axis.X(*m->end);
    }
    labels.push_back(label);
    xs.push_back(x0);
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
    cls += failed ? " failed" : (m.answers.empty() ? " unanswered" : " ok");
    std::string hover = "#" + std::to_string(m.index) + " message " + std::to_string(m.id) + " (" + MessageName(m.id) +
                        "): " + Status(m);
    if (!m.exception.empty()) hover += "\n" + m.exception;
    std::string shape;
    if (m.start && m.end) {
      const layout::Window w = layout::NormalizeWindow(*m.start, *m.end);
      if (w.wraps) cls += " wraps";
      const double x0 = axis.X(w.lo);
      const double x1 = std::max(axis.X(w.hi), x0 + 1.5);
      hover += "\n" + layout::UtcDateTime(*m.start) + " to " + layout::UtcDateTime(*m.end) +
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
      const double x = axis.X(m.end.value_or(run.now));
      shape = "<path class=\"bracket point\" d=\"M" + Num(x) + " " + Num(y + 10) + " v-8\"/><circle class=\"" +
              std::string(failed ? "fail-dot" : "dot") + "\" cx=\"" + Num(x) + "\" cy=\"" + Num(y + 4) + "\" r=\"4\"/>";
    }
    const double lx = std::min(xs[i], kPlotX1 - 6.4 * static_cast<double>(Chars(labels[i])) - 4);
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
  for (const Part& p : run.heat) DrawHeat(svg, p, axis);
  for (const Part& p : run.highlights) DrawHighlights(svg, p, axis);
  DrawWindows(svg, run, axis);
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
  for (const Part& p : run.living) {
    if (BoolAt(p.value, "is_living")) starts.insert(IntAt(p.value, "start_time"));
  }
  for (int64_t t : starts) {
    const double x = axis.X(t);
    overlay += "<line class=\"live-start\" x1=\"" + Num(x) + "\" x2=\"" + Num(x) + "\" y1=\"36\" y2=\"" + Num(bottom) +
               "\">" + Hover("live since " + layout::UtcDateTime(t)) + "</line><text class=\"live-label\" x=\"" +
               Num(x + 4) + "\" y=\"" + Num(bottom - 4) + "\">live start " + E(layout::UtcClock(t)) + "</text>";
  }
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
)";

std::string RequestRow(const Request& r) {
  std::string row = "<tr><td>" + std::to_string(r.seq) + "<td>" + E(r.servant + "/" + r.function) + "<td class=\"t\">" +
                    (r.error.empty() ? E(r.fields.dump(-1, ' ', false, json::error_handler_t::replace))
                                     : "<span class=\"bad\">undecodable: " + E(r.error) + "</span>");
  if (!r.answer) return row + "<td colspan=\"3\" class=\"bad\">not answered</td></tr>";
  const Event& a = *r.answer;
  const bool error = a.value("answer", "") == "error";
  row += "<td>" + E(a.value("answer", "")) + (a.value("handler_raised", false) ? " (handler raised)" : "") + "<td>" +
         std::to_string(a.value("latency_ms", int64_t{0})) + " ms<td>" +
         (error ? "error_type " + std::to_string(a.value("error_type", int64_t{0})) + ", error_code " +
                      std::to_string(a.value("error_code", int64_t{0}))
                : std::to_string(a.value("bytes", int64_t{0})) + " bytes") +
         "</td></tr>";
  return row;
}

const char kRequestHead[] = "<tr><th>#<th>function<th>fields<th>answer<th>latency<th>size</tr>";

std::string MessageSection(const Run& run, const Message& m) {
  const bool failed = Failed(m);
  std::string out = "<details id=\"m" + std::to_string(m.index) + "\" class=\"msg" + (failed ? " failed" : "") + "\"" +
                    (failed ? " open" : "") + "><summary><b>#" + std::to_string(m.index) + "</b> " +
                    std::to_string(m.id) + " " + E(MessageName(m.id)) + " — <span class=\"tag " +
                    (failed ? "fail" : m.answers.empty() ? "" : "ok") + "\">" + E(Status(m)) + "</span></summary>";
  out += "<div class=\"mute\">parameters" + std::string(m.callback ? "" : " (empty callback)") + "</div><pre>" +
         E(m.shown.empty() ? "(empty text)" : m.shown) + "</pre>";
  if (m.start && m.end) {
    out += "<div class=\"mute\">window " + E(layout::UtcDateTime(*m.start)) + " (" +
           E(layout::RelativeLabel(*m.start, run.now)) + ") to " + E(layout::UtcDateTime(*m.end)) + " (" +
           E(layout::RelativeLabel(*m.end, run.now)) + ")" + (*m.end < *m.start ? " — end before start" : "") +
           "</div>";
  }
  if (!m.exception.empty()) out += "<div class=\"bad\">exception: " + E(m.exception) + "</div>";
  if (!m.requests.empty()) {
    out += "<div class=\"mute\">back-end requests</div><table>" + std::string(kRequestHead);
    for (int64_t seq : m.requests) out += RequestRow(run.requests[run.by_seq.at(seq)]);
    out += "</table>";
  }
  for (const Answer& a : m.answers) {
    out += "<details open><summary>" + E(a.kind) + " (" + std::to_string(a.text.size()) + " bytes)</summary><pre>" +
           E(PrettyJson(a.text)) + "</pre></details>";
  }
  if (failed && m.exception.empty()) {
    out += "<div class=\"bad\">no answer came; the plug-in's log tells why</div>";
  }
  return out + "</details>";
}

std::string LogTable(const Run& run) {
  std::string out = "<table class=\"log\"><tr><th>level<th>function<th>text</tr>";
  const size_t n = run.logs.size();
  for (size_t i = 0; i < n; ++i) {
    if (n > kLogHead + kLogTail && i == kLogHead) {
      out += "<tr><td colspan=\"3\" class=\"mute\">… " + std::to_string(n - kLogHead - kLogTail) +
             " lines left out here (replay-host --output ndjson carries every line) …</td></tr>";
      i = n - kLogTail - 1;
      continue;
    }
    const LogLine& l = run.logs[i];
    const bool error = l.level == 40000;
    const std::string* why = run.expected.Why(l.level, l.text);
    out += std::string(why != nullptr ? "<tr class=\"expected\">" : error ? "<tr class=\"err\">" : "<tr>") + "<td>" +
           (error ? "error" : l.level == 20000 ? "info" : std::to_string(l.level)) + "<td>" + E(l.function) +
           "<td class=\"t\">" + E(l.text) +
           (why != nullptr ? "<div class=\"why\">expected by the scenario: " + E(*why) + "</div>" : std::string()) +
           "</tr>";
  }
  return out + "</table>";
}

const char kScript[] =
    "<script id=\"report-script\">(function(){function open(){var h=location.hash.slice(1);if(!h)return;"
    "var d=document.getElementById(h);if(d&&d.tagName==='DETAILS'){d.open=true;}}"
    "window.addEventListener('hashchange',open);open();})();</script>";

}  // namespace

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
    bool ok = len > 0 && i + len <= n && s[i + 1] >= lo && s[i + 1] <= hi;
    for (size_t k = 2; ok && k < len; ++k) ok = s[i + k] >= 0x80 && s[i + k] <= 0xBF;
    if (ok) {
      out.append(text, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string RenderHtmlReport(const std::vector<Event>& events) {
  const Run run = ReadRun(events);
  size_t errors = 0;
  size_t expected = 0;
  for (const LogLine& l : run.logs) {
    errors += l.level == 40000 ? 1 : 0;
    expected += run.expected.Why(l.level, l.text) != nullptr ? 1 : 0;
  }
  size_t answered = 0;
  for (const Request& r : run.requests) answered += r.answer ? 1 : 0;
  size_t failed = 0;
  for (const Message& m : run.messages) failed += Failed(m) ? 1 : 0;
  const auto count = [&](const char* key) -> int64_t { return run.end ? run.end->value(key, int64_t{0}) : 0; };

  std::string page;
  page.reserve(1 << 20);
  page += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
          "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
          "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
          "script-src 'unsafe-inline'; img-src data:\">"
          "<title>Replay report: " +
          E(run.scenario) + "</title><style>" + kStyle + "</style></head><body>";
  page += "<header><h1>Replay report</h1><p>scenario: " + E(run.scenario) + "</p>";
  if (!run.description.empty()) page += "<p>" + E(run.description) + "</p>";
  page += "<p>clock: " + E(layout::UtcDateTime(run.now)) + " (" + std::to_string(run.now) + ") · plug-in: " +
          PluginName(run.plugin) + "</p></header><main>";

  page += "<section class=\"card\"><div class=\"summary\" id=\"summary\"><span><b>" +
          std::to_string(run.messages.size()) + "</b> " + Noun(run.messages.size(), "message", "messages") +
          "</span><span><b>" + std::to_string(answered) + "</b> of " +
          Counted(run.requests.size(), "back-end request", "back-end requests") + " answered</span><span><b>" +
          std::to_string(count("replies")) + "</b> " + Noun(count("replies"), "reply", "replies") + "</span><span><b>" +
          std::to_string(count("notifications")) + "</b> " + Noun(count("notifications"), "notification", "notifications") +
          "</span><span" + (count("exceptions") > 0 ? " class=\"bad\"" : "") + "><b>" +
          std::to_string(count("exceptions")) + "</b> " + Noun(count("exceptions"), "exception", "exceptions") +
          "</span><span" + (errors > expected ? " class=\"bad\"" : "") + "><b>" + std::to_string(errors) + "</b> " +
          Noun(errors, "error line", "error lines") +
          (expected > 0 ? ", " + std::string(expected == errors ? "all " : "") + std::to_string(expected) +
                              " expected by the scenario"
                        : std::string()) +
          "</span>";
  if (failed > 0) {
    page += "<span class=\"bad\"><b>" + std::to_string(failed) + "</b> " +
            Noun(failed, "message without its answer", "messages without their answer") + "</span>";
  }
  if (run.timeout) {
    page += "<span class=\"bad\">the run hit its time bound after " +
            std::to_string(run.timeout->value("after_ms", int64_t{0})) + " ms</span>";
  }
  if (run.init_failed) page += "<span class=\"bad\">InitPlugin returned false</span>";
  page += "</div><div class=\"legend\"><span><i class=\"sw\" style=\"background:var(--heat)\"></i>comments per bucket"
          "</span><span><i class=\"sw\" style=\"background:var(--peak)\"></i>peak</span><span><i class=\"sw\" "
          "style=\"background:var(--hl)\"></i>highlight</span><span><i class=\"sw\" style=\"background:var(--soar)\">"
          "</i>barrage soaring</span><span><i class=\"sw\" style=\"background:rgba(22,163,74,.35)\"></i>recorded span"
          "</span><span><i class=\"sw\" style=\"background:var(--live)\"></i>live start</span><span><i class=\"sw\" "
          "style=\"background:#0f766e\"></i>window answered</span><span><i class=\"sw\" style=\"background:var(--fail)"
          "\"></i>no answer</span><span>hover any mark for its values; click a window for its message</span></div>"
          "</section>";
  page += "<section class=\"card\">" + Timeline(run) + "</section>";

  page += "<div class=\"cols\"><section class=\"card\"><h2>Messages</h2>";
  for (const Message& m : run.messages) page += MessageSection(run, m);
  if (run.messages.empty()) page += "<p class=\"mute\">no message was sent</p>";
  std::string unmatched;
  for (const Request& r : run.requests) {
    if (!r.matched) unmatched += RequestRow(r);
  }
  if (!unmatched.empty()) {
    page += "<h2>Other back-end requests</h2><table>" + std::string(kRequestHead) + unmatched + "</table>";
  }
  page += "</section><section class=\"card\"><h2>Plug-in log (" + Counted(run.logs.size(), "line", "lines") + ", " +
          Counted(errors, "error", "errors") + ")</h2>" + LogTable(run) + "</section></div>";
  page += "</main>" + std::string(kScript) + "</body></html>\n";
  return page;
}

void HtmlReporter::Write(const std::vector<Event>& events, std::ostream& out) {
  out << RenderHtmlReport(events);
}

}  // namespace sim
