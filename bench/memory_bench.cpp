// Peak heap of decoding one large reply, relative to the reply's size.
//
// A replaced global operator new keeps the bytes in use and their high-water mark, so
// the figure is exact and the machine's load does not change it. It is a binary of its
// own: the accounting would otherwise sit inside every allocation the timed benchmarks
// make. Each run reports peak_bytes, the reply's own bytes (which the caller holds while
// the decode runs) plus the highest amount the decode had in use above what was in use
// before it, and peak_over_reply = peak_bytes / reply_bytes. A decode that kept no copy
// besides the decoded value would give 1 + value / reply, about 2 for these replies.
//
//   memory/large_reply      a valid playback reply whose address is 100 MiB (the longest
//                           string the codec accepts): DecodeTupResponse
//   memory/declared_count   a 1 MiB living-info reply whose stream list declares a
//                           million lines and holds none; the decode fails
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "protocol/service_call.h"
#include "sample_values.h"

namespace {

std::atomic<size_t> g_in_use{0};
std::atomic<size_t> g_high_water{0};

// Every block carries its size in front, so that the unsized delete can count it back.
constexpr size_t kHeader = alignof(std::max_align_t);

void Count(size_t size) {
  const size_t now = g_in_use.fetch_add(size, std::memory_order_relaxed) + size;
  size_t seen = g_high_water.load(std::memory_order_relaxed);
  while (now > seen && !g_high_water.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

[[gnu::noinline]] void* operator new(size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<size_t*>(block) = size;
  Count(size);
  return block + kHeader;
}
// All out of line, as in the protocol tests: inlined, the malloc() and free() would look
// to the optimiser like new'ed memory released with the wrong function.
[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(p) - kHeader;
  g_in_use.fetch_sub(*reinterpret_cast<size_t*>(block), std::memory_order_relaxed);
  std::free(block);
}
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

constexpr size_t kMiB = 1024 * 1024;

// The heap a call needs above what is in use before it.
template <class F>
size_t PeakAbove(F&& call) {
  const size_t before = g_in_use.load(std::memory_order_relaxed);
  g_high_water.store(before, std::memory_order_relaxed);
  call();
  return g_high_water.load(std::memory_order_relaxed) - before;
}

void Report(benchmark::State& state, size_t reply_bytes, size_t peak_above) {
  const double peak = static_cast<double>(reply_bytes + peak_above);
  state.counters["reply_bytes"] = static_cast<double>(reply_bytes);
  state.counters["peak_bytes"] = peak;
  state.counters["peak_over_reply"] = peak / static_cast<double>(reply_bytes);
}

void LargeReply(benchmark::State& state) {
  ZELKVIDEO::AnchorTransRecordHlsRsp rsp = bench::MakeAnchorTransRecordHlsRsp(1717200000, 1717203600);
  rsp.replayUrl.resize(taf::kJceMaxStringLength, 'a');
  const std::vector<char> reply = bench::EncodeReplyPacket(rsp, "zelkVideoUI", "getAnchorTransRecordHls");
  rsp = ZELKVIDEO::AnchorTransRecordHlsRsp();
  size_t peak = 0;
  for (auto _ : state) {
    peak = std::max(peak, PeakAbove([&] {
      ZELKVIDEO::AnchorTransRecordHlsRsp decoded;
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
  packet.servantName = "liveui";
  packet.funcName = "getLivingInfo";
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
    peak = std::max(peak, PeakAbove([&] {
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

}  // namespace

BENCHMARK(LargeReply)->Name("memory/large_reply")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(DeclaredCount)->Name("memory/declared_count")->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
