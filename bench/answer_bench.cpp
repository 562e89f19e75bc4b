// Whole answers against protobuf's decode-and-print of the same values.
//
//   answer/<message>/<side>        message 35 (2,880 buckets), 36 (1,000 highlights and 10
//                                  pushed moments in the window; 36q the same with every
//                                  title in quotation marks), 37 (8 stream lines):
//       plug-in    the reply packet's bytes in, the delivered text out (answer_work.h);
//       protobuf   ParseFromArray of the twin's bytes, then util::MessageToJsonString
//                  with the field names kept;
//       arena      the same with the message on a protobuf Arena.
//   growth/<message>/plug-in/<n>   the plug-in's answer at 0, 10, 1,000 and 100,000 highlights
//                                  (10 moments in the window) and 0, 100, 10,000 and
//                                  1,000,000 buckets; counter items, for the cost per item.
//                                  Size 0 is the fixed cost A(0): the answer with no items
//                                  (for 36 the 10 moments' answer, which every size holds).
//   growth/<message>/protobuf/0    protobuf's decode-and-print of what A(0) holds, the fixed
//                                  cost's baseline: the empty reply of 35; for 36 a reply
//                                  whose items are the 10 moments.
//   growth/<message>/plug-in/paired/<n>
//                                  size n against the middle size in alternating rounds,
//                                  each with a batch of size 0: ratio, the median of the
//                                  rounds' ratios of the marginal cost per item,
//                                  (A(n) - A(0)) / n, and the medians per_item_ns and
//                                  middle_per_item_ns of that cost, fixed_ns of A(0).
//   flood/36/plug-in               300,000 empty moments pushed, one answer over the whole
//                                  range, no highlights from the service.
// Counters: items, answer_bytes, reply_bytes, and minor_faults: page faults per answer
// (first touches of memory the process had not used or had given back to the system).
//
//   answer_bench [--side=NAME] [benchmark flags]   the timings; NAME replaces "plug-in"
//                                                  in the names (to run an older build
//                                                  of the plug-in beside this one, or
//                                                  the growth sizes again in a process
//                                                  whose allocator keeps its memory)
//   answer_bench --list | <operation> <repetitions>  one operation at a time, for callgrind
//                                                  (as codec_operations): the answers and
//                                                  the growth sizes
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <google/protobuf/arena.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "answer_work.h"
#include "rounds.h"
#include "sample_values.h"

