// What the HTML report shows of a run, apart from how it is drawn: the run's events read
// into messages, back-end requests, answers with their picture parts, and the log; each
// message's window; and which back-end requests each message caused.
//
// The model knows the plug-in only through what the plug-in says of itself: which
// functions a message calls, whether it is answered and how, come from its row of the
// catalogue (catalogue.h); its parameters are read by the plug-in's own reader
// (message_params.h); the windows its requests carry follow the flows' rules
// (window_rules.h). A message whose parameters give no window (or that a new row brings,
// which the model has no window for) is still listed, with the requests of its calls.
//
// What it keeps is bounded: the first kDetailedMessages messages with their parameters,
// answers (laid out, answer_reader.h) and windows, the back-end requests that came while
// one of them could still be waiting (kKeptRequests at most), the first kLogHead and the
// last kLogTail lines of the log, and up to kPartsPerKind picture parts of each kind; of
// everything else only the counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/answer_reader.h"
#include "sim/expected_errors.h"
#include "sim/reporters.h"

namespace sim::report {

inline constexpr size_t kDetailedMessages = 1000;
inline constexpr size_t kKeptRequests = 8000;
inline constexpr size_t kLogHead = 1500;
inline constexpr size_t kLogTail = 500;
inline constexpr size_t kPartsPerKind = 24;
// Highlights up to this many are kept with their details, a marker each; a longer list
// keeps only their times.
inline constexpr size_t kHighlightMarks = 2000;

struct Answer {
  std::string kind;    // "reply", "notification <id>"
  std::string layout;  // the text laid out for reading
  size_t bytes = 0;
  std::optional<int64_t> living_start;  // its living info's start, when valid and live
};

// The window a message asked about, as its flow computes it. A window without its start
// but with its end (all replay info without a live start) is drawn at its end.
struct MessageWindow {
  std::optional<int64_t> start;
  std::optional<int64_t> end;
  int64_t interval = 0;  // the heat curve's bucket, 0 for a message without one
};

struct Message {
  int64_t index = 0;
  int64_t id = 0;
  std::string shown;
  bool has_text = false;   // `shown` is the text the plug-in got
  bool null_data = false;  // the plug-in got a null pointer
  bool callback = true;
  std::vector<Answer> answers;
  bool no_answer = false;
  std::string exception;
  MessageWindow window;           // found when the run is over (Conclude)
  std::vector<int64_t> requests;  // back-end request numbers matched to it
};

struct Request {
  int64_t seq = 0;
  std::string servant;
  std::string function;
  nlohmann::json fields;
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
template <class P>
struct Part {
  std::string source;  // "message <id>", "notification <id>"
  int64_t index = 0;   // the message it answered
  P value;
};

struct Run {
  std::string plugin;
  std::string scenario;
  std::string description;
  int64_t now = 0;
  // The first messages, whole; of the later ones only counts.
  std::vector<Message> messages;
  size_t message_count = 0;
  size_t later_failed = 0;  // of the messages not kept, those without their answer
  // Back-end requests: counted all, kept while a kept message may still be waiting for
  // its own, up to a bound.
  std::vector<Request> requests;
  std::map<int64_t, size_t> by_seq;
  size_t request_count = 0;
  size_t answered_count = 0;
  size_t detailed_waiting = 0;  // kept request messages still without an answer
  // The log: every line counted, the first and the last ones kept.
  std::vector<LogLine> log_head;
  std::deque<LogLine> log_tail;
  size_t log_count = 0;
  size_t error_count = 0;
  size_t expected_count = 0;  // of the error lines, those the scenario expects
  std::optional<Event> end;
  std::optional<Event> timeout;
  std::optional<Event> summary;
  bool init_failed = false;
  ExpectedErrors expected;  // the error lines the scenario expects
  std::vector<Part<HeatPart>> heat;
  std::vector<Part<HighlightPart>> highlights;
  std::vector<Part<PlaybackPart>> playback;
  std::vector<Part<LivingPart>> living;
  size_t parts_left_out = 0;
};

// Takes one event of the run, as the Runner emits it; `text`, when given, is the answer's
// text, which the event then does not carry.
void ReadEvent(Run& run, const Event& event, const std::string_view* text);

// Once the run is over: each kept message's window, and the back-end requests matched
// to the messages that caused them (by function, and by window where the request
// carries one; otherwise the earliest request of that function left).
void Conclude(Run& run);

// The window of message `id` with parameters `data` (null: a null pointer) on a run whose
// clock is `now`; `living_start` is the live start its answer gave, if any. No window for
// parameters the plug-in would not start with, nor for a message without a time window.
MessageWindow WindowOf(int64_t id, const char* data, int64_t now, std::optional<int64_t> living_start);

// Whether a request message failed: an exception left OnMessage, or its answer never came.
bool Failed(const Message& m);
// What became of a message: "answered", "no answer", "no answer expected", ...
std::string Status(const Message& m);

// About how many bytes the model holds now.
size_t KeptBytes(const Run& run);

}  // namespace sim::report
