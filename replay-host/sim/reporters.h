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
//   no_answer  {"index", "message"}                          a request message got no answer
//   timeout    {"after_ms", "outstanding"}                   the run hit its time bound
//   released   {}                                            Release returned
//   end        {"messages", "requests", "answered", "outstanding", "replies",
//               "notifications", "exceptions", "timed_out"}
//
// Reporters are called from many threads; each serialises its own output.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

using Event = nlohmann::ordered_json;

class Reporter {
 public:
  virtual ~Reporter() = default;
  // One event; thread-safe.
  virtual void Emit(const Event& event) = 0;
  // The run is over; no Emit follows.
  virtual void Finish() = 0;
};

// One JSON object per line, written and flushed as each event happens.
class NdjsonReporter final : public Reporter {
 public:
  explicit NdjsonReporter(std::ostream& out) : out_(out) {}
  void Emit(const Event& event) override;
  void Finish() override;

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

// A report that needs the whole run: it keeps every event and writes itself at Finish.
class CollectingReporter : public Reporter {
 public:
  explicit CollectingReporter(std::ostream& out) : out_(out) {}
  void Emit(const Event& event) override;
  void Finish() override;

 private:
  virtual void Write(const std::vector<Event>& events, std::ostream& out) = 0;

  std::mutex mutex_;
  std::ostream& out_;
  std::vector<Event> events_;
};

// A report for people, written when the run is over: every message with what came back
// (the JSON pretty-printed), the back-end's requests, a picture of the heat curve with
// its peak and the highlight times, and the plug-in's log.
class TextReporter final : public CollectingReporter {
 public:
  using CollectingReporter::CollectingReporter;

 private:
  void Write(const std::vector<Event>& events, std::ostream& out) override;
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
  void Finish() override {
    first_.Finish();
    second_.Finish();
  }

 private:
  std::mutex mutex_;
  Reporter& first_;
  Reporter& second_;
};

// A JSON text laid out for reading: objects one key per line, arrays of flat elements
// one element per line with the middle of a long array left out (the ndjson output
// carries every element). Text that is not JSON comes back as it is.
std::string PrettyJson(const std::string& text);

// "real-time playback", "barrage heat curve", ... for a host message id.
std::string MessageName(int64_t id);

// The heat curve as one line of block characters (at most `width` columns; buckets that
// share a column show their largest count), for a list of counts.
std::string Sparkline(const std::vector<int64_t>& counts, size_t width);

}  // namespace sim