namespace {

using Operation = std::function<void()>;
using bench::PrintOptions;
using bench::ProtobufAnswer;

std::string g_side = "plug-in";

template <class Proto>
std::string ArenaAnswer(const std::string& bytes) {
  google::protobuf::Arena arena;
  Proto* message = google::protobuf::Arena::CreateMessage<Proto>(&arena);
  if (!message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return std::string();
  std::string text;
  if (!google::protobuf::util::MessageToJsonString(*message, &text, PrintOptions()).ok()) return std::string();
  return text;
}

// Everything the benchmarks answer, built once.
struct Works {
  bench::HeatCurveAnswer heat = bench::MakeHeatCurveAnswer(2880);
  bench::HighlightAnswer highlight = bench::MakeHighlightAnswer(1000, 10);
  bench::HighlightAnswer quoted = bench::MakeHighlightAnswer(1000, 10, true);
  bench::LivingAnswer living = bench::MakeLivingAnswer(8);
};

// The large ones only when their benchmark runs.
const bench::HighlightAnswer& HighlightGrowth(size_t n) {
  static std::map<size_t, bench::HighlightAnswer> works;
  auto it = works.find(n);
  if (it == works.end()) it = works.emplace(n, bench::MakeHighlightAnswer(n, 10)).first;
  return it->second;
}

const bench::HeatCurveAnswer& HeatGrowth(size_t n) {
  static std::map<size_t, bench::HeatCurveAnswer> works;
  auto it = works.find(n);
  if (it == works.end()) it = works.emplace(n, bench::MakeHeatCurveAnswer(n)).first;
  return it->second;
}

const bench::HighlightAnswer& Flood() {
  static const bench::HighlightAnswer flood = bench::MakeFloodAnswer(300000);
  return flood;
}

Works& work() {
  static Works works;
  return works;
}

bench::AnswerCore& core() {
  static bench::AnswerCore started;
  return started;
}

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Runs `answer` under the timer; the first text must be one the host would get.
template <class Answer>
void Measure(benchmark::State& state, size_t items, size_t reply_bytes, Answer answer) {
  const auto first = answer();
  if (first.size() == 0 || first.data()[0] != '{') {
    state.SkipWithError("no answer text");
    return;
  }
  const long faults_before = MinorFaults();
  for (auto _ : state) {
    auto text = answer();
    benchmark::DoNotOptimize(text.data());
  }
  const long faults = MinorFaults() - faults_before;
  state.counters["minor_faults"] =
      state.iterations() > 0 ? static_cast<double>(faults) / static_cast<double>(state.iterations()) : 0.0;
  state.counters["items"] = static_cast<double>(items);
  state.counters["answer_bytes"] = static_cast<double>(first.size());
  state.counters["reply_bytes"] = static_cast<double>(reply_bytes);
}

template <class Work>
void PluginAnswer(benchmark::State& state, const Work& w) {
  ReplayLogic& c = core().core();
  Measure(state, w.items, w.reply.size(), [&] { return bench::Answer(c, w); });
}

void PluginHighlightAnswer(benchmark::State& state, const bench::HighlightAnswer& w) {
  ReplayLogic& c = core().core();
  bench::Push(c, w);  // the moments of this answer, whatever ran before
  Measure(state, w.items, w.reply.size(), [&] { return bench::Answer(c, w); });
}

// The moments a highlight answer merges are stored before its batch; a heat curve
// needs nothing stored.
void Prepare(ReplayLogic& c, const bench::HighlightAnswer& w) { bench::Push(c, w); }
void Prepare(ReplayLogic&, const bench::HeatCurveAnswer&) {}

constexpr int kPairedRounds = 15;
constexpr size_t kPairedItems = 200000;  // items of the sized side in a round

// Size n against the middle size in rounds of one batch each, in alternating order and
// of the same number of items, so that the machine's drift hits both alike: on these
// virtual machines the speed of one size changes by up to two times between runs a
// minute apart, more than the ±20 % the rows judge. The ratio is the median of the
// rounds' ratios, as plugin_bench takes those of the dispatch and the pipeline.
template <class Work>
void PairedGrowth(benchmark::State& state, const Work& none, const Work& middle, const Work& sized) {
  ReplayLogic& c = core().core();
  const size_t sized_answers = std::max<size_t>(1, kPairedItems / sized.items);
  const size_t middle_answers = std::max<size_t>(1, (sized_answers * sized.items + middle.items / 2) / middle.items);
  // Enough answers of size 0 that their batch lasts about as long as the others'.
  constexpr size_t kFixedAnswers = 2000;
  const auto per_answer = [&c](const Work& w, size_t answers) {
    Prepare(c, w);
    // Not counted, as the single size's benchmark counts none of its first answer: it
    // finds the allocator as the other size left it.
    benchmark::DoNotOptimize(bench::Answer(c, w).data());
    return bench::CpuPerCall(answers, [&] {
      auto text = bench::Answer(c, w);
      benchmark::DoNotOptimize(text.data());
    });
  };
  // Items of the size beyond those of size 0 (for 36 the moments are in both).
  const auto marginal_items = [&none](const Work& w) { return static_cast<double>(w.items - none.items); };
  std::vector<double> ratios;
  std::vector<double> sized_ns;
  std::vector<double> middle_ns;
  std::vector<double> fixed_ns;
  for (auto _ : state) {
    for (int round = 0; round < kPairedRounds; ++round) {
      // Size 0 first in even rounds, last in odd ones; the other two in turn between.
      const double fixed_first = round % 2 == 0 ? per_answer(none, kFixedAnswers) : 0;
      const auto [m, s] = bench::BothInTurn(
          round, [&] { return per_answer(middle, middle_answers); }, [&] { return per_answer(sized, sized_answers); });
      const double fixed = round % 2 == 0 ? fixed_first : per_answer(none, kFixedAnswers);
      const double sized_marginal = (s - fixed) / marginal_items(sized);
      const double middle_marginal = (m - fixed) / marginal_items(middle);
      sized_ns.push_back(sized_marginal);
      middle_ns.push_back(middle_marginal);
      fixed_ns.push_back(fixed);
      ratios.push_back(sized_marginal / middle_marginal);
    }
  }
  state.counters["ratio"] = bench::Median(ratios);
  state.counters["per_item_ns"] = bench::Median(sized_ns);
  state.counters["middle_per_item_ns"] = bench::Median(middle_ns);
  state.counters["fixed_ns"] = bench::Median(fixed_ns);
  state.counters["rounds"] = static_cast<double>(ratios.size());
  state.counters["items"] = static_cast<double>(sized.items);
}

template <class Proto, class Work>
void ProtobufSide(benchmark::State& state, const Work& w, bool arena) {
  Measure(state, w.items, w.protobuf.size(),
          [&] { return arena ? ArenaAnswer<Proto>(w.protobuf) : ProtobufAnswer<Proto>(w.protobuf); });
}

void RegisterTimings() {
  Works& w = work();
  const auto add = [](const std::string& name, std::function<void(benchmark::State&)> body) {
    return benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) { body(state); })
        ->Unit(benchmark::kMicrosecond);
  };
  add("answer/35/" + g_side, [&w](benchmark::State& s) { PluginAnswer(s, w.heat); });
  add("answer/35/protobuf",
      [&w](benchmark::State& s) { ProtobufSide<replaybench::LiveBarrageThermodynamicRsp>(s, w.heat, false); });
  add("answer/35/arena",
      [&w](benchmark::State& s) { ProtobufSide<replaybench::LiveBarrageThermodynamicRsp>(s, w.heat, true); });
  add("answer/36/" + g_side, [&w](benchmark::State& s) { PluginHighlightAnswer(s, w.highlight); });
  add("answer/36/protobuf",
      [&w](benchmark::State& s) { ProtobufSide<replaybench::HighlightReplayRsp>(s, w.highlight, false); });
  add("answer/36/arena",
      [&w](benchmark::State& s) { ProtobufSide<replaybench::HighlightReplayRsp>(s, w.highlight, true); });
  add("answer/36q/" + g_side, [&w](benchmark::State& s) { PluginHighlightAnswer(s, w.quoted); });
  add("answer/36q/protobuf",
      [&w](benchmark::State& s) { ProtobufSide<replaybench::HighlightReplayRsp>(s, w.quoted, false); });
  add("answer/36q/arena",
      [&w](benchmark::State& s) { ProtobufSide<replaybench::HighlightReplayRsp>(s, w.quoted, true); });
  add("answer/37/" + g_side, [&w](benchmark::State& s) { PluginAnswer(s, w.living); });
  add("answer/37/protobuf", [&w](benchmark::State& s) { ProtobufSide<replaybench::GetLivingInfoRsp>(s, w.living, false); });
  add("answer/37/arena", [&w](benchmark::State& s) { ProtobufSide<replaybench::GetLivingInfoRsp>(s, w.living, true); });
  // Size 0: the 10 moments' answer alone, what every size's answer holds besides its
  // highlights, for the cost of a highlight itself.
  for (size_t n : {size_t{0}, size_t{10}, size_t{1000}, size_t{100000}}) {
    add("growth/36/" + g_side + "/" + std::to_string(n),
        [n](benchmark::State& s) { PluginHighlightAnswer(s, HighlightGrowth(n)); });
  }
  for (size_t n : {size_t{0}, size_t{100}, size_t{10000}, size_t{1000000}}) {
    add("growth/35/" + g_side + "/" + std::to_string(n), [n](benchmark::State& s) { PluginAnswer(s, HeatGrowth(n)); });
  }
  // The answer of no highlights holds the 10 moments: protobuf prints them as items too.
  add("growth/36/protobuf/0", [](benchmark::State& s) {
    const bench::HighlightAnswer& none = HighlightGrowth(0);
    Measure(s, none.items, none.moments_protobuf.size(),
            [&] { return ProtobufAnswer<replaybench::HighlightReplayRsp>(none.moments_protobuf); });
  });
  add("growth/35/protobuf/0",
      [](benchmark::State& s) { ProtobufSide<replaybench::LiveBarrageThermodynamicRsp>(s, HeatGrowth(0), false); });
  const auto paired = [](const std::string& name, std::function<void(benchmark::State&)> body) {
    benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) { body(state); })
        ->Iterations(1)
        ->Repetitions(1);
  };
  for (size_t n : {size_t{10}, size_t{100000}}) {
    paired("growth/36/" + g_side + "/paired/" + std::to_string(n),
           [n](benchmark::State& s) { PairedGrowth(s, HighlightGrowth(0), HighlightGrowth(1000), HighlightGrowth(n)); });
  }
  for (size_t n : {size_t{100}, size_t{1000000}}) {
    paired("growth/35/" + g_side + "/paired/" + std::to_string(n),
           [n](benchmark::State& s) { PairedGrowth(s, HeatGrowth(0), HeatGrowth(10000), HeatGrowth(n)); });
  }
  add("flood/36/" + g_side, [](benchmark::State& s) { PluginHighlightAnswer(s, Flood()); });
}

