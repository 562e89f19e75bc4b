// Reading scenarios: the time notation, strict validation with the JSON pointer of each
// fault, and what a valid scenario turns into.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "catalogue.h"
#include "protocol/live_expand_info.h"
#include "protocol/living_info_messages.h"
#include "protocol/service_call.h"
#include "sim/relative_time.h"
#include "sim/scenario.h"
#include "sim/scenario_error.h"
#include "temp_path.h"

namespace {

// Checks the reader of scenarios from its smallest part up: single time expressions, placeholders
// inside texts, the faults ParseScenario throws as ScenarioError, then the values a valid document
// yields. Replies and barrage messages are decoded again with the protocol's own structs, since
// the parser leaves them as encoded bytes. The last tests read from a file, whose steps are not
// kept but read again on every walk, so the file must stay as it was while the scenario is in use.
// kNow is the clock passed to every parse, which makes each relative time a fixed number.
constexpr int64_t kNow = 1700000000;

// An empty expected value means the text must be refused, which keeps a refusal apart from any
// time, 0 included.
struct TimeCase {
  const char* text;
  std::optional<int64_t> expected;
};

// One sign holds for all the terms after it: "now-2h30m" takes off 7200 + 1800 = 9000 seconds, and
// "now+15s2h" adds 15 + 7200 = 7215. The match is exact in case and blanks, and a number needs its
// unit.
TEST(RelativeTime, NotationAndItsRejects) {
  const TimeCase cases[] = {
      {"now", kNow},
      {"now-3h", kNow - 3 * 3600},
      {"now+90s", kNow + 90},
      {"now-2h30m", kNow - 9000},
      {"now-1h30m15s", kNow - 5415},
      {"now+15s2h", kNow + 7215},  // terms in any order
      {"now-0s", kNow},
      {"now-", std::nullopt},
      {"now-3", std::nullopt},
      {"now-3d", std::nullopt},
      {"now3h", std::nullopt},
      {"Now-3h", std::nullopt},
      {"now-h", std::nullopt},
      {"now--1h", std::nullopt},
      {"now-3h-", std::nullopt},
      {" now", std::nullopt},
      {"now-3h ", std::nullopt},
      {"now-9999999999999h", std::nullopt},
      {"", std::nullopt},
  };
  // The rejected 9999999999999h is about 3.6e16 seconds, which a signed 64-bit integer would hold,
  // so the refusal comes from a tighter limit than overflow.
  for (const TimeCase& c : cases) {
    EXPECT_EQ(sim::ParseRelativeTime(c.text, kNow), c.expected) << c.text;
  }
}

// A failed expansion returns an empty text and describes the placeholder through the error
// pointer; a successful one leaves the error as it was.
TEST(RelativeTime, PlaceholdersInTexts) {
  std::string error;
  EXPECT_EQ(sim::ExpandTimePlaceholders("{\"start_time\":{now-1h},\"end_time\":{now}}", kNow, &error),
            "{\"start_time\":1699996400,\"end_time\":1700000000}");
  EXPECT_EQ(error, "");
  // JSON's own braces stay untouched, so a text may nest objects freely beside its placeholders.
  EXPECT_EQ(sim::ExpandTimePlaceholders("{\"a\":{\"b\":1}}", kNow, &error), "{\"a\":{\"b\":1}}");
  EXPECT_EQ(error, "");

  EXPECT_EQ(sim::ExpandTimePlaceholders("{\"t\":{now-3x}}", kNow, &error), "");
  EXPECT_EQ(error, "the placeholder \"{now-3x}\" is not a time like {now}, {now-3h}, {now+90s} or {now-2h30m}");
  // Cleared so that the check after the next call sees what that call wrote and not the message
  // above.
  error.clear();
  // With no closing brace, the message quotes the text from the opening brace to its end.
  EXPECT_EQ(sim::ExpandTimePlaceholders("{now-1h", kNow, &error), "");
  EXPECT_EQ(error, "the placeholder \"{now-1h\" is not a time like {now}, {now-3h}, {now+90s} or {now-2h30m}");
}

// The message is a std::string because one of the cases joins it from a literal and
// FunctionNames(); the other two members point at literals. An empty pointer means the document as
// a whole.
struct InvalidCase {
  const char* json;
  const char* pointer;
  std::string message;
};

// The back-end functions a scenario may name, as the catalogue lists them
// (catalogue_test.cpp holds that list to the contract's own).
std::string FunctionNames() {
  // Built in the catalogue's order, since the message compared with it lists the functions in that
  // order; a function added to the catalogue needs no change here.
  std::string names;
  replay::catalogue::ForEachServiceCall([&names](const auto& call) {
    // The separator goes in front of every name but the first, so none is left at the end.
    if (!names.empty()) names += ", ";
    names += call.function;
  });
  return names;
}

// An unknown key or a bad value is reported at that key or value itself. A missing key has no
// place of its own, so the object that lacks it is named. Keys that exclude each other are
// reported at one of them in a service or a repeat, but at the whole entry in a message. The
// messages are compared in full, so new wording or a new key in a list of expected keys has to be
// written here as well.
TEST(ScenarioValidation, EachFaultNamesItsPointerAndWhatWasExpected) {
  // Array steps in a pointer count from 0: in the case with "wait_ms" and then "text", the second
  // entry is /messages/1. Characters of reply_hex count from 0 too: "0G" fails at 1, where the G
  // stands, and "000" at 3, just past the end, where the second digit of the last pair is missing.
  // Range cases sit just outside the type, such as 2147483648 for 32 signed bits; 4294967296 would
  // become 0 if it were merely cut to 32 bits.
  const InvalidCase cases[] = {
      {"[1]", "", "expected an object, got an array"},
      {R"({"sevices":{}})", "/sevices",
       "unknown key \"sevices\"; expected one of: description, presenter, components, services, messages, release, "
       "now, expected_errors, seed"},
      {R"({"presenter":{"uid":"x"}})", "/presenter/uid", "expected an unsigned 64-bit integer, got a string"},
      {R"({"presenter":{"uid":-1}})", "/presenter/uid",
       "expected an unsigned 64-bit integer, got -1, which is out of range"},
      {R"({"presenter":{"identity":{"number":1.5}}})", "/presenter/identity/number",
       "expected a signed 32-bit integer, got a fractional number"},
      {R"({"components":{"logger":1}})", "/components/logger", "expected a boolean (true or false), got an integer"},
      {R"({"components":{"loger":false}})", "/components/loger",
       "unknown key \"loger\"; expected one of: notify_mgr, logger, live_core, signal, login_proxy"},
      {R"({"services":{"getFoo":{}}})", "/services/getFoo",
       "unknown key \"getFoo\"; expected one of: " + FunctionNames()},
      {R"({"services":{"getLivingInfo":{"reply":{"isLivng":1}}}})", "/services/getLivingInfo/reply/isLivng",
       "unknown key \"isLivng\"; expected one of: isLiving, detail, extra, field3, text4"},
      {R"({"services":{"getLivingInfo":{"reply":{"detail":{"streamInfoList":[{},{"priority":"high"}]}}}}})",
       "/services/getLivingInfo/reply/detail/streamInfoList/1/priority",
       "expected a signed 32-bit integer or a time such as \"now-3h\", got the string \"high\""},
      {R"({"services":{"getLivingInfo":{"reply":{"detail":{"streamInfoList":{}}}}}})",
       "/services/getLivingInfo/reply/detail/streamInfoList", "expected an array, got an object"},
      {R"({"services":{"getLivingInfo":{"reply":{"detail":{"map30":{"k":1}}}}}})",
       "/services/getLivingInfo/reply/detail/map30/k", "expected a string, got an integer"},
      {R"({"services":{"getAnchorTransRecordHls":{"reply":{"startTime":4294967296}}}})",
       "/services/getAnchorTransRecordHls/reply/startTime",
       "expected a signed 32-bit integer or a time such as \"now-3h\", got 4294967296, which is out of range"},
      {R"({"services":{"getAnchorTransRecordHls":{"reply":{"replayUrl":7}}}})",
       "/services/getAnchorTransRecordHls/reply/replayUrl", "expected a string, got an integer"},
      {R"({"services":{"getHighlightReplay":{"reply":{"items":[{"eventTime":true}]}}}})",
       "/services/getHighlightReplay/reply/items/0/eventTime",
       "expected a signed 64-bit integer or a time such as \"now-3h\", got a boolean"},
      {R"({"services":{"getLiveBarrageThermodynamic":{"reply":{"head":{"code":"5"}}}}})",
       "/services/getLiveBarrageThermodynamic/reply/head/code",
       "expected a signed 32-bit integer or a time such as \"now-3h\", got the string \"5\""},
      {R"({"services":{"getHighlightReplay":{"latency_ms":-1}}})", "/services/getHighlightReplay/latency_ms",
       "expected an unsigned 32-bit integer, got -1, which is out of range"},
      {R"({"services":{"getHighlightReplay":{"reply":{},"error_type":1}}})",
       "/services/getHighlightReplay/error_type",
       "expected either a transport error (error_type, error_code) or a reply (reply, ret_code, reply_hex), not both"},
      {R"({"services":{"getHighlightReplay":{"reply_hex":"00","ret_code":1}}})",
       "/services/getHighlightReplay/reply_hex",
       "expected either reply_hex (the exact bytes) or reply and ret_code, not both"},
      {R"({"services":{"getHighlightReplay":{"reply_hex":"0G"}}})", "/services/getHighlightReplay/reply_hex",
       "expected a string of hex digit pairs (blanks allowed between pairs), got a bad digit pair at character 1"},
      {R"({"services":{"getHighlightReplay":{"reply_hex":"000"}}})", "/services/getHighlightReplay/reply_hex",
       "expected a string of hex digit pairs (blanks allowed between pairs), got a bad digit pair at character 3"},
      {R"({"services":{"getHighlightReplay":{"ret_code":2147483648}}})", "/services/getHighlightReplay/ret_code",
       "expected a signed 32-bit integer, got 2147483648, which is out of range"},
      {R"({"messages":{}})", "/messages", "expected an array of messages, got an object"},
      {R"({"messages":[{"id":34,"txt":"x"}]})", "/messages/0/txt",
       "unknown key \"txt\"; expected one of: id, text, hex, barrage_soaring, callback, wait_ms, repeat"},
      {R"({"messages":[{"wait_ms":5},{"text":"x"}]})", "/messages/1",
       "expected a message with an \"id\" or a pause with \"wait_ms\""},
      {R"({"messages":[{"id":34,"wait_ms":5}]})", "/messages/0",
       "expected either a pause {\"wait_ms\": N} or a message with \"id\", not both"},
      {R"({"messages":[{"id":"34"}]})", "/messages/0/id",
       "expected a message id (signed 32-bit integer), got a string"},
      {R"({"messages":[{"id":34,"text":1}]})", "/messages/0/text", "expected a string, got an integer"},
      {R"({"messages":[{"id":34,"text":"x","hex":"00"}]})", "/messages/0",
       "expected at most one of \"text\", \"hex\" and \"barrage_soaring\""},
      {R"({"messages":[{"id":34,"callback":"no"}]})", "/messages/0/callback",
       "expected a boolean (true or false), got a string"},
      {R"({"messages":[{"id":34,"text":"{\"start_time\":{now-3x}}"}]})", "/messages/0/text",
       "expected a text whose placeholders are times: the placeholder \"{now-3x}\" is not a time like {now}, "
       "{now-3h}, {now+90s} or {now-2h30m}"},
      {R"({"messages":[{"id":15047,"barrage_soaring":[{"type":1,"timestamp":5}]}]})",
       "/messages/0/barrage_soaring/0/timestamp", "unknown key \"timestamp\"; expected one of: type, timeStamp"},
      {R"({"messages":[{"id":15047,"barrage_soaring":{"type":1}}]})", "/messages/0/barrage_soaring",
       "expected an array, got an object"},
      {R"({"release":"later"})", "/release", "expected \"when_quiet\" or \"immediately\", got \"later\""},
      {R"({"release":true})", "/release", "expected a string, got a boolean"},
      // Integers the parser could not hold as such are out of range, not fractional.
      {R"({"presenter":{"uid":12345678901234567890123}})", "/presenter/uid",
       "expected an unsigned 64-bit integer, got 1.2345678901234568e+22, which is out of range"},
      {R"({"presenter":{"identity":{"number":-1e30}}})", "/presenter/identity/number",
       "expected a signed 32-bit integer, got -1e+30, which is out of range"},
      {R"({"services":{"getHighlightReplay":{"reply":{"items":[{"eventTime":1e30}]}}}})",
       "/services/getHighlightReplay/reply/items/0/eventTime",
       "expected a signed 64-bit integer or a time such as \"now-3h\", got 1e+30, which is out of range"},
      {R"({"messages":[{"id":12345678901234567890123}]})", "/messages/0/id",
       "expected a message id (signed 32-bit integer), got 1.2345678901234568e+22, which is out of range"},
      {R"({"services":{"getHighlightReplay":{"latency_ms":1e30}}})", "/services/getHighlightReplay/latency_ms",
       "expected an unsigned 32-bit integer or an object with one of \"fixed\", \"uniform\" and \"lognormal\", "
       "got 1e+30, which is out of range"},
      // The load a scenario asks for (load_model.h).
      {R"({"seed":"x"})", "/seed", "expected an integer, got a string"},
      {R"({"seed":1e30})", "/seed", "expected an integer, got 1e+30, which is out of range"},
      {R"({"messages":[{"wait_ms":5,"repeat":{"count":2}}]})", "/messages/0",
       "expected either a pause {\"wait_ms\": N} or a message with \"id\", not both"},
      {R"({"messages":[{"id":37,"repeat":3}]})", "/messages/0/repeat",
       "expected an object {\"count\": N} with at most one of \"rate\" and \"in_flight\", got an integer"},
      {R"({"messages":[{"id":37,"repeat":{"rate":3}}]})", "/messages/0/repeat",
       "expected the key \"count\": how many times to send it"},
      {R"({"messages":[{"id":37,"repeat":{"count":0}}]})", "/messages/0/repeat/count",
       "expected a count (an integer of at least 1), got 0, which is out of range"},
      {R"({"messages":[{"id":37,"repeat":{"count":2.5}}]})", "/messages/0/repeat/count",
       "expected a count (an integer of at least 1), got a fractional number"},
      {R"({"messages":[{"id":37,"repeat":{"count":2,"times":2}}]})", "/messages/0/repeat/times",
       "unknown key \"times\"; expected one of: count, rate, in_flight"},
      {R"({"messages":[{"id":37,"repeat":{"count":2,"rate":5,"in_flight":1}}]})", "/messages/0/repeat/in_flight",
       "expected at most one of \"rate\" and \"in_flight\", not both"},
      {R"({"messages":[{"id":37,"repeat":{"count":2,"rate":0}}]})", "/messages/0/repeat/rate",
       "expected a number of messages per second, above 0, got 0, which is out of range"},
      {R"({"messages":[{"id":37,"repeat":{"count":2,"in_flight":0}}]})", "/messages/0/repeat/in_flight",
       "expected a number of requests (an integer of at least 1), got 0, which is out of range"},
      {R"({"services":{"getLivingInfo":{"latency_ms":{"fixed":1,"uniform":[1,2]}}}})",
       "/services/getLivingInfo/latency_ms",
       "expected an unsigned 32-bit integer or an object with one of \"fixed\", \"uniform\" and \"lognormal\", "
       "got an object with 2 of them"},
      {R"({"services":{"getLivingInfo":{"latency_ms":{"normal":1}}}})", "/services/getLivingInfo/latency_ms/normal",
       "unknown key \"normal\"; expected one of: fixed, uniform, lognormal"},
      {R"({"services":{"getLivingInfo":{"latency_ms":{"fixed":-1}}}})", "/services/getLivingInfo/latency_ms/fixed",
       "expected a number of milliseconds from 0 to 4294967295, got -1, which is out of range"},
      {R"({"services":{"getLivingInfo":{"latency_ms":{"uniform":[9,3]}}}})",
       "/services/getLivingInfo/latency_ms/uniform", "expected [A, B] with A <= B, got [9,3]"},
      {R"({"services":{"getLivingInfo":{"latency_ms":{"uniform":[1,2,3]}}}})",
       "/services/getLivingInfo/latency_ms/uniform", "expected two numbers [A, B] of milliseconds, got an array of 3"},
      {R"({"services":{"getLivingInfo":{"latency_ms":{"uniform":[1,"2"]}}}})",
       "/services/getLivingInfo/latency_ms/uniform/1",
       "expected a number of milliseconds from 0 to 4294967295, got a string"},
      {R"({"services":{"getLivingInfo":{"latency_ms":{"lognormal":{"median":20}}}}})",
       "/services/getLivingInfo/latency_ms/lognormal", "expected the key \"sigma\" as well"},
      {R"({"services":{"getLivingInfo":{"latency_ms":{"lognormal":{"median":20,"sigma":-0.5}}}}})",
       "/services/getLivingInfo/latency_ms/lognormal/sigma", "expected a number from 0 to 20, got -0.5, which is out of range"},
      {R"({"services":{"getLivingInfo":{"latency_ms":{"lognormal":{"median":20,"sigma":1,"mu":3}}}}})",
       "/services/getLivingInfo/latency_ms/lognormal/mu", "unknown key \"mu\"; expected one of: median, sigma"},
  };
  for (const InvalidCase& c : cases) {
    try {
      sim::ParseScenario(c.json, kNow);
      // Reached when the parse returns without throwing. An exception of another type passes the
      // handler below and fails the test as a whole, while a failed comparison lets the remaining
      // cases run.
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const sim::ScenarioError& e) {
      EXPECT_EQ(e.pointer(), c.pointer) << c.json;
      EXPECT_EQ(e.message(), c.message) << c.json;
    }
  }
}

