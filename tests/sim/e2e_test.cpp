// replay-host end to end: the program loads the built plug-in, plays scenario files and
// is judged by its ndjson events, its standard error and its exit status.
#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "hostport/hostport.h"
#include "temp_path.h"

namespace {

using nlohmann::json;

// The clock value handed to the host with --now, so that times in the expected texts can be
// literal. For example 1699996400, the start_time in the happy path, is exactly 3600 seconds
// before it.
constexpr const char* kNow = "1700000000";

// Everything one host process left behind. The helpers below read only `events`; `out` and `err`
// stay as raw text for tests that check exact output or an empty stream.
struct HostRun {
  // Stays -1 until RunHost copies in the status of the process, so an unfilled HostRun cannot pass
  // for a successful run.
  int exit_code = -1;
  std::string out;
  std::string err;
  std::vector<json> events;
  // Wall time around the whole process, start-up included. The timeout tests therefore compare it
  // with a generous limit and not with the bound itself.
  std::chrono::milliseconds took{0};
};

// Reads in binary mode so that line endings arrive unchanged, which the byte-for-byte comparison
// of the default scenario needs. A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs replay-host with `args` and `input` as its standard input, its output captured in
// files (no pipe can fill up).
HostRun RunHost(const std::vector<std::string>& args, const std::string& input = std::string()) {
  std::vector<std::string> argv = {REPLAY_HOST_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto started = std::chrono::steady_clock::now();
  hostport::ProcessRun process = hostport::RunProcess(argv, input);
  HostRun run;
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  run.exit_code = process.exit_code;
  run.out = std::move(process.out);
  run.err = std::move(process.err);
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    json event = json::parse(line, nullptr, false);
    if (!event.is_discarded()) run.events.push_back(event);
  }
  return run;
}

std::string Scenario(const std::string& name) { return std::string(SIM_SCENARIO_DIR) + "/" + name; }

// Plays a file of the scenario directory with ndjson output and the fixed clock. The extra
// arguments come after the scenario path, so an option placed there follows the positional
// argument.
HostRun RunScenario(const std::string& name, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--output", "ndjson", "--now", kNow, Scenario(name)};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunHost(args);
}

// The events of one type, in the order the host printed them. Tests rely on that order when they
// index the result, as with the two exceptions of bad_params.json.
std::vector<json> Of(const HostRun& run, const std::string& type) {
  std::vector<json> out;
  for (const json& e : run.events) {
    // The default "" covers an object without an "event" key. On a JSON value that is not an
    // object, value() throws, which fails the running test.
    if (e.value("event", "") == type) out.push_back(e);
  }
  return out;
}

// The one reply to the message with that id; fails the test when there is not exactly one.
std::string ReplyText(const HostRun& run, int message) {
  std::vector<std::string> texts;
  for (const json& e : Of(run, "reply")) {
    if (e["message"] == message) texts.push_back(e["text"].get<std::string>());
  }
  // This has to be EXPECT and not ASSERT, because the ASSERT macros return without a value and
  // compile only in void functions. After a failure the caller goes on with the first reply, or
  // with an empty string when there was none.
  EXPECT_EQ(texts.size(), 1u) << "replies to message " << message;
  return texts.empty() ? std::string() : texts.front();
}

// The payloads of the notifications with this id. The payload travels as a string inside the
// event, so it is parsed a second time here; text that is not JSON throws and fails the test.
std::vector<json> Notifications(const HostRun& run, int id) {
  std::vector<json> out;
  for (const json& e : Of(run, "notify")) {
    if (e["id"] == id) out.push_back(json::parse(e["text"].get<std::string>()));
  }
  return out;
}

// True if at least one log event has this level and exactly this text. The comparison is for
// equality, so a line that only contains the text does not count, nor does the right text at
// another level.
bool Logged(const HostRun& run, int level, const std::string& text) {
  for (const json& e : Of(run, "log")) {
    if (e["level"] == level && e["text"] == text) return true;
  }
  return false;
}

// Joins the plug-in's log lines for failure messages, so that a failed expectation shows what the
// plug-in did in that run.
std::string LogDump(const HostRun& run) {
  std::string out;
  for (const json& e : Of(run, "log")) out += "  " + e["text"].get<std::string>() + "\n";
  return out;
}

// The back-end requests for one function name, in the order they were printed. Requests made by
// parallel workers can come in a different order from run to run, so index the result only where
// that order is fixed.
std::vector<json> Requests(const HostRun& run, const std::string& function) {
  std::vector<json> out;
  for (const json& e : Of(run, "request")) {
    if (e["function"] == function) out.push_back(e);
  }
  return out;
}

// Every request got exactly one answer, and the end event agrees.
void ExpectEveryRequestAnsweredOnce(const HostRun& run) {
  std::map<int64_t, int> answers;
  for (const json& a : Of(run, "answer")) ++answers[a["request"].get<int64_t>()];
  const std::vector<json> requests = Of(run, "request");
  // Compare the sizes before the loop below, because operator[] on the map adds a zero entry for a
  // request without an answer. With requests 1 and 2 and two answers to 1, the sizes are 1 and 2,
  // and the loop then reports counts 2 and 0. An answer to an unknown request also shows up here.
  EXPECT_EQ(answers.size(), requests.size());
  for (const json& r : requests) EXPECT_EQ(answers[r["request"].get<int64_t>()], 1) << r.dump();
  const std::vector<json> end = Of(run, "end");
  // ASSERT leaves only this helper, not the test that called it. It protects the end[0] accesses
  // below from an empty list.
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0]["outstanding"], 0);
  EXPECT_EQ(end[0]["requests"], requests.size());
  EXPECT_EQ(end[0]["timed_out"], false);
}

// The level numbers that the plug-in's log events carry; Logged compares them as they are.
constexpr int kInfo = 20000;
constexpr int kError = 40000;

