// What a run tells its reader. The Runner emits one event per thing that happened, as a
// JSON object whose first key is "event":
//
//   start      {"plugin", "scenario", "now"}                 the run begins
//   init       {"result"}                                    InitPlugin returned
//   message    {"index", "message", "text" | "bytes", "handler", "callback"}
//                                                            a message is about to be delivered
//   exception  {"index", "message", "what"}                  an exception left OnMessage
//   request    {"request", "servant", "function", "flags", "fields" | "error"}
//                                                            the back-end received a request
//   answer     {"request", "function", "answer", "latency_ms", "bytes" | "error_type"+"error_code"}
//                                                            its reply handler has returned
//   reply      {"index", "message", "text"}                  a reply callback received this text
//   notify     {"id", "text"}                                the plug-in notified the host
//   log        {"level", "function", "text", "file", "line"} one line of the plug-in's log
//   timeout    {"after_ms", "outstanding", "requests"}       the run hit its time bound; "requests"
//                                                            names each back-end request still
//                                                            unanswered ({"request", "function", "waiting_ms"})
//   released   {}                                            Release returned
//   no_answer  {"index", "message"}                          a request message got no answer
//   summary    {...}                                         the load summary (load_summary.h)
//   end        {"messages", "requests", "answered", "outstanding", "replies",
//               "notifications", "exceptions", "timed_out"}
//
// Events are handed over as they happen, and a reporter keeps only what it still has to
// write: a run of a million messages, or an answer of 50 MB, costs a reporter no more than
// that. The text of an answer ("reply", "notify") is lent, not copied: it is the plug-in's
// own buffer, valid during the call (EmitWithText).
//
// Reporters are called from many threads; each serialises its own output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/answer_reader.h"
#include "sim/expected_errors.h"

namespace sim {

using Event = nlohmann::ordered_json;

class Reporter {
 public:
  virtual ~Reporter() = default;
  // One event; thread-safe.
  virtual void Emit(const Event& event) = 0;
  // An event that carries an answer's text ("reply", "notify"): `event` has its "text"
  // member (null) at its place in the key order, and `text` is the value, lent for this
  // call only. This default copies the text into the event and calls Emit; the reporters
  // below read it where it lies.
  virtual void EmitWithText(const Event& event, std::string_view text);
  // The run is over; no Emit follows.
  virtual void Finish() = 0;
};

// One JSON object per line, written and flushed as each event happens. A line is the
// event's compact JSON, texts as they are but for bytes that are not UTF-8 (U+FFFD); an
// answer's text is escaped straight from the plug-in's buffer, a piece at a time.
class NdjsonReporter final : public Reporter {
 public:
  explicit NdjsonReporter(std::ostream& out) : out_(out) {}
  void Emit(const Event& event) override;
  void EmitWithText(const Event& event, std::string_view text) override;
  void Finish() override;

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

// Writes `event` as one compact JSON line, its "text" member from `text` when given:
// byte for byte what event.dump() would write (with "text" set to that text and the
// replacing error handler), without building that line.
void WriteEventLine(std::ostream& out, const Event& event, const std::string_view* text);
// A JSON string of `text` (quotes included) as the JSON library writes it, escaped in
// pieces of about `piece` bytes.
void WriteJsonString(std::ostream& out, std::string_view text, size_t piece = 65536);

// Text written now and read back at the end, kept in a temporary file (in memory when
// the system gives none): the sections of the text report that follow the one being
// written.
class Spool {
 public:
  Spool();
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  void Write(std::string_view text);
  // Everything written so far, in order; the spool is empty afterwards, and keeps what is
  // written next in memory.
  void CopyTo(std::ostream& out);
  // Bytes kept in memory (0 while a file holds them).
  size_t MemoryBytes() const { return memory_.capacity(); }