// The parse would take the last of two equal keys without a word (a second "messages"
// that empties the run): both places are named, by line and column.
TEST(ScenarioValidation, AKeyGivenTwiceNamesBothPlaces) {
  // Lines and columns count from 1, and the column is that of the key's opening quote. In the
  // second case {"services":{"getLivingInfo":{"reply":{ takes 39 characters, so the first
  // "isLiving" opens at 40; with its quotes, :1 and the comma it takes 13 more, which puts the
  // second at 53. The key of the third case is unknown to the format as well, yet the repetition
  // is the fault reported.
  const InvalidCase cases[] = {
      {"{\"messages\": [{\"id\": 37}],\n \"messages\": []}", "/messages",
       "expected each key once in an object, got \"messages\" twice: at line 1, column 2 and at line 2, column 2"},
      {R"({"services":{"getLivingInfo":{"reply":{"isLiving":1,"isLiving":0}}}})", "/services/getLivingInfo/reply/isLiving",
       "expected each key once in an object, got \"isLiving\" twice: at line 1, column 40 and at line 1, column 53"},
      // A key with an escaped quote is found by its own opening quote.
      {R"({"a\"b":1,"a\"b":2})", "/a\"b",
       "expected each key once in an object, got \"a\"b\" twice: at line 1, column 2 and at line 1, column 11"},
  };
  for (const InvalidCase& c : cases) {
    try {
      sim::ParseScenario(c.json, kNow);
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const sim::ScenarioError& e) {
      EXPECT_EQ(e.pointer(), c.pointer) << c.json;
      EXPECT_EQ(e.message(), c.message) << c.json;
    }
  }
  // Equal keys in different objects are no fault.
  EXPECT_NO_THROW(sim::ParseScenario(R"({"messages":[{"id":37},{"id":37}]})", kNow));
}