// Checks one run from three sides: the reply texts, the requests that reached the back-end and the
// notifications. The replies are compared as whole strings, so key order, spacing and escaping
// count too, not just the values.
TEST(ReplayHost, HappyPathDeliversEveryAnswerWithItsExactText) {
  const HostRun run = RunScenario("happy_path.json");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ExpectEveryRequestAnsweredOnce(run);
  EXPECT_TRUE(Logged(run, kInfo, "Inited"));
  EXPECT_TRUE(Logged(run, kInfo, "Released"));
  EXPECT_TRUE(Of(run, "exception").empty());
  EXPECT_TRUE(Of(run, "no_answer").empty());

  // The expected texts list their keys in alphabetical order, the order in which the plug-in's
  // JSON is written. A new field in a reply has to be put at its sorted place here.
  EXPECT_EQ(ReplyText(run, 37),
            R"({"is_living":true,"live_id":42,"presenter_uid":1000,"start_time":1699996400,)"
            R"("stream_url":"u/n.flv?q=1&uid=1000","valid":true})");
  // The requested window starts at 1699998000, 2000 seconds before its end, while start_time is
  // earlier still: the reply carries both the window and the start of the broadcast.
  EXPECT_EQ(ReplyText(run, 34),
            R"({"end_time":1700000000,"height":720,"replay_url":"r.m3u8","req_end_time":1700000000,)"
            R"("req_start_time":1699998000,"start_time":1699996400,"valid":true,"width":1280})");
  // Four buckets of 30 seconds cover 1000 to 1120. The highest count, 10, is in the last one, so
  // max_barrage_index is 3, counted from zero.
  EXPECT_EQ(ReplyText(run, 35),
            R"({"barrage_list":[{"count":1,"from":1000,"to":1030},{"count":1,"from":1030,"to":1060},)"
            R"({"count":1,"from":1060,"to":1090},{"count":10,"from":1090,"to":1120}],"has_max_barrage":true,)"
            R"("interval":30,"max_barrage_count":10,"max_barrage_index":3,"req_end_time":4600,)"
            R"("req_start_time":1000,"valid":true})");
  // The list is in order of event_time: 1100, 1300, 1500. The middle entry does not look like the
  // others: its time is that of the soaring item whose receipt is logged below with type 1, and it
  // appears here with type 1001 and empty fields.
  EXPECT_EQ(ReplyText(run, 36),
            R"({"anchor_nick":"主播","anchor_uid":1000,"highlight_list":[)"
            R"({"cover":"c1","duration":"95","event_name":"e1","event_time":1100,"height":720,"hero_name":"h1",)"
            R"("mark_user_count":3,"title":"t1","type":1,"vid":11,"vurl":"v1","width":1280},)"
            R"({"cover":"","duration":"","event_name":"弹幕飙升","event_time":1300,"height":0,"hero_name":"",)"
            R"("mark_user_count":0,"title":"","type":1001,"vid":0,"vurl":"","width":0},)"
            R"({"cover":"","duration":"","event_name":"","event_time":1500,"height":0,"hero_name":"",)"
            R"("mark_user_count":0,"title":"say \"hi\"","type":0,"vid":12,"vurl":"","width":0}],)"
            R"("live_id":42,"req_end_time":2000,"req_start_time":1000,"valid":true})");
  // Item 13 lies at 2001, one second past the window's end at 2000, so it is logged and missing
  // from the three entries above.
  EXPECT_TRUE(Logged(run, kError, "HighlightReplay event time not match[eventTime: 2001][type:1][vid:13]"))
      << LogDump(run);
  EXPECT_TRUE(Logged(run, kInfo, "receive barrage soaring item[type:1][time_stamp:1300]"));

  // What reached the back-end: the request fields as the plug-in encoded them.
  // Messages 38 and 39 ask for heat curves too (one of them from 985 as well), and the
  // workers race: find message 35's window, 1000 to 4600 widened by 15 on each side.
  const std::vector<json> heat = Requests(run, "getLiveBarrageThermodynamic");
  const auto own = std::find_if(heat.begin(), heat.end(), [](const json& r) {
    return r["fields"]["startTime"] == 985 && r["fields"]["endTime"] == 4615;
  });
  // Has to stop the test on failure, since `own` would be the end iterator and the lines below
  // dereference it.
  ASSERT_NE(own, heat.end()) << LogDump(run);
  EXPECT_EQ((*own)["servant"], "zelkVideoUI");
  EXPECT_EQ((*own)["flags"], 3);
  EXPECT_EQ((*own)["fields"]["interval"], 30);
  EXPECT_EQ((*own)["fields"]["uid"], 1000);
  const std::vector<json> living = Requests(run, "getLivingInfo");
  // An exact count, so it fails both when a request is missing and when one is sent twice. It also
  // makes the index 0 below valid.
  ASSERT_EQ(living.size(), 2u);  // message 37 and message 38
  EXPECT_EQ(living[0]["fields"]["presenterUid"], 1000);
  EXPECT_EQ(living[0]["fields"]["userId"]["uid"], 1000);

  const std::vector<json> all = Notifications(run, 15045);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["material_id"], "m1");
  EXPECT_EQ(all[0]["type"], 2);
  EXPECT_EQ(all[0]["seek_time_stamp"], 5);
  EXPECT_EQ(all[0]["req_end_time"], 1700000000);
  EXPECT_EQ(all[0]["data"]["valid"], true);
  // Both sides are parsed, so this compares values and not text. The living info inside the
  // notification must equal the one that message 37 got on its own.
  EXPECT_EQ(all[0]["data"]["living_info"], json::parse(ReplyText(run, 37)));
  // 1700000000 - 1699996400 = 3600, so the window reaches back exactly to the start of the
  // broadcast.
  EXPECT_EQ(all[0]["data"]["playback_info"]["req_start_time"], 1699996400);  // live for an hour: no clamp
  EXPECT_EQ(all[0]["data"]["barrage_thermodynamic_info"]["interval"], 30);
  // One part without a result does not spoil the whole: `data` is still valid above, and the part
  // itself says that it is not.
  EXPECT_EQ(all[0]["data"]["highlight_replay_info"]["valid"], false);  // nothing in the last hour
  EXPECT_TRUE(Logged(run, kInfo, "highlight_replay_info invalid"));

  const std::vector<json> update = Notifications(run, 15046);
  ASSERT_EQ(update.size(), 1u);
  EXPECT_EQ(update[0]["material_id"], "m2");
  EXPECT_EQ(update[0]["req_start_time"], 1000);
  EXPECT_EQ(update[0]["req_end_time"], 2000);
  EXPECT_EQ(update[0]["data"]["valid"], true);
  // The same back-end data gives has_max_barrage true for message 35, whose window of 3600 seconds
  // is longer than the 1000 seconds asked for here.
  EXPECT_EQ(update[0]["data"]["barrage_thermodynamic_info"]["has_max_barrage"], false);  // 1000 s window
  // The same window as message 36, 1000 to 2000, and therefore the same three entries, the soaring
  // moment included.
  EXPECT_EQ(update[0]["data"]["highlight_replay_info"]["highlight_list"].size(), 3u);
}

// The log events with this text, as (function, file name without its directories).
std::vector<std::pair<std::string, std::string>> Origins(const HostRun& run, const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const json& e : Of(run, "log")) {
    if (e["text"] != text) continue;
    const std::string file = e["file"].get<std::string>();
    // Both separators are looked for, so a Windows path works as well. Without any separator
    // find_last_of returns npos, and npos + 1 wraps to 0, which keeps the whole name.
    out.emplace_back(e["function"].get<std::string>(), file.substr(file.find_last_of("/\\") + 1));
  }
  return out;
}