 private:
  std::FILE* file_ = nullptr;
  std::string memory_;
};

// A report for people: the run's header at once; every message with what came back (the
// JSON laid out for reading), in order, each written as soon as it is complete; then the
// back-end's requests, a picture of the heat curve with its peak and the highlight times,
// the plug-in's log and the load summary, kept in spools until the run is over.
//
// A message is held back until its answer is in (or it cannot get one), at most
// kHeldMessages of them: beyond that the oldest is written as it stands and what comes
// for it later is written where the list has got to, with its number. Requests likewise.
class TextReporter final : public Reporter {
 public:
  static constexpr size_t kHeldMessages = 256;
  static constexpr size_t kHeldRequests = 1024;
  // Highlights listed whole up to this many; a longer list shows its first and last ones.
  static constexpr size_t kListedHighlightsHead = 50;
  static constexpr size_t kListedHighlightsTail = 10;
  // Notes kept for the end (notifications that answer no message, ...).
  static constexpr size_t kNotes = 100;

  explicit TextReporter(std::ostream& out);
  void Emit(const Event& event) override;
  void EmitWithText(const Event& event, std::string_view text) override;
  void Finish() override;

  // Bytes the reporter holds in memory now (held messages and requests, pictures, notes,
  // spools without a file): what a test bounds.
  size_t KeptBytes() const;

 private:
  struct HeldMessage {
    int64_t index = 0;
    int64_t id = 0;
    std::string head;                  // its line
    std::vector<std::string> answers;  // rendered
    bool complete = false;
  };
  struct HeldRequest {
    std::string line;
    std::string answer;  // empty until answered
  };
  struct Picture {
    std::string source;
    bool from_message = false;
  };

  void OnEvent(const Event& event, const std::string_view* text);
  void OnAnswer(const Event& event, std::string_view text, bool reply);
  HeldMessage* Held(int64_t index);
  void AddToMessage(int64_t index, int64_t id, const std::string& rendered, bool completes);
  void CompleteNonRequests(bool all);
  void FlushMessages(bool all);
  void WriteMessage(const HeldMessage& m, bool complete);
  void FlushRequests(bool all);
  void Note(std::string note);
  void WritePictures(std::ostream& out) const;
  void WriteSummary(std::ostream& out) const;

  mutable std::mutex mutex_;
  std::ostream& out_;
  int64_t now_ = 0;
  bool listing_ = false;  // "Messages" has been written
  std::deque<HeldMessage> held_;
  std::map<int64_t, HeldRequest> requests_;  // by number, the oldest not yet written first
  size_t request_count_ = 0;
  Spool request_spool_;
  Spool log_spool_;
  size_t log_lines_ = 0;
  ExpectedErrors expected_;  // the error lines the scenario expects, from the start event
  size_t error_lines_ = 0;
  size_t expected_error_lines_ = 0;
  std::vector<std::string> notes_;
  size_t notes_left_out_ = 0;
  std::optional<HeatPart> heat_;
  Picture heat_source_;
  std::optional<HighlightPart> highlights_;
  Picture highlight_source_;
  std::optional<Event> summary_;
  std::optional<Event> end_;
};

// Every event to two reporters, in the same order.
class TeeReporter final : public Reporter {
 public:
  TeeReporter(Reporter& first, Reporter& second) : first_(first), second_(second) {}
  void Emit(const Event& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    first_.Emit(event);
    second_.Emit(event);
  }
  void EmitWithText(const Event& event, std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    first_.EmitWithText(event, text);
    second_.EmitWithText(event, text);
  }
  void Finish() override {
    first_.Finish();
    second_.Finish();
  }

 private:
  std::mutex mutex_;
  Reporter& first_;
  Reporter& second_;
};

// A JSON text laid out for reading, as answer_reader.h lays it out. Text that is not JSON
// comes back as it is.
std::string PrettyJson(std::string_view text);

// "real-time playback", "barrage heat curve", ... for a host message id.
std::string MessageName(int64_t id);

// The heat curve as one line of block characters (at most `width` columns; buckets that
// share a column show their largest count), for a list of counts.
std::string Sparkline(const std::vector<int64_t>& counts, size_t width);

// Milliseconds as the reports write them: whole ones as integers, else three decimals
// at most ("12", "0.25", "1234.5").
std::string Milliseconds(double ms);

}  // namespace sim