// The same answers one at a time, named as the timings are, for callgrind.
std::map<std::string, Operation> Operations() {
  Works& w = work();
  ReplayLogic& c = core().core();
  std::map<std::string, Operation> operations;
  const auto keep = [](const auto& text) { benchmark::DoNotOptimize(text.data()); };
  operations["answer/35/" + g_side] = [&, keep] { keep(bench::Answer(c, w.heat)); };
  operations["answer/36/" + g_side] = [&, keep] { keep(bench::Answer(c, w.highlight)); };
  operations["answer/36q/" + g_side] = [&, keep] { keep(bench::Answer(c, w.quoted)); };
  operations["answer/37/" + g_side] = [&, keep] { keep(bench::Answer(c, w.living)); };
  operations["answer/35/protobuf"] = [&, keep] {
    keep(ProtobufAnswer<replaybench::LiveBarrageThermodynamicRsp>(w.heat.protobuf));
  };
  operations["answer/36/protobuf"] = [&, keep] { keep(ProtobufAnswer<replaybench::HighlightReplayRsp>(w.highlight.protobuf)); };
  operations["answer/37/protobuf"] = [&, keep] { keep(ProtobufAnswer<replaybench::GetLivingInfoRsp>(w.living.protobuf)); };
  operations["answer/35/arena"] = [&, keep] { keep(ArenaAnswer<replaybench::LiveBarrageThermodynamicRsp>(w.heat.protobuf)); };
  operations["answer/36/arena"] = [&, keep] { keep(ArenaAnswer<replaybench::HighlightReplayRsp>(w.highlight.protobuf)); };
  operations["answer/36q/protobuf"] = [&, keep] { keep(ProtobufAnswer<replaybench::HighlightReplayRsp>(w.quoted.protobuf)); };
  operations["answer/36q/arena"] = [&, keep] { keep(ArenaAnswer<replaybench::HighlightReplayRsp>(w.quoted.protobuf)); };
  operations["answer/37/arena"] = [&, keep] { keep(ArenaAnswer<replaybench::GetLivingInfoRsp>(w.living.protobuf)); };
  operations["growth/36/protobuf/0"] = [keep] {
    keep(ProtobufAnswer<replaybench::HighlightReplayRsp>(HighlightGrowth(0).moments_protobuf));
  };
  operations["growth/35/protobuf/0"] = [keep] {
    keep(ProtobufAnswer<replaybench::LiveBarrageThermodynamicRsp>(HeatGrowth(0).protobuf));
  };
  // The growth sizes, built only when asked for; their moments are pushed by the warm-up.
  for (size_t n : {size_t{0}, size_t{10}, size_t{1000}, size_t{100000}}) {
    operations["growth/36/" + g_side + "/" + std::to_string(n)] = [&c, n, keep] {
      const bench::HighlightAnswer& h = HighlightGrowth(n);
      keep(bench::Answer(c, h));
    };
  }
  for (size_t n : {size_t{0}, size_t{100}, size_t{10000}, size_t{1000000}}) {
    operations["growth/35/" + g_side + "/" + std::to_string(n)] = [&c, n, keep] {
      keep(bench::Answer(c, HeatGrowth(n)));
    };
  }
  return operations;
}

}  // namespace