// Too deep to name whole: the place by its first steps, and how deep the text goes.
TEST(ScenarioValidation, ADeepNestingNamesItsDepthAndFirstSteps) {
  // The 299 arrays around the 1 and the object around them make the 300 levels the message names.
  std::string deep = "1";
  for (int i = 0; i < 299; ++i) deep = "[" + deep + "]";
  try {
    sim::ParseScenario("{\"description\":" + deep + "}", kNow);
    ADD_FAILURE() << "accepted";
  } catch (const sim::ScenarioError& e) {
    // Eight steps are shown, "description" and seven zeros, and the ellipsis stands for the rest.
    // The message counts 256 steps, not 300, because the pointer goes no deeper than the limit.
    EXPECT_EQ(e.pointer(), "/description/0/0/0/0/0/0/0/\u2026");
    EXPECT_EQ(e.message(),
              "expected objects and arrays nested at most 256 deep, got nesting 300 deep (the pointer shows the "
              "first 8 of its 256 steps)");
  }
}

TEST(ScenarioValidation, TextThatIsNotJsonGivesLineAndColumn) {
  const char* const cases[] = {"{\n  \"messages\": [\n    {\"id\": 34,}\n  ]\n}", "{\"a\": 1} // no comments"};
  const char* const where[] = {
      "not valid JSON: parse error at line 3, column 15: syntax error while parsing object key",
      "not valid JSON: parse error at line 1, column 10: syntax error while parsing value"};
  for (size_t i = 0; i < 2; ++i) {
    try {
      sim::ParseScenario(cases[i], kNow);
      ADD_FAILURE() << "accepted: " << cases[i];
    } catch (const sim::ScenarioError& e) {
      // A text that does not parse has no document to point into, so the place is in the message
      // alone.
      EXPECT_EQ(e.pointer(), "");
      // rfind with position 0 can match nowhere but at the start, so this is a prefix test. What
      // follows the prefix is left open, as its wording is not the simulator's to fix.
      EXPECT_EQ(e.message().rfind(where[i], 0), 0u) << e.message();
    }
  }
}

