// One codec operation, repeated, for counting its instructions under callgrind: a
// count that the load of a shared machine does not change, beside the timings.
//
//   codec_operations <operation> <repetitions>
//   codec_operations --list
//
// Operations: <decode|encode|reply>/<message>/jce, <decode|encode>/<message>/protobuf and
// decode/<message>/arena (protobuf's decode on its Arena), view/GetLivingInfoRsp/jce (the
// reply read in place, as the plug-in's reply handler reads it),
// on the values of codec_bench. Each repetition is one call of RunOperation, which is
// what scripts/bench.sh --instructions tells callgrind to count; one call before them,
// not through RunOperation, warms the allocator and the writer's buffer.
#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "catalogue.h"
#include "protocol/service_call.h"
#include "reply_packets.h"
#include "sample_values.h"

namespace {

using Operation = std::function<void()>;

template <class Jce, class Proto, class ReplyView = Jce>
struct Values {
  using View = ReplyView;
  Jce jce;
  Proto proto;
  std::vector<char> jce_bytes;
  std::string proto_bytes;
  std::vector<char> packet;
  taf::JceWriter writer;
  std::vector<char> target;

  Values(Jce message, const replay::catalogue::ServiceFunction& call) : jce(std::move(message)) {
    proto = bench::ToProtobuf<Proto>(jce);
    jce_bytes = bench::EncodeJceBody(jce);
    proto_bytes = proto.SerializeAsString();
    packet = testsupport::ReplyPacketFor(jce, call);
    target.resize(proto_bytes.size());
  }
};

template <class V>
void AddOperations(std::map<std::string, Operation>& operations, const std::string& name, V& v) {
  using Jce = decltype(v.jce);
  using Proto = decltype(v.proto);
  operations["decode/" + name + "/jce"] = [&v] {
    Jce message;
    taf::JceReader reader(v.jce_bytes.data(), v.jce_bytes.size());
    message.readFrom(reader);
    benchmark::DoNotOptimize(message);
  };
  operations["encode/" + name + "/jce"] = [&v] {
    v.writer.reset();
    v.jce.writeTo(v.writer);
    benchmark::DoNotOptimize(*v.writer.data());
  };
  operations["reply/" + name + "/jce"] = [&v] {
    Jce message;
    const int32_t code = DecodeTupResponse(message, v.packet.data(), v.packet.size());
    benchmark::DoNotOptimize(code);
    benchmark::DoNotOptimize(message);
  };
  // The reply as the plug-in's reply handler reads it, where that differs: in place.
  if constexpr (!std::is_same_v<typename V::View, Jce>) {
    operations["view/" + name + "/jce"] = [&v] {
      typename V::View message;
      const int32_t code = DecodeTupResponse(message, v.packet.data(), v.packet.size());
      benchmark::DoNotOptimize(code);
      benchmark::DoNotOptimize(message);
    };
  }
  operations["decode/" + name + "/protobuf"] = [&v] {
    Proto message;
    const bool parsed = message.ParseFromArray(v.proto_bytes.data(), static_cast<int>(v.proto_bytes.size()));
    benchmark::DoNotOptimize(parsed);
    benchmark::DoNotOptimize(message);
  };
  operations["decode/" + name + "/arena"] = [&v] {
    google::protobuf::Arena arena;
    Proto* message = google::protobuf::Arena::CreateMessage<Proto>(&arena);
    const bool parsed = message->ParseFromArray(v.proto_bytes.data(), static_cast<int>(v.proto_bytes.size()));
    benchmark::DoNotOptimize(parsed);
    benchmark::DoNotOptimize(message);
  };
  operations["encode/" + name + "/protobuf"] = [&v] {
    const bool written = v.proto.SerializeToArray(v.target.data(), static_cast<int>(v.target.size()));
    benchmark::DoNotOptimize(written);
    benchmark::DoNotOptimize(*v.target.data());
  };
}

}  // namespace

// Not inlined, so that callgrind can count exactly the repetitions.
[[gnu::noinline]] void RunOperation(const Operation& operation) { operation(); }

int main(int argc, char** argv) {
  Values<ZELKVIDEO::HighlightReplayRsp, replaybench::HighlightReplayRsp> highlight(
      bench::MakeHighlightReplayRsp(1000), replay::catalogue::kGetHighlightReplay);
  Values<ZELK::GetLivingInfoRsp, replaybench::GetLivingInfoRsp, ZELK::GetLivingInfoRspView> living(
      bench::MakeGetLivingInfoRsp(8), replay::catalogue::kGetLivingInfo);
  Values<ZELKVIDEO::LiveBarrageThermodynamicRsp, replaybench::LiveBarrageThermodynamicRsp> heat(
      bench::MakeLiveBarrageThermodynamicRsp(2880), replay::catalogue::kGetLiveBarrageThermodynamic);
  std::map<std::string, Operation> operations;
  AddOperations(operations, "HighlightReplayRsp", highlight);
  AddOperations(operations, "GetLivingInfoRsp", living);
  AddOperations(operations, "LiveBarrageThermodynamicRsp", heat);

  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const auto& entry : operations) std::printf("%s\n", entry.first.c_str());
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: codec_operations <operation> <repetitions> | --list\n");
    return 2;
  }
  auto operation = operations.find(argv[1]);
  const int repetitions = std::atoi(argv[2]);
  if (operation == operations.end() || repetitions <= 0) {
    std::fprintf(stderr, "codec_operations: unknown operation or bad count\n");
    return 2;
  }
  operation->second();  // warm-up, not counted
  for (int i = 0; i < repetitions; ++i) RunOperation(operation->second);
  google::protobuf::ShutdownProtobufLibrary();
  return 0;
}
