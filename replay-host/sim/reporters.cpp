#include "sim/reporters.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>

#include "catalogue.h"
#include "sim/expected_errors.h"
#include "sim/timeline_layout.h"

namespace sim {

namespace {

using nlohmann::json;

// Texts of the plug-in are shown as they are; bytes that are not UTF-8 become U+FFFD
// rather than ending the report.
std::string Dump(const Event& event) { return event.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string Indent(const std::string& text, const std::string& prefix) {
  std::string out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) out += prefix + line + "\n";
  return out;
}

std::optional<json> ParseJson(const std::string& text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool IsFlat(const json& value) {
  if (!value.is_structured()) return true;
  if (!value.is_object()) return false;
  for (const json& member : value) {
    if (member.is_structured()) return false;
  }
  return true;
}

std::string Compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Objects one key per line; arrays of flat elements one element per line, with the
// middle of a long array left out (the ndjson output carries every element).
void PrettyInto(std::string& out, const json& value, const std::string& indent) {
  constexpr size_t kHead = 4;
  constexpr size_t kTail = 2;
  if (value.is_object() && !value.empty()) {
    out += "{\n";
    size_t i = 0;
    for (const auto& [key, member] : value.items()) {
      out += indent + "  " + Compact(json(key)) + ": ";
      PrettyInto(out, member, indent + "  ");
      out += ++i < value.size() ? ",\n" : "\n";
    }
    out += indent + "}";
  } else if (value.is_array() && !value.empty()) {
    out += "[\n";
    const bool elide = value.size() > kHead + kTail + 2 &&
                       std::all_of(value.begin(), value.end(), [](const json& e) { return IsFlat(e); });
    for (size_t i = 0; i < value.size(); ++i) {
      if (elide && i == kHead) {
        out += indent + "  ... " + std::to_string(value.size() - kHead - kTail) + " more ...\n";
        i = value.size() - kTail - 1;
        continue;
      }
      out += indent + "  ";
      if (IsFlat(value[i])) {
        out += Compact(value[i]);
      } else {
        PrettyInto(out, value[i], indent + "  ");
      }
      out += i + 1 < value.size() ? ",\n" : "\n";
    }
    out += indent + "]";
  } else {
    out += Compact(value);
  }
}

std::string Pretty(const std::string& text) { return PrettyJson(text); }

std::string Shorten(std::string text, size_t width) {
  if (text.size() <= width) return text;
  size_t cut = width;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  return text.substr(0, cut) + "...";
}

std::string Clock(int64_t t) { return layout::UtcClock(t); }

std::string Date(int64_t t) { return layout::UtcDateTime(t); }

std::string Relative(int64_t t, int64_t now) { return layout::RelativeLabel(t, now); }

// The heat curve and highlights found in the answers, in the shapes the plug-in sends.
struct Pictures {
  std::optional<json> heat;        // a barrage_thermodynamic_info object
  std::string heat_source;
  bool heat_from_message = false;
  std::optional<json> highlights;  // a highlight_replay_info object
  std::string highlight_source;
  bool highlights_from_message = false;
};

// The first answer of a message (heat curve, highlights) wins; an aggregate document only
// fills in what no message answered.
void Collect(Pictures& pictures, const json& value, const std::string& source, bool from_message) {
  if (!value.is_object()) return;
  if (value.contains("barrage_list") && value.value("valid", false) &&
      (!pictures.heat || (from_message && !pictures.heat_from_message))) {
    pictures.heat = value;
    pictures.heat_source = source;
    pictures.heat_from_message = from_message;
  }
  if (value.contains("highlight_list") && value.value("valid", false) &&
      (!pictures.highlights || (from_message && !pictures.highlights_from_message))) {
    pictures.highlights = value;
    pictures.highlight_source = source;
    pictures.highlights_from_message = from_message;
  }
  if (value.contains("data")) {
    const json& data = value["data"];
    if (data.is_object()) {
      if (data.contains("barrage_thermodynamic_info")) {
        Collect(pictures, data["barrage_thermodynamic_info"], source, from_message);
      }
      if (data.contains("highlight_replay_info")) Collect(pictures, data["highlight_replay_info"], source, from_message);
    }
  }
}

int64_t AsInt(const json& v) {
  if (v.is_number_unsigned()) return static_cast<int64_t>(v.get<uint64_t>());
  if (v.is_number_integer()) return v.get<int64_t>();
  return 0;
}

void WriteHeat(std::ostream& out, const json& heat, const std::string& source, int64_t now,
               const std::optional<json>& highlights) {
  const json& list = heat["barrage_list"];
  std::vector<int64_t> counts;
  for (const json& item : list) counts.push_back(AsInt(item.value("count", json(0))));
  out << "Heat curve (" << source << "): " << counts.size() << " buckets of " << AsInt(heat["interval"]) << " s";
  if (counts.empty()) {
    out << ", empty\n\n";
    return;
  }
  const int64_t from = AsInt(list.front()["from"]);
  const int64_t to = AsInt(list.back()["to"]);
  out << " from " << Clock(from) << " to " << Clock(to) << " UTC\n";
  const size_t width = std::min<size_t>(counts.size(), 72);
  out << "  " << Sparkline(counts, width) << "\n";
  const auto column_of = [&](int64_t t) -> std::optional<size_t> {
    if (to <= from || t < from || t > to) return std::nullopt;
    return std::min(width - 1, static_cast<size_t>((t - from) * static_cast<int64_t>(width) / (to - from)));
  };
  if (heat.value("has_max_barrage", false)) {
    const size_t index = static_cast<size_t>(AsInt(heat["max_barrage_index"]));
    const size_t column = index * width / counts.size();
    out << "  " << std::string(column, ' ') << "^\n";
    if (index < list.size()) {
      out << "  peak: bucket " << index << " (" << Clock(AsInt(list[index]["from"])) << "-"
          << Clock(AsInt(list[index]["to"])) << ", " << Relative(AsInt(list[index]["from"]), now) << "), "
          << AsInt(heat["max_barrage_count"]) << " comments\n";
    }
  } else {
    out << "  no peak stands out\n";
  }
  if (highlights) {
    std::string marks(width, ' ');
    bool any = false;
    for (const json& item : (*highlights)["highlight_list"]) {
      if (const auto column = column_of(AsInt(item["event_time"]))) {
        marks[*column] = '|';
        any = true;
      }
    }
    if (any) out << "  " << marks << "  highlights\n";
  }
  const auto [low, high] = std::minmax_element(counts.begin(), counts.end());
  out << "  counts " << *low << " to " << *high << "\n\n";
}

void WriteHighlights(std::ostream& out, const json& info, const std::string& source, int64_t now) {
  const json& list = info["highlight_list"];
  out << "Highlights (" << source << "): " << list.size() << "\n";
  for (const json& item : list) {
    const int64_t t = AsInt(item["event_time"]);
    std::string name = item.value("event_name", "");
    const std::string title = item.value("title", "");
    if (!title.empty()) name += (name.empty() ? "" : " - ") + title;
    out << "  " << Clock(t) << "  " << Relative(t, now) << "  type " << AsInt(item["type"]) << "  " << name << "\n";
  }
  out << "\n";
}

}  // namespace

std::string MessageName(int64_t id) {
  const replay::catalogue::HostMessage* message = replay::catalogue::FindHostMessage(id);
  return message != nullptr ? message->name : "unknown message";
}

std::string PrettyJson(const std::string& text) {
  const std::optional<json> value = ParseJson(text);
  if (!value) return text;
  std::string out;
  PrettyInto(out, *value, "");
  return out;
}

std::string Sparkline(const std::vector<int64_t>& counts, size_t width) {
  static const char* const kBlocks[] = {"\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"};
  if (counts.empty() || width == 0) return {};
  width = std::min(width, counts.size());
  std::vector<int64_t> columns(width, 0);
  for (size_t i = 0; i < counts.size(); ++i) {
    const size_t c = i * width / counts.size();
    columns[c] = std::max(columns[c], counts[i]);
  }
  const int64_t top = std::max<int64_t>(1, *std::max_element(columns.begin(), columns.end()));
  std::string out;
  for (int64_t value : columns) {
    const int64_t v = std::max<int64_t>(0, value);
    // In floating point: v * 7 leaves the 64-bit range for counts near its top.
    out += kBlocks[std::min<int64_t>(7, static_cast<int64_t>(static_cast<double>(v) * 7 / static_cast<double>(top)))];
  }
  return out;
}

void NdjsonReporter::Emit(const Event& event) {
  const std::string line = Dump(event);
  std::lock_guard<std::mutex> lock(mutex_);
  out_ << line << '\n';
  out_.flush();
}

void NdjsonReporter::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  out_.flush();
}

void CollectingReporter::Emit(const Event& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(event);
}

void CollectingReporter::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  Write(events_, out_);
  out_.flush();
}

