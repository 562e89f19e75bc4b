// What the soak run sends and what its back-end answers, drawn from a seeded generator,
// together with what each of them must lead to.
//
// Host messages: every id the plug-in serves plus some it does not, with parameter texts
// that are valid, lack keys, carry wrong types or are not JSON at all, and barrage-soaring
// payloads that are valid, empty, truncated or garbage. Each message comes with its
// expectation, worked out with the JSON library and the wire codec the plug-in uses, so
// the run can tell a lost task from one that was never meant to start.
//
// Back-end answers: transport errors, non-zero return codes, service head codes, empty,
// truncated and garbage replies, and valid replies that carry invalid UTF-8 (in texts
// the result keeps, and in texts it drops). Every answer is classified by decoding the
// very bytes handed over, so the class, not the intention, says what the plug-in must do.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/simulated_backend.h"

namespace soak {

// The clock the generated times are spread around (Unix seconds).
inline constexpr int64_t kNow = 1700000000;

class Rng {
 public:
  explicit Rng(uint64_t seed) : engine_(seed) {}
  uint64_t Next() { return engine_(); }
  // Uniform in [low, high].
  int64_t Range(int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(engine_);
  }
  bool Chance(int percent) { return Range(0, 99) < percent; }
  template <class T>
  T Pick(const std::vector<T>& items) {
    return items[static_cast<size_t>(Range(0, static_cast<int64_t>(items.size()) - 1))];
  }

 private:
  std::mt19937_64 engine_;
};

// Mixes a seed with a stream number, so that independent streams stay reproducible.
uint64_t MixSeed(uint64_t seed, uint64_t stream);

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF): the rule the
// JSON serialiser applies to every string it writes.
bool IsValidUtf8(const std::string& text);

// ---- Host messages -----------------------------------------------------------------

enum class MessageFate {
  kQueued,        // a request message whose task must start
  kIgnored,       // a request message dropped on purpose (missing key, not an object, null data)
  kParseError,    // the JSON library's error from parsing leaves OnMessage
  kTypeError,     // the JSON library's type error 302 leaves OnMessage
  kPayload,       // a barrage-soaring push
  kUnknownId,     // an id the plug-in does not serve
};

enum class PayloadFate {
  kNone,
  kDataError,  // null data or size 0: " data error", the stored list stays
  kCatch,      // does not decode: " catch", the stored list stays
  kStored,     // decodes: the stored list is replaced by `stored_items` moments
};

struct HostMessage {
  int32_t id = 0;
  bool null_data = false;
  std::vector<char> data;     // text or payload bytes; a zero byte is appended when sending
  uint32_t length = 0;        // what OnMessage receives as the length
  bool with_callback = true;  // answered by a reply: a non-empty reply callback
  MessageFate fate = MessageFate::kUnknownId;
  PayloadFate payload = PayloadFate::kNone;
  size_t stored_items = 0;
};

HostMessage NextMessage(Rng& rng);

// ---- Back-end answers ----------------------------------------------------------------

enum class Flow { kLiving = 0, kPlayback = 1, kHeat = 2, kHighlight = 3 };
inline constexpr int kFlowCount = 4;

// The four service functions, by flow.
const char* FunctionOf(Flow flow);
// False when `function` is none of the four.
bool FlowOf(const std::string& function, Flow* flow);
// The single-result message of each flow (catalogue.h).
int32_t MessageOf(Flow flow);

enum class AnswerClass {
  kTransportError,  // error_type or error_code set
  kUndecodable,     // empty, truncated or garbage bytes the envelope or body rejects
  kReturnCode,      // decodes, non-zero return code
  kServiceCode,     // decodes, return code 0, non-zero code in the video response head
  kOk,              // the flow builds a valid record from it
};
const char* ClassName(AnswerClass cls);

struct PlannedAnswer {
  sim::Answer answer;
  AnswerClass cls = AnswerClass::kOk;
  // kOk only: the record certainly holds text that is not UTF-8, so it cannot be
  // serialised (living info: the chosen stream line; playback: the replay address;
  // highlights: the presenter's nickname).
  bool poison = false;
  // Highlights only: a highlight item holds such text; whether it stays depends on the
  // request's window, which the back-end does not see.
  bool maybe_poison = false;
  // kOk only: facts a delivered record must show ("presenter_uid", "is_living",
  // "replay_url", "barrage_count", "anchor_nick", "anchor_uid").
  nlohmann::json facts;
};

// The answer to the `index`-th request of `flow`; a function of (seed, flow, index) only.
PlannedAnswer PlanAnswer(uint64_t seed, Flow flow, uint64_t index);

}  // namespace soak