// The expected values here are the defaults that other tests, and scenarios that leave keys out,
// build on; a changed default shows up here first.
TEST(Scenario, EmptyDocumentGivesTheDocumentedDefaults) {
  const sim::Scenario s = sim::ParseScenario("{}", kNow);
  EXPECT_EQ(s.presenter_uid, 1000u);
  ASSERT_TRUE(s.identity.has_value());
  // The default identity takes over the default presenter's uid.
  EXPECT_EQ(s.identity->uid, 1000);
  EXPECT_TRUE(s.components.notify_mgr && s.components.logger && s.components.live_core && s.components.signal &&
              s.components.login_proxy);
  EXPECT_EQ(s.release, sim::ReleaseMode::kWhenQuiet);
  // The count and the walk are checked apart, since size() need not build the steps that All()
  // returns.
  EXPECT_EQ(s.steps.size(), 0u);
  EXPECT_TRUE(s.steps.All().empty());
  // One script per function of the catalogue.
  ASSERT_EQ(s.services.size(), replay::catalogue::kServiceCallCount);
  replay::catalogue::ForEachServiceCall(
      [&s](const auto& call) { EXPECT_EQ(s.services.count(call.function), 1u) << call.function; });
  for (const auto& [function, script] : s.services) {
    EXPECT_EQ(script.kind, sim::ServiceScript::Kind::kReply) << function;
    EXPECT_EQ(script.latency.kind, sim::LatencyModel::Kind::kFixed) << function;
    EXPECT_EQ(script.latency.fixed_ms, 10) << function;
  }
  // An unlisted function answers its default response with return code 0.
  ZELK::GetLivingInfoRsp rsp;
  // A value the default reply does not hold: the 0 expected after decoding can then come from the
  // decoder alone, not from the struct's initial state.
  rsp.isLiving = 9;
  const std::vector<char>& reply = s.services.at("getLivingInfo").reply;
  // The result is the return code carried in the reply, and the fields go to rsp.
  EXPECT_EQ(DecodeTupResponse(rsp, reply.data(), reply.size()), 0);
  EXPECT_EQ(rsp.isLiving, 0);
}

