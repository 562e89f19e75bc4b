// A scenario: everything one run of replay-host plays, read from a JSON file.
//
//   {
//     "description": "free text",
//     "presenter": {"uid": 1000, "identity": {"uid": 1000, "text1": "", ..., "number": 0, "text6": ""}},
//     "components": {"notify_mgr": true, "logger": true, "live_core": true,
//                    "signal": true, "login_proxy": true},
//     "services": {
//       "getLivingInfo": {"latency_ms": 20, "ret_code": 0, "reply": {"isLiving": 1, "detail": {...}}},
//       "getAnchorTransRecordHls": {"reply_hex": "000000..."},
//       "getLiveBarrageThermodynamic": {"error_type": 1, "error_code": 504},
//       "getHighlightReplay": {"reply": {"items": [{"eventTime": "now-1h", ...}]}}
//     },
//     "messages": [
//       {"id": 15047, "barrage_soaring": [{"type": 1, "timeStamp": "now-30m"}]},
//       {"id": 34, "text": "{\"start_time\":{now-1h},\"end_time\":{now}}"},
//       {"wait_ms": 100},
//       {"id": 37, "text": null, "callback": false},
//       {"id": 37, "repeat": {"count": 1000, "in_flight": 8}}
//     ],
//     "release": "when_quiet",
//     "seed": 1
//   }
//
// "expected_errors": [{"text": "...", "why": "..."}], error lines the run is meant to
// log (texts may hold {now...} placeholders), which reports mark as expected.
// "now": the clock (Unix seconds) to play it with when the run is given none (--now),
// as a recorded scenario carries it.
// Every key is optional; an unknown key or a value of the wrong type is an error
// (ScenarioError with the JSON pointer). Defaults: presenter uid 1000 with an identity
// record of that uid and empty texts ("identity": null means CreateUserId gives none);
// every component present; a function without an entry answers its default (empty)
// response with return code 0 after 10 ms; messages with "text" send it zero-terminated
// (null sends a null pointer, an absent text sends ""), "hex" sends those bytes,
// "barrage_soaring" sends the encoded payload; "callback": false passes an empty reply
// callback. "release": "when_quiet" (default) releases the plug-in once every answer is
// in; "immediately" releases right after the last message, with replies outstanding.
// Per function: "reply" (the response struct as JSON), "ret_code", "reply_hex" (exact
// reply bytes instead of the encoded reply), "error_type"/"error_code" (a transport error
// instead of a reply) and "latency_ms". Times: see relative_time.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/plugin_host.h"
#include "sim/load_model.h"

namespace sim {

// How the back-end answers one function.
struct ServiceScript {
  enum class Kind { kReply, kReplyHex, kTransportError };
  Kind kind = Kind::kReply;
  LatencyModel latency;         // 10 ms unless the scenario says otherwise
  int32_t ret_code = 0;          // kReply only
  std::vector<char> reply;       // the exact bytes handed to the reply handler (kReply, kReplyHex)
  int32_t error_type = 0;        // kTransportError only
  int32_t error_code = 0;
};

// One entry of "messages".
struct ScenarioStep {
  enum class Kind { kMessage, kWait };
  Kind kind = Kind::kMessage;
  uint32_t wait_ms = 0;           // kWait
  int32_t id = 0;                 // kMessage
  bool null_data = false;         // send a null pointer and length 0
  bool is_text = true;            // `data` came from "text" (else "hex" or "barrage_soaring")
  bool barrage_soaring = false;   // `data` was encoded from "barrage_soaring"
  std::vector<char> data;         // the bytes; `length` is their count (a zero byte follows them)
  std::string shown;              // how reports show what was sent (the text, or a summary)
  bool with_callback = true;
  RepeatPlan repeat;              // kMessage: how often it is sent
};

// Where a scenario's text comes from: a file, read again each time its messages are
// walked, or a text held whole (the built-in scenario, standard input, a device).
class ScenarioSource {
 public:
  explicit ScenarioSource(std::string text);
  // The file at `path` (standard input for "-"), checked as ReadScenarioFile checks it;
  // a regular file is only opened, anything else is read whole now.
  static ScenarioSource Open(const std::string& path);

