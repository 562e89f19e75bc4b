// Whole answers, as the plug-in produces them on the calling thread: the reply packet's
// bytes in, the delivered text out (decode, process, for message 36 the merge of the
// pushed moments, serialise), with the same values in protobuf for the comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/util/json_util.h>

#include "fakehost/fake_host.h"
#include "fakehost/threaded_signal.h"
#include "bench_host.h"
#include "json/answer_text.h"
#include "replay_logic.h"

namespace Zelk {
class IPlugin;
}

namespace bench {

// The plug-in started on the lean host (no logger, bench_host.h), for its core. No
// message is sent to it: the answers run on the caller's thread.
class AnswerCore {
 public:
  AnswerCore();
  ~AnswerCore();
  AnswerCore(const AnswerCore&) = delete;
  AnswerCore& operator=(const AnswerCore&) = delete;

  ReplayLogic& core() { return *core_; }

 private:
  ReplyTable table_;
  std::unique_ptr<fakehost::ThreadedSignal> signal_;
  std::unique_ptr<fakehost::Environment> host_;
  Zelk::IPlugin* plugin_ = nullptr;
  ReplayLogic* core_ = nullptr;
};

// Message 36: a highlight reply of `highlights` moments (bench::MakeHighlightReplayRsp)
// over a window that holds all of them, and a push of `moments` barrage-soaring moments
// spread over the window; with `quoted_titles`, every title in quotation marks, two
// escapes in every item of the text.
struct HighlightAnswer {
  std::vector<char> reply;
  std::string protobuf;  // the response's protobuf twin, serialised
  uint64_t start = 0;
  uint64_t end = 0;
  std::vector<char> push;  // the 15047 payload
  size_t items = 0;        // highlights plus moments in the answer
  // The twin of a reply whose items are the pushed moments as the answer holds them (the
  // type and the event time): protobuf's side of the answer without highlights.
  std::string moments_protobuf;
};
HighlightAnswer MakeHighlightAnswer(size_t highlights, size_t moments, bool quoted_titles = false);
// The flood: `moments` empty items pushed (2 bytes each; their time stamps wrap to
// 2^64 - 60), a reply without highlights, and one answer over the whole time range.
HighlightAnswer MakeFloodAnswer(size_t moments);

// Message 35: a heat curve of `buckets` buckets.
struct HeatCurveAnswer {
  std::vector<char> reply;
  std::string protobuf;
  uint64_t start = 0;
  uint64_t end = 0;
  uint32_t interval = 30;
  size_t items = 0;
};
HeatCurveAnswer MakeHeatCurveAnswer(size_t buckets);

// Message 37: a living-info reply with `lines` stream lines.
struct LivingAnswer {
  std::vector<char> reply;
  std::string protobuf;
  size_t items = 0;
};
LivingAnswer MakeLivingAnswer(size_t lines);

// Stores the answer's pushed moments in the core, as message 15047 does.
void Push(ReplayLogic& core, const HighlightAnswer& work);

// The baseline of every whole answer: protobuf's ParseFromArray of the twin's bytes, then
// util::MessageToJsonString with the field names kept; "" when either fails.
inline google::protobuf::util::JsonPrintOptions PrintOptions() {
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  return options;
}
template <class Proto>
std::string ProtobufAnswer(const std::string& bytes) {
  Proto message;
  if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return std::string();
  std::string text;
  if (!google::protobuf::util::MessageToJsonString(message, &text, PrintOptions()).ok()) return std::string();
  return text;
}

// The delivered text of one answer, or "" when the record is not delivered.
LocalJsonStruct::AnswerText Answer(ReplayLogic& core, const HighlightAnswer& work);
LocalJsonStruct::AnswerText Answer(ReplayLogic& core, const HeatCurveAnswer& work);
LocalJsonStruct::AnswerText Answer(ReplayLogic& core, const LivingAnswer& work);

}  // namespace bench