TEST(Scenario, PresenterIdentityAndItsAbsence) {
  // An explicit null removes the identity, unlike a missing key, which gives the default one.
  const sim::Scenario none = sim::ParseScenario(R"({"presenter":{"uid":55,"identity":null}})", kNow);
  EXPECT_EQ(none.presenter_uid, 55u);
  EXPECT_FALSE(none.identity.has_value());

  const sim::Scenario own = sim::ParseScenario(
      R"({"presenter":{"uid":55,"identity":{"text1":"a","number":-3,"text6":"z"}}})", kNow);
  ASSERT_TRUE(own.identity.has_value());
  EXPECT_EQ(own.identity->uid, 55);  // the presenter's uid unless the record names its own
  EXPECT_EQ(own.identity->text1, "a");
  EXPECT_EQ(own.identity->number, -3);
  EXPECT_EQ(own.identity->text6, "z");
}

TEST(Scenario, ServicesResolveRelativeTimesIntoTheEncodedReply) {
  // The scenario sets both a return code and fields, which end up in a single encoded reply;
  // nothing but decoding it shows what was written.
  const sim::Scenario s = sim::ParseScenario(R"({"services":{"getLivingInfo":{"latency_ms":7,"ret_code":3,
      "reply":{"isLiving":1,"detail":{"startTime":"now-3h","liveId":9,
      "streamInfoList":[{"cdnType":"ZELK","priority":5},{"cdnType":"X","priority":-1}]}}}}})",
                                                 kNow);
  const sim::ServiceScript& script = s.services.at("getLivingInfo");
  EXPECT_EQ(script.latency.fixed_ms, 7);
  ZELK::GetLivingInfoRsp rsp;
  // The 3 is the scenario's "ret_code", read back out of the reply's bytes.
  EXPECT_EQ(DecodeTupResponse(rsp, script.reply.data(), script.reply.size()), 3);
  EXPECT_EQ(rsp.isLiving, 1);
  // The integer field accepts a time text: "now-3h" is 1700000000 - 10800 = 1699989200, fixed at
  // the time of the parse and not when the reply is sent.
  EXPECT_EQ(rsp.detail.startTime, kNow - 3 * 3600);
  EXPECT_EQ(rsp.detail.liveId, 9);
  ASSERT_EQ(rsp.detail.streamInfoList.size(), 2u);
  EXPECT_EQ(rsp.detail.streamInfoList[0].cdnType, "ZELK");
  EXPECT_EQ(rsp.detail.streamInfoList[1].priority, -1);
}