// One log line together with the place it must come from. The file is a bare name, because Origins
// cuts off the directories.
struct ExpectedLine {
  int level;
  std::string text;
  std::string function;  // the operation that logs it
  std::string file;      // the file of that operation
};

// One scenario looked at from the side of one message. The same scenario can appear twice with
// different messages, as head_code.json does for 35 and 36.
struct FailureCase {
  const char* scenario;
  // The message that must stay without a reply. Other messages of the same scenario are not judged
  // by this case.
  int message;
  std::vector<ExpectedLine> log;  // lines that must appear
  // Counts the requests of the whole run, not of this message alone, so both head_code.json rows
  // say 2. A 0 means that the plug-in gave up before it sent anything.
  size_t requests;                // back-end requests expected
};

// Each row expects two log lines: an error from the step that failed and an info line from the
// operation that asked for it. To add a failure, add its scenario file and a row; the loop below
// does the rest.
TEST(ReplayHost, EachFailureGivesNoAnswerAndItsLogLines) {
  const std::string living = "living_info.cpp";
  const std::string playback = "realtime_playback.cpp";
  const std::string heat = "barrage_thermodynamic.cpp";
  const std::string highlights = "highlight_replay.cpp";
  const FailureCase cases[] = {
      {"no_live_core.json",
       37,
       {{kError, "signal is null", "ReplayLogic::DoRequestLivingInfo", living},
        {kInfo, "living_info invalid", "ReplayLogic::RequestLivingInfo", living}},
       0},
      {"no_signal.json",
       34,
       {{kError, "signal is null", "ReplayLogic::DoRequestNewestRealTimePlaybackInfo", playback},
        {kInfo, "real_time_playback_info invalid", "ReplayLogic::RequestNewestRealTimePlaybackInfo", playback}},
       0},
      {"no_login_proxy.json",
       35,
       {{kError, "login_proxy is null", "ReplayLogic::DoRequestLiveBarrageThermodynamic", heat},
        {kInfo, "barrage_thermodynamic_info invalid", "ReplayLogic::RequestLiveBarrageThermodynamic", heat}},
       0},
      {"no_identity.json",
       37,
       {{kError, "CreateUserId failed", "ReplayLogic::DoRequestLivingInfo", living},
        {kInfo, "living_info invalid", "ReplayLogic::RequestLivingInfo", living}},
       0},
      {"transport_error.json",
       37,
       {{kError, " response error, error_type:1, error_code:504", "ReplayLogic::DoRequestLivingInfo", living},
        {kInfo, "living_info invalid", "ReplayLogic::RequestLivingInfo", living}},
       1},
      {"ret_code.json",
       34,
       {{kError, "decode AnchorTransRecordHlsRsp ret_code error[7]", "ReplayLogic::DoRequestNewestRealTimePlaybackInfo",
         playback},
        {kInfo, "real_time_playback_info invalid", "ReplayLogic::RequestNewestRealTimePlaybackInfo", playback}},
       1},
      {"head_code.json",
       35,
       {{kError, " response error, code:5 , msg:busy", "ReplayLogic::ProcessLiveBarrageThermodynamicRsp", heat},
        {kInfo, "barrage_thermodynamic_info invalid", "ReplayLogic::RequestLiveBarrageThermodynamic", heat}},
       2},
      {"head_code.json",
       36,
       {{kError, "HighlightReplayRsp error, code:3 , msg:down", "ReplayLogic::ProcessHighlightReplayRsp", highlights},
        {kInfo, "highlight_replay_info invalid", "ReplayLogic::RequestHighlightReplay", highlights}},
       2},
      {"bad_reply_hex.json",
       37,
       {{kError, "decode GetLivingInfoRsp exception", "ReplayLogic::DoRequestLivingInfo", living},
        {kInfo, "living_info invalid", "ReplayLogic::RequestLivingInfo", living}},
       2},
      {"bad_reply_hex.json",
       36,
       {{kError, "decode HighlightReplayRsp exception", "ReplayLogic::DoRequestHighlightReplay", highlights},
        {kInfo, "highlight_replay_info invalid", "ReplayLogic::RequestHighlightReplay", highlights}},
       2},
  };
  for (const FailureCase& c : cases) {
    // Adds the scenario and the message to every failure in this turn of the loop, since the lines
    // below are the same for all rows.
    SCOPED_TRACE(std::string(c.scenario) + ", message " + std::to_string(c.message));
    const HostRun run = RunScenario(c.scenario);
    // A failure here ends the whole test, so the rows after it are not played.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ExpectEveryRequestAnsweredOnce(run);
    EXPECT_EQ(Of(run, "request").size(), c.requests);
    for (const json& r : Of(run, "reply")) EXPECT_NE(r["message"], c.message) << r.dump();
    // Having no reply is not enough: the host must also report the message as unanswered. The run
    // may report other messages too, so one match is sufficient.
    bool reported = false;
    for (const json& n : Of(run, "no_answer")) reported = reported || n["message"] == c.message;
    EXPECT_TRUE(reported);
    for (const ExpectedLine& line : c.log) {
      EXPECT_TRUE(Logged(run, line.level, line.text)) << line.text << "\n" << LogDump(run);
      // Every line with this text must come from the expected place, not just one of them. The
      // loop does nothing for an empty list, which is why Logged is checked first.
      for (const auto& origin : Origins(run, line.text)) {
        EXPECT_EQ(origin, std::make_pair(line.function, line.file)) << line.text;
      }
    }
  }
}

// Two window calls of one aggregate failing alike: each line says which call failed,
// by its operation and its file, and the aggregate's verdicts are its own.
TEST(ReplayHost, TwoFailingWindowCallsOfAnAggregateSayWhichCallFailed) {
  const HostRun run = RunScenario("window_failures.json");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ExpectEveryRequestAnsweredOnce(run);
  using Origin = std::pair<std::string, std::string>;
  std::vector<Origin> failed = Origins(run, " response error, error_type:1, error_code:504");
  // The two calls run on workers that race, so their lines can come in either order. Sorting by
  // function name puts the heat curve call before the playback call.
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, (std::vector<Origin>{{"ReplayLogic::DoRequestLiveBarrageThermodynamic", "barrage_thermodynamic.cpp"},
                                         {"ReplayLogic::DoRequestNewestRealTimePlaybackInfo", "realtime_playback.cpp"}}))
      << LogDump(run);
  const Origin aggregate{"ReplayLogic::DoRequestAllReplayInfoInStreaming", "replay_aggregation.cpp"};
  // Comparing with a list of one element checks the count as well: the verdict must be logged
  // once, and only by the aggregate.
  EXPECT_EQ(Origins(run, "playback_info invalid"), std::vector<Origin>{aggregate});
  EXPECT_EQ(Origins(run, "barrage_thermodynamic_info invalid"), std::vector<Origin>{aggregate});
  EXPECT_EQ(Origins(run, "send all_replay_info"),
            (std::vector<Origin>{{"ReplayLogic::RequestAllReplayInfoInStreaming", "replay_aggregation.cpp"}}));

  const std::vector<json> all = Notifications(run, 15045);
  ASSERT_EQ(all.size(), 1u);
  // The aggregate stays valid although two of its parts failed, because the highlights still
  // arrived. Each part carries its own verdict.
  EXPECT_EQ(all[0]["data"]["valid"], true);
  EXPECT_EQ(all[0]["data"]["playback_info"]["valid"], false);
  EXPECT_EQ(all[0]["data"]["barrage_thermodynamic_info"]["valid"], false);
  EXPECT_EQ(all[0]["data"]["highlight_replay_info"]["valid"], true);
}