  struct Bytes;
  // A fresh reader of the text from its start; raises ScenarioFileError.
  std::unique_ptr<Bytes> Read() const;

 private:
  ScenarioSource() = default;
  std::shared_ptr<const std::string> text_;  // held whole
  std::string path_;                         // else the file
};

// The scenario's "messages", never held whole: each walk reads them from the source
// again, one entry at a time, so that a file of a million entries costs what one does.
class ScenarioSteps {
 public:
  // `visit(index, step)` for each entry in order, until it returns false. The source was
  // read once already: a file that changed since raises ScenarioFileError.
  void ForEach(const std::function<bool(size_t, const ScenarioStep&)>& visit) const;
  std::vector<ScenarioStep> All() const;  // every entry at once, for small scenarios
  size_t size() const { return entries_; }
  // The messages the entries send, their repeats counted.
  uint64_t messages() const { return messages_; }

 private:
  friend class ScenarioParser;
  std::optional<ScenarioSource> source_;  // none: no messages
  int64_t now_ = 0;                       // the clock the entries' times resolve against
  size_t entries_ = 0;
  uint64_t messages_ = 0;
};

struct HostComponents {
  bool notify_mgr = true;
  bool logger = true;
  bool live_core = true;
  bool signal = true;
  bool login_proxy = true;
};

enum class ReleaseMode { kWhenQuiet, kImmediately };

// An error line the scenario expects the plug-in to log, and why: reports mark it as
// expected instead of as a fault.
struct ExpectedError {
  std::string text;  // the line's text, its {now...} placeholders resolved
  std::string why;
};

struct Scenario {
  std::string name;         // file name, or "default" for the built-in one
  std::string description;
  int64_t now = 0;          // the clock its relative times were resolved against
  std::optional<int64_t> clock;  // its own "now": the clock to play it with when none is given
  uint64_t presenter_uid = 1000;
  std::optional<Zelk::UserIdentity> identity;  // none: CreateUserId returns null
  HostComponents components;
  std::map<std::string, ServiceScript> services;  // by function; every function present
  ScenarioSteps steps;
  ReleaseMode release = ReleaseMode::kWhenQuiet;
  std::vector<ExpectedError> expected_errors;
  uint64_t seed = 1;        // of the latency draws
};

// Objects and arrays may nest this deep in a scenario: far above any real reply (they
// nest a handful of levels), far below what copying a value recursively can take.
constexpr size_t kMaxScenarioDepth = 256;
// The largest scenario file that is read.
constexpr uint64_t kMaxScenarioBytes = uint64_t{128} << 20;
// The latest clock a scenario's "now" may name, as --now: far beyond any real time.
constexpr int64_t kMaxClock = 1000000000000;

// Reads a scenario from JSON text. `now` is the run's clock. Raises ScenarioError: for text
// that is not JSON the pointer is "" and the message gives line and column; values nested
// deeper than kMaxScenarioDepth (by the first steps of their pointer, and the text's whole
// depth), numbers too large for a double, and a key given twice in one object (with the
// line and column of both) are named by the JSON pointer of the value. The whole text is
// checked, every message entry too, but only the values other than the messages are
// kept; the steps read the entries again when walked. A source that cannot be read
// raises ScenarioFileError.
Scenario ParseScenario(const ScenarioSource& source, int64_t now);
Scenario ParseScenario(const std::string& text, int64_t now);

// The path that names standard input.
inline constexpr const char* kStandardInput = "-";

// The text of the scenario file at `path` (standard input for "-"), at most
// kMaxScenarioBytes. Raises ScenarioFileError naming why it cannot be read: missing, a
// directory, unreadable (the system's reason) or too large.
std::string ReadScenarioFile(const std::string& path);

// The built-in scenario (a copy of scenarios/default.json), as text.
const std::string& DefaultScenarioText();

}  // namespace sim