void TextReporter::Write(const std::vector<Event>& events, std::ostream& out) {
  int64_t now = 0;
  struct MessageView {
    Event sent;
    std::vector<std::string> answers;  // rendered
  };
  std::vector<MessageView> messages;
  std::map<int64_t, size_t> by_index;
  std::vector<Event> requests;
  std::map<int64_t, Event> answers;
  std::vector<Event> logs;
  std::vector<Event> notifies;
  std::optional<Event> end;
  std::vector<std::string> notes;
  Pictures pictures;
  ExpectedErrors expected;

  for (const Event& e : events) {
    const std::string type = e.value("event", "");
    if (type == "start") {
      now = e.value("now", int64_t{0});
      expected.Read(e);
      out << "replay-host: plug-in " << e.value("plugin", "") << "\n";
      out << "scenario: " << e.value("scenario", "") << "\n";
      if (!e.value("description", "").empty()) out << Indent(e.value("description", ""), "  ");
      out << "clock: " << Date(now) << " (" << now << ")\n\n";
    } else if (type == "init") {
      if (!e.value("result", false)) notes.push_back("InitPlugin returned false");
    } else if (type == "message") {
      by_index[e.value("index", int64_t{0})] = messages.size();
      messages.push_back({e, {}});
    } else if (type == "exception") {
      const auto it = by_index.find(e.value("index", int64_t{0}));
      if (it != by_index.end()) messages[it->second].answers.push_back("exception left OnMessage: " + e.value("what", ""));
    } else if (type == "reply") {
      const auto it = by_index.find(e.value("index", int64_t{0}));
      const std::string text = e.value("text", "");
      if (it != by_index.end()) messages[it->second].answers.push_back("reply:\n" + Indent(Pretty(text), "  "));
      if (const auto value = ParseJson(text)) {
        Collect(pictures, *value, "message " + std::to_string(e.value("message", int64_t{0})), true);
      }
    } else if (type == "notify") {
      notifies.push_back(e);
      const int64_t id = e.value("id", int64_t{0});
      const int64_t for_message = e.value("index", int64_t{0});
      const std::string text = e.value("text", "");
      const auto it = by_index.find(for_message);
      const std::string rendered = "notification " + std::to_string(id) + ":\n" + Indent(Pretty(text), "  ");
      if (it != by_index.end()) {
        messages[it->second].answers.push_back(rendered);
      } else {
        notes.push_back(rendered);
      }
      if (const auto value = ParseJson(text)) Collect(pictures, *value, "notification " + std::to_string(id), false);
    } else if (type == "no_answer") {
      const auto it = by_index.find(e.value("index", int64_t{0}));
      if (it != by_index.end()) messages[it->second].answers.push_back("no answer (the plug-in log below tells why)");
    } else if (type == "request") {
      requests.push_back(e);
    } else if (type == "answer") {
      answers[e.value("request", int64_t{0})] = e;
    } else if (type == "log") {
      logs.push_back(e);
    } else if (type == "timeout") {
      notes.push_back("the run hit its time bound after " + std::to_string(e.value("after_ms", int64_t{0})) +
                      " ms with " + std::to_string(e.value("outstanding", int64_t{0})) +
                      " back-end request(s) outstanding");
    } else if (type == "end") {
      end = e;
    }
  }

  out << "Messages\n";
  for (const MessageView& m : messages) {
    const int64_t id = m.sent.value("message", int64_t{0});
    out << "  #" << m.sent.value("index", int64_t{0}) << "  " << id << "  " << MessageName(id);
    if (m.sent.contains("text")) {
      const Event& text = m.sent["text"];
      out << "  " << (text.is_null()                          ? std::string("(null pointer)")
                      : text.get<std::string>().empty() ? std::string("(empty text)")
                                                        : Shorten(text.get<std::string>(), 110));
    } else if (m.sent.contains("shown")) {
      out << "  " << m.sent.value("shown", "");
    }
    if (!m.sent.value("callback", true)) out << "  (empty callback)";
    out << "\n";
    if (m.answers.empty()) {
      out << "      " << (replay::catalogue::IsRequest(id) ? "no answer" : "no answer expected") << "\n";
    }
    for (const std::string& a : m.answers) out << Indent(a, "      ");
  }
  out << "\n";

  out << "Back-end requests\n";
  if (requests.empty()) out << "  none\n";
  for (const Event& r : requests) {
    const int64_t n = r.value("request", int64_t{0});
    out << "  " << n << "  " << r.value("servant", "") << "/" << r.value("function", "") << "  ";
    out << (r.contains("fields") ? Shorten(Dump(r["fields"]), 110) : "undecodable: " + r.value("error", "")) << "\n";
    const auto it = answers.find(n);
    if (it == answers.end()) {
      out << "       not answered\n";
    } else {
      const Event& a = it->second;
      out << "       answered: " << a.value("answer", "") << " after " << a.value("latency_ms", int64_t{0}) << " ms";
      if (a.value("answer", "") == "error") {
        out << " (error_type " << a.value("error_type", int64_t{0}) << ", error_code " << a.value("error_code", int64_t{0})
            << ")";
      } else {
        out << " (" << a.value("bytes", int64_t{0}) << " bytes)";
      }
      out << "\n";
    }
  }
  out << "\n";

  if (pictures.heat) WriteHeat(out, *pictures.heat, pictures.heat_source, now, pictures.highlights);
  if (pictures.highlights) WriteHighlights(out, *pictures.highlights, pictures.highlight_source, now);

  out << "Plug-in log (" << logs.size() << " lines)\n";
  size_t errors = 0;
  size_t expected_errors = 0;
  for (const Event& l : logs) {
    const int64_t level = l.value("level", int64_t{0});
    const std::string* why = expected.Why(level, l.value("text", ""));
    errors += level == 40000 ? 1 : 0;
    expected_errors += why != nullptr ? 1 : 0;
    out << "  " << (level == 40000 ? "error" : level == 20000 ? "info " : std::to_string(level)) << "  "
        << l.value("function", "") << ": " << l.value("text", "")
        << (why != nullptr ? "  (expected)" : "") << "\n";
  }
  if (!expected.empty()) {
    out << "  " << errors << " error line(s), " << expected_errors << " of them expected by the scenario:\n";
    for (const auto& [text, why] : expected.lines()) out << "    " << text << "\n      " << why << "\n";
  }
  out << "\n";
  for (const std::string& note : notes) out << "Note: " << note << "\n";
  if (end) {
    out << "Done: " << end->value("messages", int64_t{0}) << " messages, " << end->value("requests", int64_t{0})
        << " back-end requests (" << end->value("answered", int64_t{0}) << " answered), "
        << end->value("replies", int64_t{0}) << " replies, " << end->value("notifications", int64_t{0})
        << " notifications, " << end->value("exceptions", int64_t{0}) << " exceptions"
        << (end->value("timed_out", false) ? ", TIMED OUT" : "") << "\n";
  }
}

}  // namespace sim