// Leaves out one host service at a time. Without a logger there are no log events but the reply
// still comes; without a notification manager the replies still come but no notifications.
TEST(ReplayHost, MissingLoggerOrNotificationManager) {
  const HostRun quiet = RunScenario("no_logger.json");
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_TRUE(Of(quiet, "log").empty());
  EXPECT_EQ(ReplyText(quiet, 37),
            R"({"is_living":false,"live_id":0,"presenter_uid":5,"start_time":0,"stream_url":"","valid":true})");

  const HostRun alone = RunScenario("no_notify_mgr.json");
  ASSERT_EQ(alone.exit_code, 0) << alone.err;
  // The loop would also pass with no message events at all; the reply to message 37 checked next
  // shows that messages were in fact delivered.
  for (const json& m : Of(alone, "message")) EXPECT_EQ(m["handler"], "unregistered");
  EXPECT_FALSE(ReplyText(alone, 37).empty());  // delivered straight to the plug-in's handler
  EXPECT_TRUE(Of(alone, "notify").empty());
  EXPECT_TRUE(Logged(alone, kInfo, "notify_mgr_ null")) << LogDump(alone);
  ExpectEveryRequestAnsweredOnce(alone);
}

TEST(ReplayHost, BadParametersRaiseOutOfOnMessageAndNothingIsSent) {
  // Its fifth message stands for one the plug-in does not serve.
  ASSERT_EQ(replay::catalogue::FindHostMessage(33), nullptr)
      << "message 33 is served now: bad_params.json must send an id no row serves";
  const HostRun run = RunScenario("bad_params.json");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<json> exceptions = Of(run, "exception");
  ASSERT_EQ(exceptions.size(), 2u);
  EXPECT_EQ(exceptions[0]["message"], 35);
  EXPECT_EQ(exceptions[0]["index"], 1);
  EXPECT_EQ(exceptions[0]["what"], "[json.exception.type_error.302] type must be number, but is string");
  EXPECT_EQ(exceptions[1]["message"], 34);
  EXPECT_EQ(exceptions[1]["index"], 2);
  EXPECT_EQ(exceptions[1]["what"].get<std::string>().rfind("[json.exception.parse_error.101]", 0), 0u);
  // Only message 37 reaches the back-end; its answer has no callback to go to.
  const std::vector<json> requests = Of(run, "request");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["function"], "getLivingInfo");
  EXPECT_TRUE(Of(run, "reply").empty());
  EXPECT_TRUE(Logged(run, kInfo, "callback null")) << LogDump(run);
  EXPECT_EQ(Of(run, "end")[0]["exceptions"], 2);
  ExpectEveryRequestAnsweredOnce(run);
}

TEST(ReplayHost, ReleaseWithRepliesOutstandingStillAnswersEachRequestOnce) {
  const HostRun run = RunScenario("release_outstanding.json");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ExpectEveryRequestAnsweredOnce(run);
  // The size stands for "not found": if no "released" event turns up, the ASSERT below stops the
  // test before the loop starts from a wrong place.
  size_t released_at = run.events.size();
  for (size_t i = 0; i < run.events.size(); ++i) {
    if (run.events[i]["event"] == "released") released_at = i;
  }
  ASSERT_LT(released_at, run.events.size());
  // A lower bound, since this test does not fix how far message 38 gets before Release.
  EXPECT_GE(Of(run, "request").size(), 4u);  // 37, 34, 36 and the living info of 38
  size_t answered_after = 0;
  for (size_t i = released_at + 1; i < run.events.size(); ++i) {
    const std::string type = run.events[i]["event"];
    if (type == "answer") ++answered_after;
    // The plug-in no longer calls the host once Release has returned.
    EXPECT_TRUE(type != "reply" && type != "notify" && type != "log" && type != "request") << run.events[i].dump();
  }
  // Equal counts mean that no answer came before Release, so all the requests were really
  // outstanding at that moment, as the test needs.
  EXPECT_EQ(answered_after, Of(run, "answer").size());
  EXPECT_EQ(Of(run, "no_answer").size(), 4u);
}

