/*
 * Builds the report's model of a run in two passes: ReadEvent files events as they come, and
 * Conclude, once they have ended, computes the windows and links requests to messages. Both change
 * the caller's Run and keep no state of their own. Replies, notifications and failures find their
 * message through Kept, which relies on the message events having come earlier and in number
 * order. The bounds are applied on arrival, so much of what is dropped survives only in the
 * counters. The counter detailed_waiting decides how long back-end requests are still kept after
 * the last detailed message.
 */
#include "sim/report_model.h"

#include <exception>
#include <type_traits>
#include <utility>

#include "catalogue.h"
#include "message_params.h"
#include "window_rules.h"

namespace sim::report {

namespace {

using nlohmann::json;
namespace catalogue = replay::catalogue;
namespace rules = replay::window;

// ---- windows ------------------------------------------------------------------------------

struct WindowContext {
  int64_t now = 0;
  // Empty when no answer of the message held living info that is live; then the all-replay window
  // stays without a start.
  std::optional<int64_t> living_start;
};

// The window of each parameter record that has one, as its flow takes it.
MessageWindow WindowFrom(const replay::TimeWindowParams& p, const WindowContext& /*context*/) {
  // The 0 says that this window has no buckets.
  return {static_cast<int64_t>(p.start_time), static_cast<int64_t>(p.end_time), 0};
}
MessageWindow WindowFrom(const replay::HeatCurveParams& p, const WindowContext& /*context*/) {
  return {static_cast<int64_t>(p.start_time), static_cast<int64_t>(p.end_time), p.interval};
}
MessageWindow WindowFrom(const replay::UpdateReplayInfoParams& p, const WindowContext& /*context*/) {
  return {static_cast<int64_t>(p.req_start_time), static_cast<int64_t>(p.req_end_time), rules::kAggregateInterval};
}
// From the live start its answer gave: without one (not live, or no answer) only the end.
MessageWindow WindowFrom(const replay::AllReplayInfoParams& p, const WindowContext& context) {
  MessageWindow window;
  // The rule gets the run's clock through the callback instead of the time of drawing, so a report
  // shows the same window whenever it is made.
  const uint64_t end = rules::AllReplayWindowEnd(p.req_end_time, [&] { return context.now; });
  window.end = static_cast<int64_t>(end);
  if (context.living_start) {
    window.start = static_cast<int64_t>(rules::AllReplayWindowStart(static_cast<uint64_t>(*context.living_start), end));
  }
  window.interval = rules::kAggregateInterval;
  return window;
}

// Tells at compile time whether a WindowFrom overload takes Params. A parameter record without one
// falls back to this false case, so WindowOf still compiles for it and gives no window.
template <class Params, class = void>
struct HasWindow : std::false_type {};
template <class Params>
struct HasWindow<Params, std::void_t<decltype(WindowFrom(std::declval<const Params&>(),
                                                         std::declval<const WindowContext&>()))>>
    : std::true_type {};

// ---- the requests' windows ------------------------------------------------------------------

bool FieldIs(const json& fields, const char* key, int64_t value) {
  // The key must be known to exist before fields[key] is read, as the const operator[] of
  // nlohmann::json may not be used with a missing key. A request that could not be decoded has no
  // object here and matches nothing.
  return fields.is_object() && fields.contains(key) && fields[key].is_number_integer() &&
         fields[key].get<int64_t>() == value;
}

// Whether request `r` of `call` carries the window of `m`, as the flows fill it in; none
// for a call whose request carries no window. The keys are the request structs' field
// names (their visitFields), as the simulator's decoder shows a request.
std::optional<bool> InWindow(const Message& m, const catalogue::ServiceFunction* call, const Request& r) {
  // The calls are compared by address: a row's calls have to point at the catalogue's own
  // constants for this to hold.
  const bool playback = call == &catalogue::kGetAnchorTransRecordHls;
  const bool heat = call == &catalogue::kGetLiveBarrageThermodynamic;
  if (!playback && !heat) return std::nullopt;
  const MessageWindow& w = m.window;
  // False, not nullopt: the request does carry a window, but this message has none complete enough
  // to compare. MatchRequests treats the two differently.
  if (!w.start || !w.end) return false;
  const auto s = static_cast<uint64_t>(*w.start);
  const auto e = static_cast<uint64_t>(*w.end);
  if (playback) {
    return FieldIs(r.fields, "startTime", rules::PlaybackTime(s)) &&
           FieldIs(r.fields, "endTime", rules::PlaybackTime(e));
  }
  // The heat curve's request carries bucket edges, so the message's times pass through the same
  // start and end rules before they are compared.
  const auto interval = static_cast<uint32_t>(w.interval);
  return FieldIs(r.fields, "startTime", rules::HeatCurveStart(s, interval)) &&
         FieldIs(r.fields, "endTime", rules::HeatCurveEnd(e, interval)) && FieldIs(r.fields, "interval", w.interval);
}

// Goes through the messages in order and gives each call of a message at most one request. A
// request once taken is marked and never given again, so of two messages with the same window the
// earlier gets the earlier request. Messages that ended in an exception take none.
void MatchRequests(Run& run) {
  for (Message& m : run.messages) {
    const catalogue::HostMessage* row = catalogue::FindHostMessage(m.id);
    if (row == nullptr || !m.exception.empty()) continue;
    for (const catalogue::ServiceFunction* call : row->calls) {
      Request* chosen = nullptr;
      for (Request& r : run.requests) {
        if (r.matched || r.function != call->function) continue;
        const std::optional<bool> in_window = InWindow(m, call, r);
        if (in_window == true) {
          chosen = &r;
          break;
        }
        // Second choice, the earliest free request of the function: allowed when the request
        // carries no window or the message has no start to compare. The search goes on, since a
        // later request may still match exactly. With a known start and only differing windows
        // nothing is chosen, rather than a wrong request.
        if (chosen == nullptr && (!in_window || !m.window.start)) chosen = &r;
      }
      if (chosen != nullptr) {
        chosen->matched = true;
        m.requests.push_back(chosen->seq);
      }
    }
  }
}

// ---- reading the events -----------------------------------------------------------------------

Message* Kept(Run& run, int64_t index) {
  // Finds a message by its distance from the first one, which needs consecutive numbers: with a
  // first index of 1, index 3 is element 2. The pointer holds only until run.messages grows.
  if (run.messages.empty() || index < run.messages.front().index || index > run.messages.back().index) return nullptr;
  return &run.messages[static_cast<size_t>(index - run.messages.front().index)];
}

// Moves the parts out of the answer while the list has room. The limit holds for each list by
// itself, while parts_left_out counts over all the kinds.
template <class P>
void AddParts(Run& run, std::vector<Part<P>>& to, std::vector<P>& parts, const std::string& source, int64_t index) {
  for (P& part : parts) {
    if (to.size() < kPartsPerKind) {
      to.push_back({source, index, std::move(part)});
    } else {
      ++run.parts_left_out;
    }
  }
}

// A kept request message has been answered or has failed.
void Settle(Run& run, Message& m) {
  // Has to run before the answer, exception or missing answer is recorded: the absence of all
  // three is what shows that the message was still waiting. So a second answer, or an exception
  // after an answer, does not lower the count again.
  if (catalogue::IsRequest(m.id) && m.answers.empty() && !m.no_answer && m.exception.empty() &&
      run.detailed_waiting > 0) {
    --run.detailed_waiting;
  }
}

void ReadAnswerEvent(Run& run, const Event& e, std::string_view text, bool reply) {
  const int64_t index = e.value("index", int64_t{0});
  Message* m = Kept(run, index);
  // Answers of messages not kept draw nothing (a notification that answers none does).
  if (m == nullptr && index != 0) return;
  AnswerReadOptions options;
  // Laying out the text is asked for only when there is a message to show it under; a notification
  // without one gives just its picture parts.
  options.layout = m != nullptr;
  options.highlight_head = kHighlightMarks;
  options.highlight_tail = 0;
  AnswerRead read = ReadAnswer(text, options);
  const std::string source = reply ? "message " + std::to_string(e.value("message", int64_t{0}))
                                   : "notification " + std::to_string(e.value("id", int64_t{0}));
  if (m != nullptr) {
    Answer a;
    a.kind = reply ? "reply" : source;
    a.layout = std::move(read.layout);
    a.bytes = text.size();
    for (const LivingPart& l : read.living) {
      // Read before AddParts below moves the living parts away. If several are live, the last one
      // counts.
      if (l.is_living) a.living_start = l.start_time;
    }
    Settle(run, *m);
    m->answers.push_back(std::move(a));
  }
  AddParts(run, run.heat, read.heat, source, index);
  AddParts(run, run.highlights, read.highlights, source, index);
  AddParts(run, run.playback, read.playback, source, index);
  AddParts(run, run.living, read.living, source, index);
}

}  // namespace

MessageWindow WindowOf(int64_t id, const char* data, int64_t now, std::optional<int64_t> living_start) {
  MessageWindow window;
  // Each row has its own parameter type, so the search visits them all with a generic lambda; the
  // return inside ends only the visit of one row.
  catalogue::ForEachMessage([&](const auto& row) {
    using Params = typename std::decay_t<decltype(row)>::Params;
    if constexpr (HasWindow<Params>::value) {
      if (row.id != id) return;
      try {
        // No parameters read leaves the window empty, just as an exception does.
        if (const std::optional<Params> params = replay::ReadParams<Params>(data)) {
          window = WindowFrom(*params, WindowContext{now, living_start});
        }
      } catch (const std::exception&) {
        // Parameters the plug-in raises on: no window, and the message shows the exception.
      }
    }
  });
  return window;
}

void Conclude(Run& run) {
  for (Message& m : run.messages) {
    std::optional<int64_t> living_start;
    for (const Answer& a : m.answers) {
      // The latest answer with a live start wins.
      if (a.living_start) living_start = a.living_start;
    }
    // Bytes that are not text (shown as hex) are not read: the model has only what shows.
    if (m.has_text || m.null_data) {
      m.window = WindowOf(m.id, m.has_text ? m.shown.c_str() : nullptr, run.now, living_start);
    }
  }
  // Only after the loop, since matching compares against the windows just computed.
  MatchRequests(run);
}

bool Failed(const Message& m) { return !m.exception.empty() || (m.no_answer && catalogue::IsRequest(m.id)); }

// The order of the checks sets the precedence: an exception hides an answer that came as well, and
// a message that expects no answer is never reported as lacking one.
std::string Status(const Message& m) {
  if (!m.exception.empty()) return "exception left OnMessage";
  const catalogue::HostMessage* served = catalogue::FindHostMessage(m.id);
  if (served == nullptr || served->answer == catalogue::Answer::kNone) return "no answer expected";
  if (!m.answers.empty()) return "answered";
  if (!m.callback && served->answer == catalogue::Answer::kReplyCallback) return "no answer (empty callback)";
  return "no answer";
}

void ReadEvent(Run& run, const Event& e, const std::string_view* text) {
  const std::string type = e.value("event", "");
  if (type == "start") {
    run.plugin = e.value("plugin", "");
    run.scenario = e.value("scenario", "");
    run.description = e.value("description", "");
    run.now = e.value("now", int64_t{0});
    // Needed before the first log line, because each line is checked against the expected errors
    // when it arrives.
    run.expected.Read(e);
  } else if (type == "init") {
    run.init_failed = !e.value("result", false);
  } else if (type == "message") {
    ++run.message_count;
    // Counted above but not stored, so message_count goes on past the limit and later events of
    // this message find nothing in Kept.
    if (run.messages.size() >= kDetailedMessages) return;
    Message m;
    m.index = e.value("index", int64_t{0});
    m.id = e.value("message", int64_t{0});
    // Three forms: a string is the text itself, null is a null pointer, and an event without
    // "text" brings only a printable form, which Conclude does not read as parameters.
    if (e.contains("text")) {
      m.has_text = e["text"].is_string();
      m.null_data = e["text"].is_null();
      m.shown = m.has_text ? e["text"].get<std::string>() : "(null pointer)";
    } else {
      m.shown = e.value("shown", "");
    }
    m.callback = e.value("callback", true);
    if (catalogue::IsRequest(m.id)) ++run.detailed_waiting;
    run.messages.push_back(m);
  } else if (type == "reply" || type == "notify") {
    // Holds the text for the view below, which would dangle on a temporary; stays empty when the
    // caller passed the text.
    const std::string copy = text != nullptr ? std::string() : e.value("text", "");
    ReadAnswerEvent(run, e, text != nullptr ? *text : std::string_view(copy), type == "reply");
  } else if (type == "exception" || type == "no_answer") {
    Message* m = Kept(run, e.value("index", int64_t{0}));
    if (m == nullptr) {
      if (type == "no_answer" || catalogue::IsRequest(e.value("message", int64_t{0}))) ++run.later_failed;
      return;
    }
    Settle(run, *m);
    if (type == "exception") {
      m->exception = e.value("what", "");
    } else {
      m->no_answer = true;
    }
  } else if (type == "request") {
    ++run.request_count;
    // Past the limit requests are still kept while a detailed message waits: if message 1001 comes
    // with two earlier ones unanswered, the next requests may belong to those two. Once they
    // settle, requests are only counted.
    const bool window_open = run.message_count <= kDetailedMessages || run.detailed_waiting > 0;
    if (!window_open || run.requests.size() >= kKeptRequests) return;
    Request r;
    r.seq = e.value("request", int64_t{0});
    r.servant = e.value("servant", "");
    r.function = e.value("function", "");
    if (e.contains("fields")) r.fields = json::parse(e["fields"].dump());
    r.error = e.value("error", "");
    // A position rather than a pointer, since the vector may move its elements as it grows.
    run.by_seq[r.seq] = run.requests.size();
    run.requests.push_back(r);
  } else if (type == "answer") {
    ++run.answered_count;
    const auto it = run.by_seq.find(e.value("request", int64_t{0}));
    if (it != run.by_seq.end()) run.requests[it->second].answer = e;
  } else if (type == "log") {
    ++run.log_count;
    const int64_t level = e.value("level", int64_t{0});
    if (level == 40000) ++run.error_count;
    LogLine line{level, e.value("function", ""), e.value("text", "")};
    // Checked before the line is moved into a list below.
    if (run.expected.Why(level, line.text) != nullptr) ++run.expected_count;
    if (run.log_head.size() < kLogHead) {
      run.log_head.push_back(std::move(line));
    } else {
      run.log_tail.push_back(std::move(line));
      // The tail slides: of 3000 lines the head keeps the first 1500 and the tail ends with 2501
      // to 3000.
      if (run.log_tail.size() > kLogTail) run.log_tail.pop_front();
    }
  } else if (type == "timeout") {
    run.timeout = e;
  } else if (type == "summary") {
    run.summary = e;
  } else if (type == "end") {
    run.end = e;
  }
}

// An estimate: the JSON of a request is counted by its printed length, which means printing every
// kept request on each call, and some members are not counted at all.
size_t KeptBytes(const Run& run) {
  size_t bytes = 0;
  for (const Message& m : run.messages) {
    bytes += sizeof m + m.shown.capacity();
    for (const Answer& a : m.answers) bytes += sizeof a + a.layout.capacity();
  }
  for (const Request& r : run.requests) bytes += sizeof r + r.fields.dump().size() + r.function.capacity();
  for (const LogLine& l : run.log_head) bytes += sizeof l + l.text.capacity() + l.function.capacity();
  for (const LogLine& l : run.log_tail) bytes += sizeof l + l.text.capacity() + l.function.capacity();
  for (const auto& p : run.heat) bytes += p.value.buckets.capacity() * sizeof(HeatBucket);
  for (const auto& p : run.highlights) {
    bytes += (p.value.service_times.capacity() + p.value.soaring_times.capacity()) * sizeof(int64_t);
    for (const HighlightItem& i : p.value.head) bytes += sizeof i + i.title.capacity() + i.event_name.capacity();
  }
  return bytes;
}

}  // namespace sim::report
