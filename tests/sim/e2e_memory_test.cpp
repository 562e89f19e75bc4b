// What replay-host costs in memory, measured as the system counts it: the peak resident
// memory of the program, run on generated scenarios.
//
// - The flood: a push of 300,000 barrage-soaring moments and one message 36 over all of
//   them, whose answer is a text of about 50 MB. The same run without a reply callback is
//   the plug-in's own cost (it builds the same record and text); with one, in every output
//   mode, the simulator may add at most 1.1 times the text.
// - Many messages: a run of 24,000 messages (latency 0) needs no more than a run of 1,000,
//   and stays within 64 MB of an empty run, whether the scenario repeats four entries or
//   lists every message as an entry of its own.
//
// A sanitizer's shadow memory makes a peak meaningless, and a program under Wine shares
// its address space with Wine's own; such builds skip these tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hostport/hostport.h"
#include "temp_path.h"

namespace {

using nlohmann::json;

constexpr double kMB = 1e6;

std::string TempFile(const std::string& name, const std::string& text) {
  const std::string path = testsupport::TempPath(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

struct Measured {
  int exit_code = -1;
  uint64_t peak = 0;
  std::string out;
  std::string err;
};

Measured RunHost(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {REPLAY_HOST_BINARY, "--now", "1797955548", "--timeout-ms", "600000"};
  argv.insert(argv.end(), args.begin(), args.end());
  hostport::ProcessRun run = hostport::RunProcess(argv);
  return {run.exit_code, run.peak_memory_bytes, std::move(run.out), std::move(run.err)};
}

constexpr bool kPeakMeaningful = SIM_PEAK_MEMORY_MEANINGFUL != 0;
constexpr const char* kPeakMeaningless = "a sanitizer's shadow memory or Wine's own mappings count in this build's peak";

std::string Flood(bool callback) {
  std::string push = "[";
  for (int i = 0; i < 300000; ++i) push += i > 0 ? ",{}" : "{}";
  push += "]";
  return R"({"components":{"logger":false},"messages":[{"id":15047,"barrage_soaring":)" + push +
         R"(},{"id":36,"text":"{\"start_time\":0,\"end_time\":18446744073709551615}","callback":)" +
         (callback ? "true" : "false") + "}]}";
}

TEST(ReplayHostMemory, TheFloodCostsAtMostItsTextOnTopOfThePlugInsOwn) {
  if (!kPeakMeaningful) GTEST_SKIP() << kPeakMeaningless;
  const std::string flood = TempFile("flood.json", Flood(true));
  const std::string own = TempFile("flood_no_callback.json", Flood(false));
  const std::string report = testsupport::TempPath("flood.html");

  const Measured plugin = RunHost({"--output", "ndjson", own});
  ASSERT_EQ(plugin.exit_code, 0) << plugin.err;
  const Measured ndjson = RunHost({"--output", "ndjson", flood});
  ASSERT_EQ(ndjson.exit_code, 0) << ndjson.err;
  // The answer's text, from its line.
  size_t text_bytes = 0;
  std::istringstream lines(ndjson.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("{\"event\":\"reply\"", 0) == 0) text_bytes = json::parse(line)["text"].get<std::string>().size();
  }
  ASSERT_GT(text_bytes, 50000000u);
  const Measured text = RunHost({"--output", "text", flood});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  const Measured with_report = RunHost({"--output", "text", "--report", report, flood});
  ASSERT_EQ(with_report.exit_code, 0) << with_report.err;
  std::remove(report.c_str());

  const double bound = static_cast<double>(plugin.peak) + 1.1 * static_cast<double>(text_bytes);
  std::printf("flood: text %.1f MB; peak without a callback %.1f MB, ndjson %.1f MB, text %.1f MB, text and report "
              "%.1f MB; bound %.1f MB\n",
              static_cast<double>(text_bytes) / kMB, static_cast<double>(plugin.peak) / kMB,
              static_cast<double>(ndjson.peak) / kMB, static_cast<double>(text.peak) / kMB,
              static_cast<double>(with_report.peak) / kMB, bound / kMB);
  EXPECT_LE(static_cast<double>(ndjson.peak), bound);
  EXPECT_LE(static_cast<double>(text.peak), bound);
  EXPECT_LE(static_cast<double>(with_report.peak), bound);
  // The text report shows the answer as it lays it out, not whole.
  EXPECT_LT(text.out.size(), 1u << 20);
}

// Mixed messages 34 to 37, a quarter of `count` each, answered at once: each entry
// repeated, or every message an entry of its own (the file is then read one entry at a
// time, never whole).
std::string Messages(int count, bool listed) {
  const std::string each = std::to_string(count / 4);
  const char* const texts[] = {R"("text":"{\"start_time\":{now-1h},\"end_time\":{now}}")",
                               R"("text":"{\"start_time\":{now-1h},\"end_time\":{now},\"interval\":30}")",
                               R"("text":"{\"start_time\":{now-1h},\"end_time\":{now}}")", nullptr};
  std::string out =
      R"({"services":{"getLivingInfo":{"latency_ms":0},"getAnchorTransRecordHls":{"latency_ms":0},)"
      R"("getLiveBarrageThermodynamic":{"latency_ms":0},"getHighlightReplay":{"latency_ms":0}},"messages":[)";
  const auto entry = [&](int kind, const std::string& repeat) {
    out += "{\"id\":" + std::to_string(34 + kind);
    if (texts[kind] != nullptr) out += std::string(",") + texts[kind];
    out += repeat + "}";
  };
  for (int i = 0; i < (listed ? count : 4); ++i) {
    if (i > 0) out += ",\n";
    entry(i % 4, listed ? "" : R"(,"repeat":{"count":)" + each + "}");
  }
  return out + "]}";
}

TEST(ReplayHostMemory, ALongRunNeedsNoMoreThanAShortOne) {
  if (!kPeakMeaningful) GTEST_SKIP() << kPeakMeaningless;
  const std::string empty = TempFile("empty.json", "{}");
  const std::string report = testsupport::TempPath("many.html");
  struct Mode {
    const char* name;
    std::vector<std::string> args;
    bool listed;
  };
  const Mode modes[] = {
      {"ndjson", {"--output", "ndjson"}, false},
      {"text", {"--output", "text"}, false},
      {"ndjson and report", {"--output", "ndjson", "--report", report}, false},
      {"ndjson, listed one by one", {"--output", "ndjson"}, true},
      {"text, listed one by one", {"--output", "text"}, true},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    const std::string few = TempFile("few.json", Messages(1000, mode.listed));
    const std::string many = TempFile("many.json", Messages(24000, mode.listed));
    const auto run = [&](const std::string& file) {
      std::vector<std::string> args = mode.args;
      args.push_back(file);
      return RunHost(args);
    };
    const Measured none = run(empty);
    const Measured short_run = run(few);
    const Measured long_run = run(many);
    ASSERT_EQ(short_run.exit_code, 0) << short_run.err;
    ASSERT_EQ(long_run.exit_code, 0) << long_run.err;
    // Every message was sent, and the run reached its end.
    EXPECT_TRUE(long_run.out.find("\"event\":\"end\",\"messages\":24000,") != std::string::npos ||
                long_run.out.find("Done: 24000 messages") != std::string::npos);
    std::printf("%s: peak of an empty run %.1f MB, of 1,000 messages %.1f MB, of 24,000 messages %.1f MB\n", mode.name,
                static_cast<double>(none.peak) / kMB, static_cast<double>(short_run.peak) / kMB,
                static_cast<double>(long_run.peak) / kMB);
    EXPECT_LE(long_run.peak, none.peak + 64 * static_cast<uint64_t>(kMB));
    EXPECT_LE(long_run.peak, short_run.peak + 4 * static_cast<uint64_t>(kMB));
  }
  std::remove(report.c_str());
}

}  // namespace