// Runs without a scenario argument, so the host plays its own default scenario. The first run is
// judged by events, the second by the text meant for people.
TEST(ReplayHost, DefaultScenarioPlaysTheWholePicture) {
  const HostRun run = RunHost({"--output", "ndjson"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ExpectEveryRequestAnsweredOnce(run);
  std::vector<int> sent;
  for (const json& m : Of(run, "message")) sent.push_back(m["message"]);
  // The order matters as well as the set: these are the messages as the host sent them, one after
  // the other.
  EXPECT_EQ(sent, (std::vector<int>{15047, 37, 34, 35, 36, 38, 39}));
  for (int id : {37, 34, 35, 36}) EXPECT_FALSE(ReplyText(run, id).empty());
  EXPECT_EQ(Notifications(run, 15045).size(), 1u);
  EXPECT_EQ(Notifications(run, 15046).size(), 1u);
  const json living = json::parse(ReplyText(run, 37));
  EXPECT_EQ(living["stream_url"].get<std::string>().find("https://al."), 0u);  // the ZELK line was passed over
  const json heat = json::parse(ReplyText(run, 35));
  EXPECT_GE(heat["barrage_list"].size(), 200u);
  EXPECT_EQ(heat["has_max_barrage"], true);
  EXPECT_TRUE(Logged(run, kInfo, "first priority StreamInfo cdn type is ZELK, choose next"));

  // Text output gives no ndjson events to look at, so this part searches the raw output for pieces
  // that each section must contain.
  const HostRun text = RunHost({"--now", kNow});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  for (const char* part : {"Messages\n", "  #2  37  living info", "reply:", "\"is_living\": true", "Heat curve (message 35)",
                           "peak: bucket ", "Highlights (message 36)", "弹幕飙升", "Plug-in log (", "Inited",
                           "Done: 7 messages"}) {
    EXPECT_NE(text.out.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(text.err, "");
}

// A log line names its file relative to the source root, whatever folder the plug-in was
// built in: the same name on every build machine, and one that is found in the sources.
TEST(ReplayHost, LogLinesNameTheirFilesRelativeToTheSourceRoot) {
  const HostRun run = RunHost({"--output", "ndjson", "--now", kNow});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::set<std::string> files;
  for (const json& e : Of(run, "log")) files.insert(e["file"].get<std::string>());
  ASSERT_GE(files.size(), 5u);
  for (const std::string& file : files) {
    EXPECT_EQ(file.rfind("app/pluginreplay/", 0), 0u) << file;
    EXPECT_EQ(file.find('\\'), std::string::npos) << file;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::string(REPLAY_SOURCE_DIR) + "/" + file)) << file;
  }
}

// Tells two failures apart that share exit status 3: a library that cannot be loaded, and one that
// loads but lacks the factory function.
TEST(ReplayHost, PluginThatCannotBeLoadedExitsWith3) {
  const HostRun missing = RunHost({"--plugin", "/nonexistent/libpluginreplay.so"});
  EXPECT_EQ(missing.exit_code, 3);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("cannot load the plug-in /nonexistent/libpluginreplay.so: "), std::string::npos)
      << missing.err;
  // The reason comes from the system's loader and differs between platforms, so the expected piece
  // of text is taken from hostport.
  EXPECT_NE(missing.err.find(hostport::kMissingLibraryText), std::string::npos) << missing.err;

  // A real library of this build that is not a plug-in, so loading succeeds and the lookup of the
  // factory function is what fails.
  const HostRun wrong = RunHost({"--plugin", REPLAY_ZELKUTIL_LIBRARY});
  EXPECT_EQ(wrong.exit_code, 3);
  EXPECT_NE(wrong.err.find(std::string("the plug-in ") + REPLAY_ZELKUTIL_LIBRARY + " has no CreatePluginReplayInstance"),
            std::string::npos)
      << wrong.err;

  const HostRun explicit_path = RunHost({"--plugin", REPLAY_PLUGIN_LIBRARY, "--output", "ndjson", Scenario("no_logger.json")});
  EXPECT_EQ(explicit_path.exit_code, 0) << explicit_path.err;
  EXPECT_EQ(Of(explicit_path, "start")[0]["plugin"], REPLAY_PLUGIN_LIBRARY);
}

// The expected texts are compared as prefixes of standard error. That lets the row for
// not_json.json stop after the position and leave the parser's own wording open.
TEST(ReplayHost, InvalidScenarioExitsWith4NamingFilePointerAndExpectation) {
  struct Case {
    std::string file;
    std::string expected;
  };
  const Case cases[] = {
      {Scenario("invalid_key.json"),
       Scenario("invalid_key.json") + ": at /services/getLivingInfo/reply/isLivng: unknown key \"isLivng\"; "
                                      "expected one of: isLiving, detail, extra, field3, text4\n"},
      {Scenario("not_json.json"), Scenario("not_json.json") + ": not valid JSON: parse error at line 3, column 15: "},
      {Scenario("missing.json"), Scenario("missing.json") + ": cannot read the scenario file: there is no such file\n"},
  };
  for (const Case& c : cases) {
    const HostRun run = RunHost({c.file});
    EXPECT_EQ(run.exit_code, 4) << c.file;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("replay-host: " + c.expected, 0), 0u) << run.err;
  }
  // The counterpart to the failures above: a valid file passes --check with status 0.
  const HostRun check = RunHost({"--check", Scenario("happy_path.json")});
  EXPECT_EQ(check.exit_code, 0) << check.err;
}

using testsupport::TempPath;