// Not inlined, so that callgrind can count exactly the repetitions.
[[gnu::noinline]] void RunOperation(const Operation& operation) { operation(); }

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  for (auto it = args.begin() + 1; it != args.end(); ++it) {
    const std::string arg = *it;
    if (arg.rfind("--side=", 0) == 0) {
      g_side = arg.substr(7);
      args.erase(it);
      break;
    }
  }
  if (args.size() >= 2 && std::string(args[1]).rfind("--", 0) != 0) {
    if (args.size() != 3) {
      std::fprintf(stderr, "usage: answer_bench [--side=NAME] <operation> <repetitions>\n");
      return 2;
    }
    std::map<std::string, Operation> operations = Operations();
    auto operation = operations.find(args[1]);
    const int repetitions = std::atoi(args[2]);
    if (operation == operations.end() || repetitions <= 0) {
      std::fprintf(stderr, "answer_bench: unknown operation or bad count\n");
      return 2;
    }
    // The moments of message 36's answer are stored first, as a push would.
    const std::string name = args[1];
    if (name.rfind("growth/36/", 0) == 0) {
      bench::Push(core().core(), HighlightGrowth(std::stoul(name.substr(name.rfind('/') + 1))));
    } else {
      bench::Push(core().core(), work().highlight);
    }
    operation->second();  // warm-up, not counted
    for (int i = 0; i < repetitions; ++i) RunOperation(operation->second);
    return 0;
  }
  if (args.size() == 2 && std::string(args[1]) == "--list") {
    for (const auto& entry : Operations()) std::printf("%s\n", entry.first.c_str());
    return 0;
  }
  RegisterTimings();
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
