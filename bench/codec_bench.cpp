// The JCE codec against protobuf on the same values: decoding and encoding each reply
// message, the full reply packet through DecodeTupResponse, and memcpy of the JCE bytes
// as the floor. Decoding goes into a fresh message every time, as the plug-in does with
// every reply; encoding reuses one buffer (the writer's, or a preallocated array).
//
// Names: codec/<decode|encode|reply|copy>/<message>/<jce|protobuf|protobuf_bytes|arena|memcpy>,
// codec/view/GetLivingInfoRsp/jce (the reply read in place, as the plug-in reads it)
// (arena: protobuf's decode with the message on its Arena);
// protobuf_bytes is the same messages with bytes instead of string fields, which protobuf
// does not check for UTF-8 (JCE checks nothing either). Counters: jce_bytes,
// protobuf_bytes and items, for the size columns of the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <google/protobuf/arena.h>
#include <google/protobuf/util/message_differencer.h>

#include "catalogue.h"
#include "protocol/service_call.h"
#include "reply_packets.h"
#include "sample_values.h"

namespace {

template <class Jce, class Proto, class ProtoBytes>
struct CodecCase {
  std::string name;
  size_t items = 0;
  Jce jce;
  Proto proto;
  ProtoBytes proto_b;  // the same with bytes fields
  std::vector<char> jce_bytes;
  std::string proto_bytes;
  std::string proto_b_bytes;
  std::vector<char> packet;  // the complete reply packet

  CodecCase(std::string case_name, size_t item_count, Jce message)
      : name(std::move(case_name)), items(item_count), jce(std::move(message)) {
    proto = bench::ToProtobuf<Proto>(jce);
    proto_b = bench::ToProtobuf<ProtoBytes>(jce);
    jce_bytes = bench::EncodeJceBody(jce);
    proto_bytes = proto.SerializeAsString();
    proto_b_bytes = proto_b.SerializeAsString();
  }

  void SetPacket(const replay::catalogue::ServiceFunction& call) {
    packet = testsupport::ReplyPacketFor(jce, call);
  }