std::string TempScenario(const std::string& name, const std::string& text) {
  const std::string path = TempPath(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Devices without end and files that open but cannot be read are POSIX's. A Windows
// program has neither (under Wine this test's own open may still reach the Unix device,
// while replay-host.exe finds no such file), so those cases run on POSIX only.
#if defined(_WIN32)
constexpr bool kPosixDeviceFiles = false;
#else
constexpr bool kPosixDeviceFiles = true;
#endif

// Faults that once crashed the program or ended it with "internal error": each is exit 4
// with the file, the place and the reason.
TEST(ReplayHost, EveryFaultOfTheScenarioFileIsExit4WithItsPlace) {
  std::string deep;
  for (int i = 0; i < 55000; ++i) deep += "{\"a\":";
  deep += "1";
  deep += std::string(55000, '}');
  const std::string nested = TempScenario("deep.json", "{\"services\":{\"getLivingInfo\":{\"reply\":" + deep + "}}}");
  // The object that opens level 257 lies 256 steps down (three above the reply, 253 in
  // it); its place is named by its first eight steps, and the depth by the whole text's.
  const std::string first_steps = "/services/getLivingInfo/reply/a/a/a/a/a/\u2026";
  std::string just_deep_enough = "1";
  for (int i = 0; i < 250; ++i) just_deep_enough = "[" + just_deep_enough + "]";
  struct Case {
    std::string file;
    std::string expected;
  };
  const Case cases[] = {
      {nested, nested + ": at " + first_steps +
                   ": expected objects and arrays nested at most 256 deep, got nesting 55003 deep (the pointer "
                   "shows the first 8 of its 256 steps)\n"},
      {TempScenario("huge_number.json", "{\"presenter\":{\"uid\":1e999}}"),
       "at /presenter/uid: expected a number that fits a double, got 1e999\n"},
      {TempScenario("huge_in_list.json", "{\"messages\":[{\"id\":37},{\"id\":-1e400}]}"),
       "at /messages/1/id: expected a number that fits a double, got -1e400\n"},
      {SIM_SCENARIO_DIR, std::string(SIM_SCENARIO_DIR) + ": cannot read the scenario file: it is a directory, not a file\n"},
  };
  for (const Case& c : cases) {
    const HostRun run = RunHost({c.file});
    EXPECT_EQ(run.exit_code, 4) << c.file;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err.substr(0, 300);
    EXPECT_EQ(run.err.rfind("replay-host: ", 0), 0u) << run.err.substr(0, 300);
  }
  // The bound is far above any real reply: 250 levels of a value still read (and found
  // to be the wrong kind, not too deep).
  const HostRun fine = RunHost({TempScenario("deep_enough.json", "{\"description\":" + just_deep_enough + "}")});
  EXPECT_EQ(fine.exit_code, 4);
  EXPECT_NE(fine.err.find("at /description: expected a string, got an array"), std::string::npos) << fine.err;

  // A file past the size bound, and a device without end where the system has one, are
  // refused after the bound, not read into memory whole.
  const std::string huge = TempScenario("huge.json", "{}");
  std::filesystem::resize_file(huge, (std::uintmax_t{128} << 20) + 1);  // sparse: costs no disk
  std::vector<std::string> endless_files = {huge};
  if (kPosixDeviceFiles && std::filesystem::exists("/dev/zero")) endless_files.push_back("/dev/zero");
  for (const std::string& file : endless_files) {
    const HostRun endless = RunHost({file});
    EXPECT_EQ(endless.exit_code, 4) << file;
    EXPECT_EQ(endless.err, "replay-host: " + file + ": cannot read the scenario file: it is larger than 128 MiB\n");
  }
  std::filesystem::remove(huge);
}

TEST(ReplayHost, ScenarioFileThatOpensButCannotBeReadNamesTheReason) {
  // The start of the program's own memory is never mapped: the file opens, its bytes
  // cannot be read, for root as well.
  if (!kPosixDeviceFiles) GTEST_SKIP() << "a Windows program has no /proc/self/mem";
  // GTEST_SKIP returns from the test, so nothing below runs on a system that lacks this file.
  if (!std::filesystem::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem here";
  const HostRun mem = RunHost({"/proc/self/mem"});
  EXPECT_EQ(mem.exit_code, 4);
  EXPECT_EQ(mem.err, "replay-host: /proc/self/mem: cannot read the scenario file: Input/output error\n");
}

TEST(ReplayHost, UnreadableScenarioFileNamesTheReason) {
  const std::string path = TempScenario("unreadable.json", "{}");
  std::filesystem::permissions(path, std::filesystem::perms::none);
  // Tries to open the file instead of asking who the user is, because what counts is whether the
  // missing permission has any effect.
  if (std::ifstream(path)) {
    // The permissions are given back before the skip too; otherwise a later run could not
    // overwrite the file if its user is bound by them.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    GTEST_SKIP() << "this user reads files without read permission (root)";
  }
  const HostRun run = RunHost({path});
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_EQ(run.err, "replay-host: " + path + ": cannot read the scenario file: Permission denied\n");
}

// An answer that takes the plug-in longer to build than the quiet period still arrives:
// the run waits for the worker pool, not for a guess.
TEST(ReplayHost, RunWaitsForAnAnswerStillBeingBuilt) {
  std::string items;
  for (int i = 0; i < 4000; ++i) {
    // The times 1000 + i % 1000 run from 1000 to 1999, so all 4000 items fall into the first
    // message's window of 1000 to 2000. The long titles make the answer larger and slower to
    // build.
    items += std::string(i ? "," : "") + "{\"type\":1,\"vid\":" + std::to_string(i) + ",\"title\":\"" +
             std::string(200, 't') + "\",\"eventTime\":" + std::to_string(1000 + i % 1000) + "}";
  }
  const std::string path = TempScenario(
      "slow_answer.json", "{\"services\":{\"getHighlightReplay\":{\"latency_ms\":1,\"reply\":{\"items\":[" + items +
                              "]}}},\"messages\":[{\"id\":15047,\"barrage_soaring\":[{\"timeStamp\":160}]},{\"id\":36,\"text\":\"{\\\"start_time\\\":1000,\\\"end_time\\\":2000}\"},"
                              "{\"id\":36,\"text\":\"{\\\"start_time\\\":5000,\\\"end_time\\\":6000}\"}]}");
  // A quiet period of 0 ms leaves no time in which a slow answer could arrive by luck. A host that
  // waited only for silence would end the run too early.
  const HostRun run = RunHost({"--output", "ndjson", "--quiet-ms", "0", path});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The first highlight message has its answer; the second (nothing in its window, and a
  // stored moment outside it too) gets none, and that is reported.
  const std::string text = ReplyText(run, 36);
  // The stored soaring moment at 160 lies before this window, so it adds no entry and the count is
  // 4000, not 4001. ReplyText has also made sure that the second message 36 got no reply.
  EXPECT_EQ(json::parse(text)["highlight_list"].size(), 4000u);
  const std::vector<json> missing = Of(run, "no_answer");
  ASSERT_EQ(missing.size(), 1u);
  // Two messages share the id 36, so the index tells them apart: 3 is the last one, counted from
  // one.
  EXPECT_EQ(missing[0]["index"], 3);
  EXPECT_NE(run.err.find("message #3 (36) expected an answer and got none"), std::string::npos) << run.err;
}

TEST(ReplayHost, ARunCutByItsTimeBoundIsNeverExit0) {
  // Nothing to wait for, but the bound has passed before the run could settle.
  const std::string path = TempScenario("no_wait.json", R"({"messages":[{"id":15047,"barrage_soaring":[]}]})");
  // Both ways of releasing the plug-in must lead to status 5, even with a message 37 that could
  // have been answered quickly. The run after the loop covers a scenario without a "release" key.
  for (const char* release : {"when_quiet", "immediately"}) {
    const std::string file = TempScenario(std::string("no_wait_") + release + ".json",
                                          std::string(R"({"release":")") + release +
                                              R"(","messages":[{"id":15047,"barrage_soaring":[]},{"id":37}]})");
    const HostRun run = RunHost({"--output", "ndjson", "--timeout-ms", "0", file});
    EXPECT_EQ(run.exit_code, 5) << release << " " << run.err;
    EXPECT_EQ(Of(run, "timeout").size(), 1u) << release;
  }
  const HostRun plain = RunHost({"--output", "ndjson", "--timeout-ms", "0", path});
  EXPECT_EQ(plain.exit_code, 5) << plain.err;
}

// A file rewritten while it is played ends the run with its error, exit 1, while a request
// is still in flight: the plug-in is released and the back-end stopped before the host
// they call into goes (its reply once reached a destroyed logger, exit 139). The walk
// reads the file in pieces, so the third entry, past the first piece, is read after the
// file was rewritten during the pause.
TEST(ReplayHost, AFileRewrittenWhilePlayedEndsWithItsErrorWithRequestsInFlight) {
#if defined(_WIN32)
  GTEST_SKIP() << "rewriting a file another process holds open is POSIX's";
#endif
  const std::string padding(200000, 'x');
  const std::string path = TempScenario(
      "rewritten.json", R"({"services":{"getLivingInfo":{"latency_ms":8000}},"messages":[{"id":37},{"wait_ms":3000},)"
                        R"({"id":37,"text":")" + padding + R"("}]})");
  std::thread rewriter([&path] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "{}";
  });
  const HostRun run = RunHost({"--output", "ndjson", "--timeout-ms", "60000", path});
  rewriter.join();
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("changed while it was played"), std::string::npos) << run.err;
}

TEST(ReplayHost, ReportOptionWritesThePageAndNamesIt) {
  const std::string report = TempPath("e2e-report.html");
  std::remove(report.c_str());
  const HostRun run = RunHost({"--now", kNow, "--report", report, Scenario("happy_path.json")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("Done: "), std::string::npos);  // the usual output as well
  EXPECT_NE(run.err.find("replay-host: report written to " + report + "\n"), std::string::npos) << run.err;
  const std::string page = ReadAll(report);
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  for (const char* external : {"http://", "https://", "src=", "<link", "@import", "url("}) {
    // The only URL in the page is the SVG namespace name, which is never fetched.
    std::string rest = page;
    const std::string ns = "xmlns=\"http://www.w3.org/2000/svg\"";
    for (size_t at; (at = rest.find(ns)) != std::string::npos;) rest.erase(at, ns.size());
    EXPECT_EQ(rest.find(external), std::string::npos) << external;
  }
  EXPECT_NE(page.find("class=\"heat\""), std::string::npos);

  const HostRun bad = RunHost({"--report", "/nonexistent/dir/report.html"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "replay-host: cannot write the report /nonexistent/dir/report.html\n");
}

TEST(ReplayHost, UsageErrorsExitWith2AndHelpDescribesEveryOption) {
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},
      {"--output", "xml"},
      {"--output"},
      {"--timeout-ms", "soon"},
      {"--quiet-ms=-5"},
      {"--now", "12x"},
      {"--check=yes"},
      {Scenario("happy_path.json"), Scenario("no_logger.json")},
  };
  for (const auto& args : bad) {
    const HostRun run = RunHost(args);
    EXPECT_EQ(run.exit_code, 2) << args[0];
    EXPECT_NE(run.err.find("replay-host --help describes every option"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // A number option says it wants a number, and which.
  const std::pair<std::vector<std::string>, std::string> numbers[] = {
      {{"--timeout-ms", "abc"}, "replay-host: --timeout-ms: expected a number of milliseconds from 0 to 86400000, got \"abc\"\n"},
      {{"--timeout-ms", "86400001"},
       "replay-host: --timeout-ms: expected a number of milliseconds from 0 to 86400000, got \"86400001\", which is out of "
       "range\n"},
      {{"--timeout-ms", "99999999999999999999999"},
       "replay-host: --timeout-ms: expected a number of milliseconds from 0 to 86400000, got "
       "\"99999999999999999999999\", which is out of range\n"},
      {{"--quiet-ms=1.5"}, "replay-host: --quiet-ms: expected a number of milliseconds from 0 to 600000, got \"1.5\"\n"},
      {{"--now", "12x"}, "replay-host: --now: expected a number of seconds from 0 to 1000000000000, got \"12x\"\n"},
  };
  for (const auto& [args, message] : numbers) {
    const HostRun run = RunHost(args);
    EXPECT_EQ(run.exit_code, 2) << args[0];
    EXPECT_EQ(run.err, message + "(replay-host --help describes every option)\n");
  }
  const HostRun help = RunHost({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* option : {"--scenario", "--plugin", "--output text|ndjson", "--timeout-ms", "--quiet-ms", "--now",
                             "--report FILE.html", "--check", "--print-default-scenario", "--help", "Exit status"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const HostRun printed = RunHost({"--print-default-scenario"});
  EXPECT_EQ(printed.exit_code, 0);
  EXPECT_EQ(printed.out, ReadAll(std::string(SIM_SCENARIO_DIR) + "/../../../replay-host/sim/scenarios/default.json"));
}

TEST(ReplayHost, TimeoutBoundsARunThatCannotFinish) {
  // A reply that takes longer than the whole run: the run ends at its bound, releases the
  // plug-in, answers the request on the way out and says so with exit status 5.
  const std::string path = TempPath("slow_reply.json");
  std::ofstream(path) << R"({"services":{"getLivingInfo":{"latency_ms":60000}},"messages":[{"id":37}]})";
  const HostRun run = RunHost({"--output", "ndjson", "--timeout-ms", "300", path});
  EXPECT_EQ(run.exit_code, 5) << run.err;
  EXPECT_LT(run.took, std::chrono::milliseconds(20000));
  const std::vector<json> timeout = Of(run, "timeout");
  ASSERT_EQ(timeout.size(), 1u);
  EXPECT_EQ(Of(run, "released").size(), 1u);
  EXPECT_EQ(Of(run, "end")[0]["timed_out"], true);
  // The request still unanswered is named, in the event and on standard error.
  ASSERT_EQ(timeout[0]["requests"].size(), 1u);
  EXPECT_EQ(timeout[0]["requests"][0]["request"], 1);
  EXPECT_EQ(timeout[0]["requests"][0]["function"], "getLivingInfo");
  EXPECT_GE(timeout[0]["requests"][0]["waiting_ms"].get<int64_t>(), 250);
  EXPECT_NE(run.err.find("did not finish within 300 ms; still unanswered:\n  back-end request 1 (getLivingInfo), waiting "),
            std::string::npos)
      << run.err;

  // A pause longer than the bound ends the run at the bound too, without the messages after it.
  const std::string pause = TempPath("long_pause.json");
  std::ofstream(pause) << R"({"messages":[{"wait_ms":4294967295},{"id":37}]})";
  const HostRun paused = RunHost({"--output", "ndjson", "--timeout-ms", "300", pause});
  EXPECT_EQ(paused.exit_code, 5) << paused.err;
  EXPECT_LT(paused.took, std::chrono::milliseconds(20000));
  EXPECT_TRUE(Of(paused, "message").empty());
  EXPECT_EQ(Of(paused, "released").size(), 1u);
}

// "-" reads the scenario from standard input, and its faults name it so.
TEST(ReplayHost, ADashReadsTheScenarioFromStandardInput) {
  const HostRun run = RunHost({"--output", "ndjson", "--now", kNow, "-"}, ReadAll(Scenario("happy_path.json")));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Of(run, "start")[0]["scenario"], "standard input");
  EXPECT_FALSE(ReplyText(run, 37).empty());
  ExpectEveryRequestAnsweredOnce(run);

  const HostRun twice = RunHost({"--check", "-"}, "{\"messages\": [{\"id\": 37}],\n \"messages\": []}");
  EXPECT_EQ(twice.exit_code, 4);
  EXPECT_EQ(twice.err,
            "replay-host: standard input: at /messages: expected each key once in an object, got \"messages\" twice: "
            "at line 1, column 2 and at line 2, column 2\n");
  const HostRun empty = RunHost({"--check", "-"});
  EXPECT_EQ(empty.exit_code, 4);
  EXPECT_EQ(empty.err.rfind("replay-host: standard input: not valid JSON: ", 0), 0u) << empty.err;
}

#if defined(_WIN32)
constexpr bool kFineCpuClocks = false;
#else
constexpr bool kFineCpuClocks = true;
#endif

// The run's last word before "end": the load summary, agreeing with the events.
TEST(ReplayHost, EveryRunEndsWithItsLoadSummary) {
  const HostRun run = RunScenario("happy_path.json");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_GE(run.events.size(), 2u);
  EXPECT_EQ(run.events.back()["event"], "end");
  const json& s = run.events[run.events.size() - 2];
  ASSERT_EQ(s["event"], "summary");
  EXPECT_EQ(s["messages"], Of(run, "message").size());
  EXPECT_EQ(s["answers"], Of(run, "reply").size() + Of(run, "notify").size());
  EXPECT_EQ(s["without_answer"], Of(run, "no_answer").size());
  EXPECT_EQ(s["backend_requests"], Of(run, "request").size());
  EXPECT_GT(s["answers_per_s"].get<double>(), 0);
  // The plug-in's CPU is what the process used less every other thread's share. Windows
  // keeps thread and process times in scheduler ticks (10 to 16 ms), so the difference of
  // a run this short may come out 0 there (never below: it is clamped).
  if (kFineCpuClocks) {
    EXPECT_GT(s["plugin_cpu_ms"].get<double>(), 0);
    EXPECT_GT(s["plugin_cpu_us_per_request"].get<double>(), 0);
  } else {
    EXPECT_GE(s["plugin_cpu_ms"].get<double>(), 0);
    EXPECT_GE(s["plugin_cpu_us_per_request"].get<double>(), 0);
  }
  EXPECT_LE(s["plugin_cpu_ms"].get<double>(), s["process_cpu_ms"].get<double>());
  EXPECT_GT(s["peak_memory_bytes"].get<uint64_t>(), 1000000u);
  std::set<int> kinds;
  for (const json& k : s["kinds"]) {
    kinds.insert(k["message"].get<int>());
    if (!k.contains("latency_ms")) continue;
    const json& l = k["latency_ms"];
    EXPECT_LE(l["p50"].get<double>(), l["p90"].get<double>()) << k.dump();
    EXPECT_LE(l["p90"].get<double>(), l["p99"].get<double>()) << k.dump();
    EXPECT_LE(l["p99"].get<double>(), l["max"].get<double>()) << k.dump();
    // The back-end's own latency is the least a request of it can take.
    EXPECT_GE(l["p50"].get<double>(), k["message"] == 37 ? 5.0 : 1.0) << k.dump();
    uint64_t binned = 0;
    for (const json& bin : k["histogram"]) binned += bin[2].get<uint64_t>();
    EXPECT_EQ(binned, k["answered"].get<uint64_t>()) << k.dump();
  }
  EXPECT_EQ(kinds, (std::set<int>{15047, 37, 34, 35, 36, 38, 39}));

  // The failures' scenario: its request without an answer is counted as one.
  const HostRun failed = RunScenario("transport_error.json");
  const json f = Of(failed, "summary").at(0);
  EXPECT_EQ(f["without_answer"], Of(failed, "no_answer").size());
  EXPECT_GE(f["without_answer"].get<int>(), 1);

  const HostRun text = RunHost({"--now", kNow, Scenario("happy_path.json")});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  for (const char* part : {"Load summary\n", "(ms, OnMessage to its answer)", "  37 living info ", "plug-in CPU: ",
                           "peak memory: "}) {
    EXPECT_NE(text.out.find(part), std::string::npos) << part;
  }
}

// A repeated entry keeps its number in flight; the seeded draws give the same latencies
// in every run, within their bounds; a rated entry keeps its pace.
TEST(ReplayHost, RepeatsKeepTheirLimitAndTheSeedGivesTheSameLatencies) {
  const std::string path = TempScenario(
      "repeat.json", R"({"seed":5,"services":{"getLivingInfo":{"latency_ms":{"uniform":[2,6]}}},)"
                     R"("messages":[{"id":37,"repeat":{"count":40,"in_flight":2}},{"id":15047,"barrage_soaring":[],"repeat":{"count":3}}]})");
  const HostRun first = RunHost({"--output", "ndjson", "--now", kNow, path});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(Of(first, "message").size(), 43u);
  EXPECT_EQ(Of(first, "reply").size(), 40u);
  ExpectEveryRequestAnsweredOnce(first);
  // Never more than two requests of the entry unanswered: a message is sent only after
  // the reply to the one two before it.
  int64_t in_flight = 0;
  int64_t most = 0;
  for (const json& e : first.events) {
    if (e["event"] == "message" && e["message"] == 37) most = std::max(most, ++in_flight);
    if (e["event"] == "reply") --in_flight;
  }
  EXPECT_LE(most, 2);
  std::vector<double> latencies;
  for (const json& a : Of(first, "answer")) {
    latencies.push_back(a["latency_ms"].get<double>());
    EXPECT_GE(latencies.back(), 2.0);
    EXPECT_LE(latencies.back(), 6.0);
  }
  const HostRun second = RunHost({"--output", "ndjson", "--now", kNow, path});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  std::vector<double> again;
  for (const json& a : Of(second, "answer")) again.push_back(a["latency_ms"].get<double>());
  // The k-th request to arrive gets the k-th draw; two in flight may arrive either way
  // round, so the runs draw the same latencies, not always for the same request.
  std::sort(latencies.begin(), latencies.end());
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, latencies);
  std::set<double> distinct(latencies.begin(), latencies.end());
  EXPECT_GT(distinct.size(), 20u);

  // Five sends ten a second take at least the four gaps between them.
  const HostRun rated = RunHost({"--output", "ndjson", "--now", kNow,
                                 TempScenario("rate.json", R"({"messages":[{"id":15047,"barrage_soaring":[],"repeat":{"count":5,"rate":10}}]})")});
  ASSERT_EQ(rated.exit_code, 0) << rated.err;
  EXPECT_EQ(Of(rated, "message").size(), 5u);
  EXPECT_GE(rated.took, std::chrono::milliseconds(400));
}

// A run longer than the old fixed 10 s: its own latency sets its limit.
TEST(ReplayHost, TheDefaultTimeLimitFollowsTheScenariosLatencies) {
  const std::string path =
      TempScenario("slow_backend.json", R"({"services":{"getLivingInfo":{"latency_ms":10500}},"messages":[{"id":37}]})");
  const HostRun run = RunHost({"--output", "ndjson", path});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_GE(run.took, std::chrono::milliseconds(10500));
  EXPECT_EQ(Of(run, "timeout").size(), 0u);
  EXPECT_FALSE(ReplyText(run, 37).empty());
}

}  // namespace
