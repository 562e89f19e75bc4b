// `replay-host --record FILE` end to end: every scenario of tests/sim/scenarios and the
// built-in one recorded, then played from the recording, gives the same ndjson events;
// the `decode` subcommand through the program itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hostport/hostport.h"
#include "temp_path.h"

namespace {

struct HostRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

HostRun RunHost(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {REPLAY_HOST_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  hostport::ProcessRun process = hostport::RunProcess(argv);
  return {process.exit_code, std::move(process.out), std::move(process.err)};
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The run's events, each line as written, in an order of their own: threads answer in
// any order, and back-end requests are numbered as they arrive, so those numbers are
// masked. The scenario's file name in "start" is another difference, and the load
// summary's measured figures (times, CPU, memory, the latencies OnMessage to answer) the
// last one: its counts (messages, answers, requests, each kind's sent and answered) are
// compared.
std::vector<std::string> Events(const std::string& ndjson) {
  std::vector<std::string> lines;
  std::istringstream in(ndjson);
  std::string line;
  while (std::getline(in, line)) {
    nlohmann::ordered_json event = nlohmann::ordered_json::parse(line);
    if (event.contains("request")) event["request"] = 0;
    if (event["event"] == "start") event["scenario"] = "";
    if (event["event"] == "summary") {
      for (const char* measured : {"elapsed_ms", "answers_per_s", "plugin_cpu_ms", "plugin_cpu_us_per_request",
                                   "process_cpu_ms", "peak_memory_bytes"}) {
        if (event.contains(measured)) event[measured] = "measured";
      }
      for (nlohmann::ordered_json& kind : event["kinds"]) {
        for (const char* measured : {"latency_ms", "histogram"}) {
          if (kind.contains(measured)) kind[measured] = "measured";
        }
      }
    }
    lines.push_back(event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(Record, EveryScenarioRecordedPlaysBackTheSameEvents) {
  std::vector<std::string> scenarios = {""};  // the built-in one
  for (const auto& entry : std::filesystem::directory_iterator(SIM_SCENARIO_DIR)) {
    if (entry.path().extension() == ".json") scenarios.push_back(entry.path().string());
  }
  std::sort(scenarios.begin(), scenarios.end());
  ASSERT_GE(scenarios.size(), 15u);
  size_t recorded = 0;
  for (const std::string& scenario : scenarios) {
    SCOPED_TRACE(scenario.empty() ? "the built-in scenario" : scenario);
    const std::string name = scenario.empty() ? "builtin" : std::filesystem::path(scenario).stem().string();
    const std::string record = testsupport::TempPath("recorded_" + name + ".json");
    std::filesystem::remove(record);
    std::vector<std::string> args = {"--output", "ndjson", "--now", "1797955548", "--record", record};
    if (!scenario.empty()) args.push_back(scenario);
    const HostRun original = RunHost(args);
    if (original.exit_code == 4) {
      // A scenario that cannot be read is not played, and nothing is recorded.
      EXPECT_FALSE(std::filesystem::exists(record));
      continue;
    }
    ASSERT_EQ(original.exit_code, 0) << original.err;
    EXPECT_NE(original.err.find("replay-host: the run recorded as the scenario " + record + "\n"), std::string::npos)
        << original.err;
    // Played with the clock it recorded, and recorded once more: the same events, and
    // the same scenario again, byte for byte.
    const std::string again = record + ".again.json";
    const HostRun replayed = RunHost({"--output", "ndjson", "--record", again, record});
    ASSERT_EQ(replayed.exit_code, 0) << replayed.err;
    EXPECT_EQ(Events(replayed.out), Events(original.out));
    EXPECT_EQ(ReadAll(again), ReadAll(record));
    const HostRun check = RunHost({"--check", record});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    ++recorded;
  }
  EXPECT_GE(recorded, 13u);
}

// Drawn latencies and repeats: one request at a time, and several in flight with the
// entries of two functions overlapping, so that their requests reach the back-end
// interleaved as the threads have it. Each function draws its own latencies, so either
// way the recording plays back the same answers, drawn latencies and all. (The shipped
// load scenario is left out for its length alone.)
TEST(Record, DrawnLatenciesAndRepeatsPlayBackTheSameEvents) {
  const std::string services = R"("seed": 5,
    "services": {"getLivingInfo": {"latency_ms": {"lognormal": {"median": 3, "sigma": 0.7}}},
                 "getHighlightReplay": {"latency_ms": {"uniform": [1, 4.5]}}})";
  const std::string living = R"({"id": 37, "repeat": {"count": 10, "in_flight": 4}})";
  const std::string highlights =
      R"({"id": 36, "text": "{\"start_time\":{now-1h},\"end_time\":{now}}", "repeat": {"count": 10, "in_flight": 4}})";
  std::string overlapping;
  for (int i = 0; i < 8; ++i) overlapping += std::string(i > 0 ? ", " : "") + (i % 2 == 0 ? living : highlights);
  struct Case {
    const char* name;
    std::string scenario;
    size_t drawn;             // answers with a drawn latency
    const char* first_repeat;
  };
  const Case cases[] = {
      {"one at a time",
       "{" + services + R"(, "messages": [{"id": 37, "repeat": {"count": 6, "in_flight": 1}},
                 {"wait_ms": 30},
                 {"id": 36, "text": "{\"start_time\":{now-1h},\"end_time\":{now}}", "repeat": {"count": 4, "in_flight": 1}}]})",
       10, R"({"count": 6, "in_flight": 1})"},
      {"four in flight, overlapping", "{" + services + R"(, "messages": [)" + overlapping + "]}", 80,
       R"({"count": 10, "in_flight": 4})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string scenario = testsupport::TempPath("drawn.json");
    std::ofstream(scenario, std::ios::trunc) << c.scenario;
    const std::string record = testsupport::TempPath("drawn_recorded.json");
    const HostRun original = RunHost({"--output", "ndjson", "--now", "1797955548", "--record", record, scenario});
    ASSERT_EQ(original.exit_code, 0) << original.err;
    const std::string again = record + ".again.json";
    const HostRun replayed = RunHost({"--output", "ndjson", "--record", again, record});
    ASSERT_EQ(replayed.exit_code, 0) << replayed.err;
    const std::vector<std::string> events = Events(original.out);
    EXPECT_EQ(Events(replayed.out), events);
    EXPECT_EQ(ReadAll(again), ReadAll(record));
    // The answers with drawn (fractional) latencies, all of them compared above.
    const size_t drawn = std::count_if(events.begin(), events.end(), [](const std::string& e) {
      const nlohmann::json event = nlohmann::json::parse(e);
      return event["event"] == "answer" && event["latency_ms"].is_number_float();
    });
    EXPECT_EQ(drawn, c.drawn);
    const nlohmann::json recorded = nlohmann::json::parse(ReadAll(record));
    EXPECT_EQ(recorded["seed"], 5);
    EXPECT_EQ(recorded["messages"][0]["repeat"], nlohmann::json::parse(c.first_repeat));
  }
}

TEST(Record, ARunCutByItsTimeBoundRecordsOnlyWhatWasSent) {
  const std::string scenario = testsupport::TempPath("cut.json");
  std::ofstream(scenario) << R"({"messages":[{"id":37},{"wait_ms":60000},{"id":34,"text":"{}"}]})";
  const std::string record = testsupport::TempPath("cut_recorded.json");
  const HostRun run = RunHost({"--output", "ndjson", "--timeout-ms", "500", "--record", record, scenario});
  EXPECT_EQ(run.exit_code, 5) << run.err;
  const nlohmann::json recorded = nlohmann::json::parse(ReadAll(record));
  ASSERT_EQ(recorded["messages"].size(), 1u) << recorded.dump();
  EXPECT_EQ(recorded["messages"][0]["id"], 37);
}

TEST(Record, AFileThatCannotBeWrittenIsAUsageError) {
  const HostRun run = RunHost({"--record", "/nonexistent/dir/recorded.json"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "replay-host: cannot write the recorded scenario /nonexistent/dir/recorded.json\n");
}

// The subcommand is reached through the program's own command line.
TEST(Record, TheProgramRunsDecode) {
  const HostRun push = RunHost({"decode", "09 00 01 0A 00 01 12 6B 2A 95 6E 0B"});
  EXPECT_EQ(push.exit_code, 0) << push.err;
  EXPECT_NE(push.out.find("1 barrage-soaring moment(s)"), std::string::npos) << push.out;
  const HostRun broken = RunHost({"decode", "--output", "json", "09 00 01 0A 00 01 12 6B 2A"});
  EXPECT_EQ(broken.exit_code, 4) << broken.err;
  EXPECT_TRUE(nlohmann::json::parse(broken.out).contains("stopped")) << broken.out;
  const HostRun empty = RunHost({"decode"});  // standard input, empty here
  EXPECT_EQ(empty.exit_code, 4);
  EXPECT_EQ(empty.err, "replay-host decode: standard input: no bytes\n");
}

}  // namespace
