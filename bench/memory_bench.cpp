// Peak heap of decoding one large reply, relative to the reply's size.
//
// The replaced global operator new of tests/support/heap_counter.h keeps the bytes in use
// and their high-water mark, so the figure is exact and the machine's load does not change
// it. It is a binary of its own: the accounting would otherwise sit inside every
// allocation the timed benchmarks make. Each run reports peak_bytes, the reply's own bytes (which the caller holds while
// the decode runs) plus the highest amount the decode had in use above what was in use
// before it, and peak_over_reply = peak_bytes / reply_bytes. A decode that kept no copy
// besides the decoded value would give 1 + value / reply, about 2 for these replies.
//
//   memory/large_reply      a valid playback reply whose address is 100 MiB (the longest
//                           string the codec accepts): DecodeTupResponse into the
//                           response read in place, as the reply handler reads it
//   memory/large_reply_owned  the same into the owning response (the address copied)
//   memory/declared_count   a 1 MiB living-info reply whose stream list declares a
//                           million lines and holds none; the decode fails
//   memory/answer/<message>/<n>  one whole answer (answer_work.h): the most in use above
//                           what was in use before it, the text's block included, over
//                           the answer's text
//                           (peak_over_answer), at 10, 1,000 and 100,000 highlights and
//                           100, 10,000 and 1,000,000 buckets
//   memory/flood/36         the same for 300,000 pushed moments answered at once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include "json/text_blocks.h"
#include "catalogue.h"
#include "answer_work.h"
#include "heap_counter.h"
#include "protocol/service_call.h"
#include "reply_packets.h"
#include "sample_values.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;

void Report(benchmark::State& state, size_t reply_bytes, size_t peak_above) {
  const double peak = static_cast<double>(reply_bytes + peak_above);
  state.counters["reply_bytes"] = static_cast<double>(reply_bytes);
  state.counters["peak_bytes"] = peak;
  state.counters["peak_over_reply"] = peak / static_cast<double>(reply_bytes);
}

template <class Response>
void LargeReply(benchmark::State& state) {
  ZELKVIDEO::AnchorTransRecordHlsRsp rsp = bench::MakeAnchorTransRecordHlsRsp(1717200000, 1717203600);
  rsp.replayUrl.resize(taf::kJceMaxStringLength, 'a');
  const std::vector<char> reply =
      testsupport::ReplyPacketFor(rsp, replay::catalogue::kGetAnchorTransRecordHls);
  rsp = ZELKVIDEO::AnchorTransRecordHlsRsp();
  size_t peak = 0;
  for (auto _ : state) {
    peak = std::max(peak, heapcount::PeakAbove([&] {
      Response decoded;
      const int32_t code = DecodeTupResponse(decoded, reply.data(), reply.size());
      if (code != 0 || decoded.replayUrl.size() != taf::kJceMaxStringLength) {
        state.SkipWithError("the large reply did not decode");
      }
      benchmark::DoNotOptimize(decoded);
    }));
  }
  Report(state, reply.size(), peak);
}

// The response value: a living-info struct whose detail opens a stream list that
// declares 1,000,000 lines, then one string field with tag 1 that fills the reply to
// 1 MiB. The first element read meets that field and the decode fails.
std::vector<char> DeclaredCountReply() {
  std::vector<char> value = {'\x0A', '\x1A', '\x59', '\x02', '\x00', '\x0F', '\x42', '\x40', '\x17'};
  const size_t filler = kMiB - value.size() - 4 - 2;
  const uint32_t length = static_cast<uint32_t>(filler);
  for (int shift = 24; shift >= 0; shift -= 8) value.push_back(static_cast<char>((length >> shift) & 0xFF));
  value.resize(value.size() + filler, 'x');
  value.push_back('\x0B');
  value.push_back('\x0B');
  struct RawPacket : TupPacket {
    void PutRaw(const std::string& name, const std::string& type, std::vector<char> bytes) {
      data2_[name][type] = std::move(bytes);
    }
  } packet;
  packet.servantName = replay::catalogue::kGetLivingInfo.servant;
  packet.funcName = replay::catalogue::kGetLivingInfo.function;
  packet.put("", int32_t{0});
  packet.PutRaw("tRsp", ZELK::GetLivingInfoRsp::className(), std::move(value));
  std::vector<char> out;
  packet.encode(out);
  return out;
}

void DeclaredCount(benchmark::State& state) {
  const std::vector<char> reply = DeclaredCountReply();
  size_t peak = 0;
  for (auto _ : state) {
    peak = std::max(peak, heapcount::PeakAbove([&] {
      ZELK::GetLivingInfoRsp decoded;
      try {
        DecodeTupResponse(decoded, reply.data(), reply.size());
        state.SkipWithError("a reply without its stream lines decoded");
      } catch (const std::exception&) {
      }
    }));
  }
  Report(state, reply.size(), peak);
}

// The answer's own working memory: what it had in use at most above what was in use
// before it (the reply and the stored moments are held by others), over its text.
template <class Work>
void AnswerPeak(benchmark::State& state, const Work& work, bool push) {
  static bench::AnswerCore started;
  ReplayLogic& core = started.core();
  if constexpr (std::is_same_v<Work, bench::HighlightAnswer>) {
    if (push) bench::Push(core, work);
  }
  size_t peak = 0;
  size_t answer = 0;
  for (auto _ : state) {
    // A large text lies in a block of the plug-in's own pages, outside the heap
    // (json/text_blocks.h), counted with the heap while the text holds it.
    LocalJsonStruct::TextBlocks::Observe(&heapcount::CountBeside);
    peak = std::max(peak, heapcount::PeakAbove([&] {
      const LocalJsonStruct::AnswerText text = bench::Answer(core, work);
      answer = text.size();
      benchmark::DoNotOptimize(text.data());
    }));
    LocalJsonStruct::TextBlocks::Observe(nullptr);
  }
  if (answer == 0) {
    state.SkipWithError("no answer text");
    return;
  }
  state.counters["items"] = static_cast<double>(work.items);
  state.counters["answer_bytes"] = static_cast<double>(answer);
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["peak_over_answer"] = static_cast<double>(peak) / static_cast<double>(answer);
}

void RegisterAnswers() {
  for (size_t n : {size_t{10}, size_t{1000}, size_t{100000}}) {
    benchmark::RegisterBenchmark(("memory/answer/36/" + std::to_string(n)).c_str(), [n](benchmark::State& state) {
      const bench::HighlightAnswer work = bench::MakeHighlightAnswer(n, 10);
      AnswerPeak(state, work, true);
    })->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  for (size_t n : {size_t{100}, size_t{10000}, size_t{1000000}}) {
    benchmark::RegisterBenchmark(("memory/answer/35/" + std::to_string(n)).c_str(), [n](benchmark::State& state) {
      const bench::HeatCurveAnswer work = bench::MakeHeatCurveAnswer(n);
      AnswerPeak(state, work, false);
    })->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("memory/flood/36", [](benchmark::State& state) {
    const bench::HighlightAnswer work = bench::MakeFloodAnswer(300000);
    AnswerPeak(state, work, true);
  })->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(LargeReply<ZELKVIDEO::AnchorTransRecordHlsRspView>)
    ->Name("memory/large_reply")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LargeReply<ZELKVIDEO::AnchorTransRecordHlsRsp>)
    ->Name("memory/large_reply_owned")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DeclaredCount)->Name("memory/declared_count")->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  RegisterAnswers();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