TEST(Scenario, ReplyHexAndTransportErrorsAreKeptAsGiven) {
  // In a raw string the \n stays two characters, which the JSON parser then turns into a line
  // break; it counts as a blank between pairs, just like the spaces.
  const sim::Scenario s = sim::ParseScenario(R"({"services":{
      "getLivingInfo":{"reply_hex":"00 00 00 03\n0a"},
      "getHighlightReplay":{"error_type":2,"error_code":-7,"latency_ms":0}}})",
                                                 kNow);
  const sim::ServiceScript& hex = s.services.at("getLivingInfo");
  EXPECT_EQ(hex.kind, sim::ServiceScript::Kind::kReplyHex);
  // Five pairs give five bytes, and the hex digits may be lower case. Nothing checks that they
  // form a valid reply, so a scenario can answer with broken data.
  EXPECT_EQ(hex.reply, (std::vector<char>{0, 0, 0, 3, 0x0A}));
  const sim::ServiceScript& error = s.services.at("getHighlightReplay");
  EXPECT_EQ(error.kind, sim::ServiceScript::Kind::kTransportError);
  EXPECT_EQ(error.error_type, 2);
  EXPECT_EQ(error.error_code, -7);
  // A latency given as 0 is kept and not replaced by the default of 10.
  EXPECT_EQ(error.latency.fixed_ms, 0);
}

TEST(Scenario, MessagesOfEveryKind) {
  // One entry for each way to give a message its data, with a pause among them, so the index of a
  // step below is its place in this list.
  const sim::Scenario s = sim::ParseScenario(R"({"messages":[
      {"id":34,"text":"{\"start_time\":{now-1h},\"end_time\":{now}}"},
      {"wait_ms":25},
      {"id":37,"text":null,"callback":false},
      {"id":38},
      {"id":15048,"hex":"0C"},
      {"id":15047,"barrage_soaring":[{"type":1,"timeStamp":"now-2m"},{"type":2,"timeStamp":160}]}]})",
                                                 kNow);
  const std::vector<sim::ScenarioStep> steps = s.steps.All();
  ASSERT_EQ(steps.size(), 6u);
  // Pauses count as steps here: six entries, of which five are messages.
  EXPECT_EQ(s.steps.size(), 6u);
  const std::string text0(steps[0].data.begin(), steps[0].data.end());
  // Placeholders are resolved before the text is stored as bytes: {now-1h} is 1700000000 - 3600.
  EXPECT_EQ(text0, "{\"start_time\":1699996400,\"end_time\":1700000000}");
  EXPECT_TRUE(steps[0].is_text);
  EXPECT_TRUE(steps[0].with_callback);
  EXPECT_EQ(steps[1].kind, sim::ScenarioStep::Kind::kWait);
  EXPECT_EQ(steps[1].wait_ms, 25u);
  // Null data and an empty text are different things to a message: null_data is set for "text":
  // null and stays false for the entry without a text, though both come without bytes to read.
  EXPECT_TRUE(steps[2].null_data);
  EXPECT_FALSE(steps[2].with_callback);
  EXPECT_TRUE(steps[3].data.empty());  // no text: an empty text
  EXPECT_FALSE(steps[3].null_data);
  EXPECT_EQ(steps[4].data, std::vector<char>{0x0C});
  // Data given as hex is marked as not being text, even where its bytes could be read as such.
  EXPECT_FALSE(steps[4].is_text);

  ZELK::LiveExpandInfo payload;
  // The entries of "barrage_soaring" are encoded as a LiveExpandInfo, so the step's bytes are read
  // back through that struct.
  taf::JceReader reader(steps[5].data.data(), steps[5].data.size());
  payload.readFrom(reader);
  ASSERT_EQ(payload.barrageSoaringList.size(), 2u);
  EXPECT_EQ(payload.barrageSoaringList[0].type, 1);
  // "now-2m" is resolved to 1699999880, while the plain number 160 below is taken as it stands and
  // not as an offset from the clock.
  EXPECT_EQ(payload.barrageSoaringList[0].timeStamp, kNow - 120);
  EXPECT_EQ(payload.barrageSoaringList[1].timeStamp, 160);
}