  // Both codecs must carry the same values: JCE bytes decode to a message whose protobuf
  // twin serialises to exactly the protobuf bytes, and each format round-trips. A
  // mismatch would make every number of this case meaningless.
  bool Verify(std::string& error) const {
    Jce decoded;
    taf::JceReader reader(jce_bytes.data(), jce_bytes.size());
    decoded.readFrom(reader);
    if (bench::EncodeJceBody(decoded) != jce_bytes) {
      error = name + ": JCE bytes do not round-trip";
      return false;
    }
    // Map order on protobuf's wire is not fixed, so messages are compared, not bytes.
    if (!google::protobuf::util::MessageDifferencer::Equals(bench::ToProtobuf<Proto>(decoded), proto)) {
      error = name + ": JCE and protobuf carry different values";
      return false;
    }
    Proto parsed;
    if (!parsed.ParseFromArray(proto_bytes.data(), static_cast<int>(proto_bytes.size())) ||
        !google::protobuf::util::MessageDifferencer::Equals(parsed, proto)) {
      error = name + ": protobuf bytes do not round-trip";
      return false;
    }
    // Bytes fields change no byte on protobuf's wire.
    ProtoBytes parsed_b;
    if (!parsed_b.ParseFromArray(proto_bytes.data(), static_cast<int>(proto_bytes.size())) ||
        !google::protobuf::util::MessageDifferencer::Equals(parsed_b, proto_b)) {
      error = name + ": protobuf bytes do not parse as the bytes-field messages";
      return false;
    }
    Jce from_packet;
    if (DecodeTupResponse(from_packet, packet.data(), packet.size()) != 0 ||
        bench::EncodeJceBody(from_packet) != jce_bytes) {
      error = name + ": the reply packet does not decode to the same values";
      return false;
    }
    return true;
  }
};

template <class Case>
void SetCounters(benchmark::State& state, const Case& c) {
  state.counters["jce_bytes"] = static_cast<double>(c.jce_bytes.size());
  state.counters["protobuf_bytes"] = static_cast<double>(c.proto_bytes.size());
  state.counters["items"] = static_cast<double>(c.items);
}

template <class Case, class Proto>
void RegisterProtobuf(const Case& c, const std::string& base, const std::string& suffix, const Proto& proto,
                      const std::string& bytes) {
  const Case* cp = &c;
  const Proto* message_p = &proto;
  const std::string* bytes_p = &bytes;
  benchmark::RegisterBenchmark(("codec/decode" + base + suffix).c_str(), [cp, bytes_p](benchmark::State& state) {
    const char* data = bytes_p->data();
    const int size = static_cast<int>(bytes_p->size());
    for (auto _ : state) {
      Proto message;
      if (!message.ParseFromArray(data, size)) state.SkipWithError("protobuf parse failed");
      benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    SetCounters(state, *cp);
  });
  if (suffix == "protobuf") {
    // The same parse with the message on protobuf's Arena, which allocates by bumping a
    // pointer and frees everything at once.
    benchmark::RegisterBenchmark(("codec/decode" + base + "arena").c_str(), [cp, bytes_p](benchmark::State& state) {
      const char* data = bytes_p->data();
      const int size = static_cast<int>(bytes_p->size());
      for (auto _ : state) {
        google::protobuf::Arena arena;
        Proto* message = google::protobuf::Arena::CreateMessage<Proto>(&arena);
        if (!message->ParseFromArray(data, size)) state.SkipWithError("protobuf parse failed");
        benchmark::DoNotOptimize(message);
      }
      state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
      SetCounters(state, *cp);
    });
  }
  benchmark::RegisterBenchmark(("codec/encode" + base + suffix).c_str(), [cp, message_p, bytes_p](benchmark::State& state) {
    std::vector<char> target(bytes_p->size());
    const int size = static_cast<int>(target.size());
    for (auto _ : state) {
      if (!message_p->SerializeToArray(target.data(), size)) state.SkipWithError("protobuf serialise failed");
      benchmark::DoNotOptimize(target.data());
      benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    SetCounters(state, *cp);
  });
}

template <class Case>
void RegisterCase(const Case& c) {
  using Jce = decltype(c.jce);
  const std::string base = "/" + c.name + "/";
  const Case* cp = &c;

  benchmark::RegisterBenchmark(("codec/decode" + base + "jce").c_str(), [cp](benchmark::State& state) {
    const char* data = cp->jce_bytes.data();
    const size_t size = cp->jce_bytes.size();
    for (auto _ : state) {
      Jce message;
      taf::JceReader reader(data, size);
      message.readFrom(reader);
      benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    SetCounters(state, *cp);
  });
  benchmark::RegisterBenchmark(("codec/copy" + base + "memcpy").c_str(), [cp](benchmark::State& state) {
    const size_t size = cp->jce_bytes.size();
    std::vector<char> target(size);
    for (auto _ : state) {
      std::memcpy(target.data(), cp->jce_bytes.data(), size);
      benchmark::DoNotOptimize(target.data());
      benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    SetCounters(state, *cp);
  });
  benchmark::RegisterBenchmark(("codec/encode" + base + "jce").c_str(), [cp](benchmark::State& state) {
    taf::JceWriter writer;
    for (auto _ : state) {
      writer.reset();
      cp->jce.writeTo(writer);
      benchmark::DoNotOptimize(writer.data());
      benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cp->jce_bytes.size()));
    SetCounters(state, *cp);
  });
  RegisterProtobuf(c, base, "protobuf", c.proto, c.proto_bytes);
  RegisterProtobuf(c, base, "protobuf_bytes", c.proto_b, c.proto_b_bytes);
  benchmark::RegisterBenchmark(("codec/reply" + base + "jce").c_str(), [cp](benchmark::State& state) {
    const char* data = cp->packet.data();
    const size_t size = cp->packet.size();
    for (auto _ : state) {
      Jce message;
      const int32_t code = DecodeTupResponse(message, data, size);
      benchmark::DoNotOptimize(code);
      benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["packet_bytes"] = static_cast<double>(size);
    SetCounters(state, *cp);
  });
}

}  // namespace

int main(int argc, char** argv) {
  using Highlight =
      CodecCase<ZELKVIDEO::HighlightReplayRsp, replaybench::HighlightReplayRsp, replaybench_bytes::HighlightReplayRsp>;
  using Living = CodecCase<ZELK::GetLivingInfoRsp, replaybench::GetLivingInfoRsp, replaybench_bytes::GetLivingInfoRsp>;
  using Heat = CodecCase<ZELKVIDEO::LiveBarrageThermodynamicRsp, replaybench::LiveBarrageThermodynamicRsp,
                         replaybench_bytes::LiveBarrageThermodynamicRsp>;

  static Highlight highlight("HighlightReplayRsp", 1000, bench::MakeHighlightReplayRsp(1000));
  highlight.SetPacket(replay::catalogue::kGetHighlightReplay);
  static Living living("GetLivingInfoRsp", 8, bench::MakeGetLivingInfoRsp(8));
  living.SetPacket(replay::catalogue::kGetLivingInfo);
  static Heat heat("LiveBarrageThermodynamicRsp", 2880, bench::MakeLiveBarrageThermodynamicRsp(2880));
  heat.SetPacket(replay::catalogue::kGetLiveBarrageThermodynamic);

  std::string error;
  if (!highlight.Verify(error) || !living.Verify(error) || !heat.Verify(error)) {
    std::fprintf(stderr, "codec_bench: %s\n", error.c_str());
    return 1;
  }
  RegisterCase(highlight);
  RegisterCase(living);
  RegisterCase(heat);
  // The living-info reply as the plug-in's reply handler reads it: in place.
  benchmark::RegisterBenchmark("codec/view/GetLivingInfoRsp/jce", [](benchmark::State& state) {
    const char* data = living.packet.data();
    const size_t size = living.packet.size();
    for (auto _ : state) {
      ZELK::GetLivingInfoRspView message;
      const int32_t code = DecodeTupResponse(message, data, size);
      benchmark::DoNotOptimize(code);
      benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  });

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  google::protobuf::ShutdownProtobufLibrary();
  return 0;
}