TEST(Scenario, RepeatsLatencyDistributionsAndTheSeed) {
  const sim::Scenario s = sim::ParseScenario(R"({"seed":-7,
      "services":{"getLivingInfo":{"latency_ms":{"lognormal":{"median":20,"sigma":0.5}}},
                  "getHighlightReplay":{"latency_ms":{"uniform":[5,50.5]}},
                  "getAnchorTransRecordHls":{"latency_ms":{"fixed":0.25}}},
      "messages":[{"id":37,"repeat":{"count":1000000}},{"id":34,"repeat":{"count":3,"rate":2.5}},
                  {"id":36,"repeat":{"count":9,"in_flight":2}},{"id":35}]})",
                                             kNow);
  // A negative seed is accepted and kept modulo 2^64, so -7 is held as 18446744073709551609.
  EXPECT_EQ(s.seed, static_cast<uint64_t>(-7));
  const sim::LatencyModel& living = s.services.at("getLivingInfo").latency;
  EXPECT_EQ(living.kind, sim::LatencyModel::Kind::kLogNormal);
  EXPECT_EQ(living.median_ms, 20);
  EXPECT_EQ(living.sigma, 0.5);
  const sim::LatencyModel& highlights = s.services.at("getHighlightReplay").latency;
  EXPECT_EQ(highlights.kind, sim::LatencyModel::Kind::kUniform);
  // Whole numbers and fractions may be mixed in one pair: the bounds are numbers of milliseconds,
  // not integers.
  EXPECT_EQ(highlights.low_ms, 5);
  EXPECT_EQ(highlights.high_ms, 50.5);
  EXPECT_EQ(s.services.at("getAnchorTransRecordHls").latency.fixed_ms, 0.25);
  EXPECT_EQ(s.services.at("getLiveBarrageThermodynamic").latency.fixed_ms, 10);  // the default
  const std::vector<sim::ScenarioStep> steps = s.steps.All();
  ASSERT_EQ(steps.size(), 4u);
  // 1000000 + 3 + 9 + 1, while the list itself still has four steps: a repeat is kept as a count
  // on its entry and not unrolled, so a large one costs no more memory than a small one.
  EXPECT_EQ(s.steps.messages(), 1000013u);  // the repeats counted
  EXPECT_EQ(steps[0].repeat.count, 1000000u);
  // Zero means that no pacing was given. It cannot be mistaken for a value from the document,
  // where a "rate" or "in_flight" of 0 is refused.
  EXPECT_EQ(steps[0].repeat.rate, 0);
  EXPECT_EQ(steps[0].repeat.in_flight, 0u);
  EXPECT_EQ(steps[1].repeat.rate, 2.5);
  EXPECT_EQ(steps[2].repeat.in_flight, 2u);
  EXPECT_EQ(steps[3].repeat.count, 1u);  // sent once without "repeat"
  EXPECT_EQ(sim::ParseScenario("{}", kNow).seed, 1u);
}

TEST(Scenario, TheBuiltInScenarioIsValidAndSendsTheDocumentedMessages) {
  // Parsed like any other scenario, so a built-in text that breaks the format's rules throws here.
  const sim::Scenario s = sim::ParseScenario(sim::DefaultScenarioText(), kNow);
  std::vector<int32_t> ids;
  for (const sim::ScenarioStep& step : s.steps.All()) {
    if (step.kind == sim::ScenarioStep::Kind::kMessage) ids.push_back(step.id);
  }
  // The order counts as well as the set, so a message moved within the built-in scenario has to be
  // moved here too.
  EXPECT_EQ(ids, (std::vector<int32_t>{15047, 37, 34, 35, 36, 38, 39}));
  ZELK::GetLivingInfoRsp rsp;
  const std::vector<char>& reply = s.services.at("getLivingInfo").reply;
  // Asserted, because the fields checked below mean nothing if the reply does not decode with
  // return code 0.
  ASSERT_EQ(DecodeTupResponse(rsp, reply.data(), reply.size()), 0);
  EXPECT_EQ(rsp.detail.startTime, kNow - 3 * 3600);  // live for three hours
  EXPECT_GE(rsp.detail.streamInfoList.size(), 2u);
}

// A file is read in pieces, never whole: what it says, and every fault with its place
// (here past the first piece, to the byte), is what the same text held whole says.
TEST(ScenarioFile, AFileReadsAsItsTextWouldAcrossItsPieces) {
  const std::string far(70000, 'x');
  // Each text must be refused. They hold a key given twice, a syntax error, a value of the wrong
  // type on the second line, two faults at once and text after the document. With two faults, an
  // id of 1.5 and a latency of -1, both ways of reading must also choose the same one to report.
  const std::string cases[] = {
      R"({"description":")" + far + R"(","seed":1,"seed":2})",
      R"({"description":")" + far + R"("   ,,})",
      "{\"messages\":[{\"id\":37},\n{\"id\":\"" + far + "\"}]}",
      R"({"messages":[{"id":1.5}],"services":{"getLivingInfo":{"latency_ms":-1}}})",
      R"({"description":")" + far + R"("} trailing)",
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const std::string path = testsupport::TempPath("pieces.json");
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete before it is opened for reading. Binary mode keeps line breaks as they are, without
    // which byte positions could shift on some platforms.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << cases[i];
    // Copies that outlive the handlers, as each exception object is gone once its handler ends.
    std::optional<sim::ScenarioError> held;
    std::optional<sim::ScenarioError> read;
    try {
      sim::ParseScenario(cases[i], kNow);
    } catch (const sim::ScenarioError& e) {
      held = e;
    }
    try {
      sim::ParseScenario(sim::ScenarioSource::Open(path), kNow);
    } catch (const sim::ScenarioError& e) {
      read = e;
    }
    // Both parses must have thrown: this also fails when neither did, and it keeps the lines below
    // from reading an empty optional.
    ASSERT_TRUE(held && read);
    EXPECT_EQ(read->pointer(), held->pointer());
    EXPECT_EQ(read->message(), held->message());
  }
}

TEST(ScenarioFile, EveryWalkReadsTheEntriesAgain) {
  const std::string path = testsupport::TempPath("walked.json");
  // The description comes after the messages, so the reader has to go past the whole list to find
  // it.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << R"({"messages":[{"id":37},{"wait_ms":5},{"id":34,"repeat":{"count":3}}],"description":"d"})";
  const sim::Scenario s = sim::ParseScenario(sim::ScenarioSource::Open(path), kNow);
  EXPECT_EQ(s.description, "d");
  EXPECT_EQ(s.steps.size(), 3u);
  // One for id 37 and three for the repeated 34; the pause is a step but no message.
  EXPECT_EQ(s.steps.messages(), 4u);
  std::vector<int32_t> ids;
  // The callback gets the index counted from 0 and returns whether to go on. The list is as long
  // as the index until the push, so the comparison catches a skipped or doubled entry. After the
  // pause it holds two ids, the callback returns false, and 34 is not visited.
  s.steps.ForEach([&ids](size_t index, const sim::ScenarioStep& step) {
    EXPECT_EQ(index, ids.size());
    ids.push_back(step.kind == sim::ScenarioStep::Kind::kWait ? -1 : step.id);
    return ids.size() < 2;  // stops the walk
  });
  EXPECT_EQ(ids, (std::vector<int32_t>{37, -1}));
  // A walk that was stopped leaves nothing behind: the next one starts at the first entry again
  // and gives all three.
  ASSERT_EQ(s.steps.All().size(), 3u);
  EXPECT_EQ(s.steps.All()[2].repeat.count, 3u);

  // A file that changed since it was read: fewer entries, one no longer valid, no JSON.
  for (const char* changed : {R"({"messages":[{"id":37}]})", R"({"messages":[{"id":37},{"wait_ms":-5},{"id":34}]})",
                              R"({"messages":[{"id":37},)"}) {
    SCOPED_TRACE(changed);
    // Written over the same path while s still refers to it; s is not parsed again, so its count
    // of three steps is still that of the first text.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << changed;
    try {
      // The walk reads the file anew and so meets the change. Each of the three ends in the same
      // ScenarioFileError, even the wait of -5 and the text cut short, which a fresh parse would
      // report as a ScenarioError with its place.
      s.steps.All();
      ADD_FAILURE() << "no error";
    } catch (const sim::ScenarioFileError& e) {
      // what() returns a C string, so the text is compared here and not the address.
      EXPECT_STREQ(e.what(), "it changed while it was played");
    }
  }
}

}  // namespace
