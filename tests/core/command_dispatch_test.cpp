// Command dispatch: which host messages start which request, how their JSON parameters
// are read and converted, and which bad parameters leave OnMessage as the JSON
// library's own exceptions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "catalogue.h"
#include "plugin_fixture.h"
#include "protocol/living_info_messages.h"
#include "unserved_id.h"

namespace coretest {
namespace {

// Gives the suites below two shared checks: that a message started nothing, and what document an
// aggregate produces when the channel is not live. The first relies on a fresh log and request
// list, so it belongs in tests that have sent only the message under test.
class CommandDispatchTest : public PluginFixture {
 protected:
  // Lines logged by the plug-in apart from "Inited".
  size_t LinesAfterInit() { return logger().Lines().size() - 1; }

  // Nothing was queued or sent by the message just delivered.
  void ExpectNothingStarted() {
    // Waiting for the pool gives the two checks their meaning: a task still queued could send or
    // log after they had passed.
    ASSERT_TRUE(WaitForPoolIdle());
    EXPECT_EQ(signal().RequestCount(), 0u);
    EXPECT_EQ(LinesAfterInit(), 0u) << "logged: " << ::testing::PrintToString(LogTexts());
  }

  // Answers the living-info request of an aggregate with "not live" and returns the
  // document that then arrives as notification 15045.
  nlohmann::json AllReplayInfoDocumentWhenNotLive() {
    // The living-info request must be the first one of the test, so nothing else may be sent
    // before the aggregate. With isLiving at 0 the document arrives after this single answer, and
    // no further reply has to be prepared.
    WaitRequest(0);
    ZELK::GetLivingInfoRsp not_live;
    not_live.isLiving = 0;
    not_live.detail.presenterUid = 1000;
    EXPECT_TRUE(Answer(0, not_live));
    EXPECT_TRUE(env_->notify_mgr.WaitForNotifications(1, kWait));
    std::vector<fakehost::FakeNotifyMgr::Notification> notes = env_->notify_mgr.Notifications();
    if (notes.size() != 1) {
      ADD_FAILURE() << "notifications: " << notes.size();
      // This becomes a JSON null, on which the callers' at() throws, so the test fails without
      // indexing an empty list.
      return nullptr;
    }
    EXPECT_EQ(notes[0].id, 15045);
    EXPECT_FALSE(notes[0].has_callback);
    return nlohmann::json::parse(notes[0].text);
  }
};

// ---------------------------------------------------------------------------------
// Conversions of the request parameters, seen in the send lines of the requests.

struct ConversionCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique within its table. The same holds for the other case structs.
  const char* name;
  int32_t id;
  const char* text;
  const char* send_line;  // the line that shows the converted values
};
// GoogleTest finds this overload through the argument's type and prints the name in place of the
// struct's raw bytes.
void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.name; }

class ParameterConversionTest : public CommandDispatchTest,
                                public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(ParameterConversionTest, RequestCarriesTheConvertedValues) {
  const ConversionCase& c = GetParam();
  EXPECT_TRUE(Send(c.id, c.text));
  // The line is written by a pool task, possibly after Send has returned, so the test waits for it
  // before counting. No reply is needed, since the send line already shows the converted values.
  ASSERT_TRUE(logger().WaitForText(c.send_line, kWait))
      << "logged: " << ::testing::PrintToString(LogTexts());
  ExpectLoggedOnce(c.send_line, Zelk::LogLevelInfo);
}

// Fractions are truncated first and then wrapped: 1.9 becomes 1, and -1.5 becomes -1 and then 2^64
// - 1. The interval keeps only the low 32 bits: 4294967326 is 2^32 + 30 and gives 30, and 1e30
// gives 0 because as a double it is a multiple of 2^47. Message 39 requires no key, so absent
// times are 0 and even an empty text or an array is accepted. Message 37 does not read its text.
const ConversionCase kConversions[] = {
    {"NegativeWrapsToLargestUnsigned", 34, R"({"start_time":-1,"end_time":5})",
     "send AnchorTransRecordHlsReq [uid:1000][start_time:18446744073709551615][end_time:5]"},
    {"FractionTruncatesAndTrueIsOne", 34, R"({"start_time":1.9,"end_time":true})",
     "send AnchorTransRecordHlsReq [uid:1000][start_time:1][end_time:1]"},
    {"FalseIsZeroAndNegativeFractionWraps", 34, R"({"start_time":false,"end_time":-1.5})",
     "send AnchorTransRecordHlsReq [uid:1000][start_time:0][end_time:18446744073709551615]"},
    // 1e30 is 1000000000000000019884624838656 exactly; modulo 2^64 that is the value below.
    {"HugeFloatReducedModulo2To64", 34, R"({"start_time":1e30,"end_time":18446744073709551615})",
     "send AnchorTransRecordHlsReq [uid:1000][start_time:5076964154930102272]"
     "[end_time:18446744073709551615]"},
    // 2^64 itself is read as a floating-point number, whose residue is 0; one below
    // -2^63 rounds to -2^63, which wraps to 2^63.
    {"TwoTo64IsZero", 34, R"({"start_time":18446744073709551616,"end_time":-9223372036854775809})",
     "send AnchorTransRecordHlsReq [uid:1000][start_time:0][end_time:9223372036854775808]"},
    {"ExtraKeysAndTrailingWhiteSpaceAccepted", 34,
     " {\"x\":[1,{}],\"end_time\":200,\"start_time\":100,\"s\":\"t\"} \n\t\r ",
     "send AnchorTransRecordHlsReq [uid:1000][start_time:100][end_time:200]"},
    {"IntervalWrapsTo32Bits", 35, R"({"start_time":1,"end_time":2,"interval":-1})",
     "send LiveBarrageThermodynamicReq [uid:1000][start_time:1][end_time:2][interval:4294967295]"},
    {"IntervalAbove32BitsKeepsLowBits", 35, R"({"start_time":1,"end_time":2,"interval":4294967326})",
     "send LiveBarrageThermodynamicReq [uid:1000][start_time:1][end_time:2][interval:30]"},
    {"IntervalHugeFloatIsZero", 35, R"({"start_time":1,"end_time":2,"interval":1e30})",
     "send LiveBarrageThermodynamicReq [uid:1000][start_time:1][end_time:2][interval:0]"},
    {"IntervalTrueAndFraction", 35, R"({"start_time":true,"end_time":2.99,"interval":true})",
     "send LiveBarrageThermodynamicReq [uid:1000][start_time:1][end_time:2][interval:1]"},
    {"UpdateTrueAndFractionFor64BitKeys", 39,
     R"({"material_id":"m1","req_start_time":true,"req_end_time":1.9})",
     "request update info between time[req_start_time:1][req_end_time:1]"},
    {"UpdateMissingStartIsZero", 39, R"({"material_id":"m1","req_end_time":9})",
     "request update info between time[req_start_time:0][req_end_time:9]"},
    {"UpdateEmptyTextIsAllDefaults", 39, "",
     "request update info between time[req_start_time:0][req_end_time:0]"},
    {"UpdateArrayIsAllDefaults", 39, "[1,2]",
     "request update info between time[req_start_time:0][req_end_time:0]"},
    {"LivingInfoIgnoresItsText", 37, "this is not JSON {", "send GetLivingInfoReq [presenter_uid:1000]"},
    {"LivingInfoWithEmptyText", 37, "", "send GetLivingInfoReq [presenter_uid:1000]"},
};

INSTANTIATE_TEST_SUITE_P(Messages, ParameterConversionTest, ::testing::ValuesIn(kConversions),
                         [](const auto& info) { return std::string(info.param.name); });

// The highlight request carries no times; they show in the record built from the reply.
TEST_F(CommandDispatchTest, HighlightTimesAreConvertedLikeTheOthers) {
  EXPECT_TRUE(Send(36, R"({"start_time":1.9,"end_time":-1})"));
  WaitRequest(0);
  // An empty reply is enough: uid, nick, live id and count show their defaults, and only the two
  // times in the line come from the parameters.
  ZELKVIDEO::HighlightReplayRsp empty;
  ASSERT_TRUE(Answer(0, empty));
  ASSERT_TRUE(logger().WaitForText(
      "HighlightReplayRsp success[req_start_time:1][req_end_time:18446744073709551615]"
      "[anchor_uid:0][anchor_nick:][live_id:0][replays_count:0]",
      kWait))
      << ::testing::PrintToString(LogTexts());
}

TEST_F(CommandDispatchTest, AllReplayInfoReadsEveryKeyWithItsWidth) {
  CallbackRecorder unused;
  // The type keeps 32 bits, so -1 arrives as 4294967295 and not as 2^64 - 1. A true counts as 1,
  // and 1.9 is cut to 1.
  EXPECT_TRUE(Send(38, R"({"material_id":"m1","type":-1,"seek_time_stamp":true,"req_end_time":1.9})",
                   unused.Callback()));
  nlohmann::json document = AllReplayInfoDocumentWhenNotLive();
  // The callback's silence can be judged only when no task is left that might still call it.
  ASSERT_TRUE(WaitForPoolIdle());
  EXPECT_EQ(unused.Count(), 0u) << "the aggregates answer through notifications only";
  EXPECT_EQ(document.at("material_id"), "m1");
  EXPECT_EQ(document.at("type").get<uint64_t>(), 4294967295u);
  EXPECT_EQ(document.at("seek_time_stamp").get<uint64_t>(), 1u);
  EXPECT_EQ(document.at("req_end_time").get<uint64_t>(), 1u);
  // Reading with get<uint64_t>() would convert a signed number too, so the stored kind is checked
  // separately.
  EXPECT_TRUE(document.at("type").is_number_unsigned());
}

// Texts of message 38 that read no key: every parameter keeps its default.
struct DefaultsCase {
  const char* name;
  std::optional<std::string> text;  // nullopt: null data
};
void PrintTo(const DefaultsCase& c, std::ostream* out) { *out << c.name; }

class AllReplayInfoDefaultsTest : public CommandDispatchTest,
                                  public ::testing::WithParamInterface<DefaultsCase> {};

TEST_P(AllReplayInfoDefaultsTest, RequestsWithDefaults) {
  const DefaultsCase& c = GetParam();
  if (c.text) {
    EXPECT_TRUE(Send(38, *c.text));
  } else {
    // Null data needs the raw call, because a std::string cannot stand for a null pointer.
    EXPECT_TRUE(SendRaw(38, nullptr, 0));
  }
  nlohmann::json document = AllReplayInfoDocumentWhenNotLive();
  EXPECT_EQ(document.at("material_id"), "");
  EXPECT_EQ(document.at("type"), 0);
  EXPECT_EQ(document.at("seek_time_stamp"), 0);
  EXPECT_EQ(document.at("req_end_time"), 0);
}

// An array or a bare number is valid JSON but has no keys, and an unknown key is passed over. An
// empty text counts as no parameters, whereas a text of white space alone raises a parse error, as
// the row AllInfoOnlyWhiteSpace shows.
const DefaultsCase kDefaults[] = {
    {"Empty", std::string()},
    {"Array", std::string("[1,2]")},
    {"Number", std::string("5")},
    {"OtherKey", std::string(R"({"other":1})")},
    {"NullData", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Texts, AllReplayInfoDefaultsTest, ::testing::ValuesIn(kDefaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandDispatchTest, LivingInfoWithNullDataStillRequests) {
  // Message 37 takes nothing from its data, so even a null pointer starts the request.
  EXPECT_TRUE(SendRaw(37, nullptr, 0));
  ASSERT_TRUE(logger().WaitForText("send GetLivingInfoReq [presenter_uid:1000]", kWait));
}

TEST_F(CommandDispatchTest, UpdateReplayInfoWithNullDataActsAsEmpty) {
  // All keys of message 39 are optional, so null data means both times are 0. Messages 34 to 36
  // have required keys and ignore null data instead.
  EXPECT_TRUE(SendRaw(39, nullptr, 0));
  ASSERT_TRUE(logger().WaitForText("request update info between time[req_start_time:0][req_end_time:0]", kWait));
}

// ---------------------------------------------------------------------------------
// Messages that start nothing.

struct IgnoredCase {
  const char* name;
  int32_t id;
  std::optional<std::string> text;  // nullopt: null data
};
void PrintTo(const IgnoredCase& c, std::ostream* out) { *out << c.name; }

class IgnoredMessageTest : public CommandDispatchTest, public ::testing::WithParamInterface<IgnoredCase> {};

// OnMessage returns true for a message it ignores as well, so the return value does not tell
// whether work was started. That is why the pool, the requests, the log and the callback are all
// looked at.
TEST_P(IgnoredMessageTest, ReturnsTrueAndStartsNothing) {
  const IgnoredCase& c = GetParam();
  CallbackRecorder recorder;
  if (c.text) {
    EXPECT_TRUE(SendRaw(c.id, c.text->c_str(), static_cast<uint32_t>(c.text->size()), recorder.Callback()));
  } else {
    EXPECT_TRUE(SendRaw(c.id, nullptr, 0, recorder.Callback()));
  }
  ExpectNothingStarted();
  EXPECT_EQ(recorder.Count(), 0u);
}

using testsupport::FirstUnservedAfterTheRequests;

const IgnoredCase kIgnored[] = {
    {"PlaybackWithoutEndTime", 34, std::string(R"({"start_time":100})")},
    {"PlaybackWithoutStartTime", 34, std::string(R"({"end_time":100})")},
    {"PlaybackKeysNested", 34, std::string(R"({"p":{"start_time":1,"end_time":2}})")},
    {"PlaybackArray", 34, std::string("[1,2]")},
    {"PlaybackNumber", 34, std::string("5")},
    {"PlaybackStringValue", 34, std::string(R"("start_time")")},
    {"PlaybackNullJson", 34, std::string("null")},
    {"PlaybackNullData", 34, std::nullopt},
    {"HeatCurveWithoutInterval", 35, std::string(R"({"start_time":1,"end_time":2})")},
    {"HeatCurveNullData", 35, std::nullopt},
    {"HighlightWithoutStartTime", 36, std::string(R"({"end_time":2})")},
    {"HighlightNullData", 36, std::nullopt},
    {"FirstUnservedAfterTheRequests", FirstUnservedAfterTheRequests(), std::string(R"({"start_time":1,"end_time":2})")},
    {"Message33", 33, std::string(R"({"start_time":1,"end_time":2})")},
    {"NotificationId15045", 15045, std::string("{}")},
    {"NegativeId", -1, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Messages, IgnoredMessageTest, ::testing::ValuesIn(kIgnored),
                         [](const auto& info) { return std::string(info.param.name); });

// Every key's presence is checked before any value is read, so a wrongly typed value
// next to a missing key is never looked at.
TEST_F(CommandDispatchTest, MissingKeyIsCheckedBeforeAnyValueIsRead) {
  // Only the interval is missing. Reading "x" as a number would raise type_error 302 out of Send,
  // so a plain true shows that the value was not touched.
  EXPECT_TRUE(Send(35, R"({"start_time":"x","end_time":2})"));
  ExpectNothingStarted();
}

// ---------------------------------------------------------------------------------
// Bad parameters: the library's exception leaves OnMessage, nothing is queued.

struct RaisingCase {
  const char* name;
  int32_t id;
  const char* text;
  // Names the library exception class that must arrive. Each catch block checks it, so an
  // exception of another class fails the row.
  enum Kind { kParse, kType, kRange } kind;
  int error_id;
  const char* what;
};
void PrintTo(const RaisingCase& c, std::ostream* out) { *out << c.name; }

class RaisingMessageTest : public CommandDispatchTest, public ::testing::WithParamInterface<RaisingCase> {};

TEST_P(RaisingMessageTest, LibraryExceptionLeavesOnMessageAndNothingStarts) {
  const RaisingCase& c = GetParam();
  CallbackRecorder recorder;
  // The handlers for the library's classes must stand before the one for std::exception, their
  // common base, which would otherwise catch them first.
  try {
    Send(c.id, c.text, recorder.Callback());
    // Records the failure without leaving the test, so the checks after the try block still run.
    ADD_FAILURE() << "no exception";
  } catch (const nlohmann::json::parse_error& e) {
    EXPECT_EQ(c.kind, RaisingCase::kParse) << "unexpected parse error: " << e.what();
    EXPECT_EQ(e.id, c.error_id);
    EXPECT_STREQ(e.what(), c.what);
  } catch (const nlohmann::json::type_error& e) {
    EXPECT_EQ(c.kind, RaisingCase::kType) << "unexpected type error: " << e.what();
    EXPECT_EQ(e.id, c.error_id);
    EXPECT_STREQ(e.what(), c.what);
  } catch (const nlohmann::json::out_of_range& e) {
    EXPECT_EQ(c.kind, RaisingCase::kRange) << "unexpected range error: " << e.what();
    EXPECT_EQ(e.id, c.error_id);
    EXPECT_STREQ(e.what(), c.what);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception " << typeid(e).name() << ": " << e.what();
  }
  // A failed read must leave no task behind: the exception is the only sign of the bad message,
  // and the callback stays silent.
  ExpectNothingStarted();
  EXPECT_EQ(recorder.Count(), 0u);
}

// Messages 34, 35 and 36 hand even an empty text to the parser, which fails at column 1. Messages
// 38 and 39 accept the same text as all defaults.
constexpr const char* kEmptyInput =
    "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing "
    "value - unexpected end of input; expected '[', '{', or a literal";
constexpr const char* kNumberButString = "[json.exception.type_error.302] type must be number, but is string";

// Whole texts are compared, so a JSON library with other wording fails these rows although the
// plug-in is unchanged. The column is that of the last character read: the object with both times
// is 29 characters long and a space follows, so the x is reported at column 31. Rows with two bad
// values show the reading order: with end_time [] and interval "30", message 35 complains about
// the array, so end_time was read before the interval.
const RaisingCase kRaising[] = {
    {"PlaybackEmptyText", 34, "", RaisingCase::kParse, 101, kEmptyInput},
    {"HeatCurveEmptyText", 35, "", RaisingCase::kParse, 101, kEmptyInput},
    {"HighlightEmptyText", 36, "", RaisingCase::kParse, 101, kEmptyInput},
    {"IntervalAsString", 35, R"({"start_time":1,"end_time":2,"interval":"30"})", RaisingCase::kType, 302, kNumberButString},
    {"EndTimeAsStringAfterStartWasRead", 34, R"({"start_time":1,"end_time":"2"})", RaisingCase::kType, 302,
     kNumberButString},
    {"StartTimeAsArray", 36, R"({"start_time":[1],"end_time":2})", RaisingCase::kType, 302,
     "[json.exception.type_error.302] type must be number, but is array"},
    {"EndTimeAsObject", 34, R"({"start_time":1,"end_time":{}})", RaisingCase::kType, 302,
     "[json.exception.type_error.302] type must be number, but is object"},
    {"StartTimeNull", 34, R"({"start_time":null,"end_time":1})", RaisingCase::kType, 302,
     "[json.exception.type_error.302] type must be number, but is null"},
    {"LineCommentAfterValue", 34, "{\"start_time\":1,\"end_time\":2} // c", RaisingCase::kParse, 101,
     "[json.exception.parse_error.101] parse error at line 1, column 31: syntax error while parsing "
     "value - invalid literal; last read: '2} /'; expected end of input"},
    {"BlockCommentBeforeValue", 34, "/* c */ {\"start_time\":1,\"end_time\":2}", RaisingCase::kParse, 101,
     "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing "
     "value - invalid literal; last read: '/'"},
    {"TrailingText", 34, "{\"start_time\":1,\"end_time\":2} x", RaisingCase::kParse, 101,
     "[json.exception.parse_error.101] parse error at line 1, column 31: syntax error while parsing "
     "value - invalid literal; last read: '2} x'; expected end of input"},
    {"SecondValue", 36, "{\"a\":1}{}", RaisingCase::kParse, 101,
     "[json.exception.parse_error.101] parse error at line 1, column 8: syntax error while parsing "
     "value - unexpected '{'; expected end of input"},
    {"AllInfoUnclosedArray", 38, "[1,2", RaisingCase::kParse, 101,
     "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error while parsing "
     "array - unexpected end of input; expected ']'"},
    {"AllInfoMaterialIdAsNumber", 38, R"({"material_id":5})", RaisingCase::kType, 302,
     "[json.exception.type_error.302] type must be string, but is number"},
    {"AllInfoTypeAsString", 38, R"({"material_id":"m","type":"1"})", RaisingCase::kType, 302, kNumberButString},
    {"AllInfoSeekAsBoolIsFineButEndAsString", 38,
     R"({"seek_time_stamp":true,"req_end_time":"9"})", RaisingCase::kType, 302, kNumberButString},
    {"UpdateStartAsNull", 39, R"({"material_id":"m","req_start_time":null})", RaisingCase::kType, 302,
     "[json.exception.type_error.302] type must be number, but is null"},
    {"UpdateMaterialIdAsArray", 39, R"({"material_id":[]})", RaisingCase::kType, 302,
     "[json.exception.type_error.302] type must be string, but is array"},
    // Values are read in a fixed order whatever the order of the text: the first key
    // of the row that is wrong decides the error.
    {"PlaybackReadsStartFirst", 34, R"({"end_time":[1],"start_time":"x"})", RaisingCase::kType, 302, kNumberButString},
    {"HeatCurveReadsIntervalLast", 35, R"({"interval":"30","end_time":[],"start_time":1})", RaisingCase::kType, 302,
     "[json.exception.type_error.302] type must be number, but is array"},
    {"AllInfoReadsMaterialIdFirst", 38, R"({"req_end_time":"a","seek_time_stamp":[],"material_id":5})",
     RaisingCase::kType, 302, "[json.exception.type_error.302] type must be string, but is number"},
    {"AllInfoReadsTypeBeforeSeek", 38, R"({"seek_time_stamp":[],"type":"t"})", RaisingCase::kType, 302,
     kNumberButString},
    {"AllInfoReadsSeekBeforeEnd", 38, R"({"req_end_time":"a","seek_time_stamp":[]})", RaisingCase::kType, 302,
     "[json.exception.type_error.302] type must be number, but is array"},
    {"UpdateReadsStartBeforeEnd", 39, R"({"req_end_time":"a","req_start_time":{}})", RaisingCase::kType, 302,
     "[json.exception.type_error.302] type must be number, but is object"},
    {"AllInfoOnlyWhiteSpace", 38, "  ", RaisingCase::kParse, 101,
     "[json.exception.parse_error.101] parse error at line 1, column 3: syntax error while parsing "
     "value - unexpected end of input; expected '[', '{', or a literal"},
    // A number beyond every floating-point value never reaches the conversion: the
    // parser itself refuses it.
    {"NumberOverflowsTheParser", 34, R"({"start_time":1e400,"end_time":1})", RaisingCase::kRange, 406,
     "[json.exception.out_of_range.406] number overflow parsing '1e400'"},
    {"UpdateNotJson", 39, "nope", RaisingCase::kParse, 101,
     "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing "
     "value - invalid literal; last read: 'no'"},
};

INSTANTIATE_TEST_SUITE_P(Messages, RaisingMessageTest, ::testing::ValuesIn(kRaising),
                         [](const auto& info) { return std::string(info.param.name); });

// The dispatch keeps nothing: the handler's copy of the callback is gone when OnMessage
// returns, the task's copy when the task ends, also when it is dropped or fails.
TEST_F(CommandDispatchTest, CallbackCopiesAreReleasedWhenTheirTaskEnds) {
  // The token lives in the lambda's capture, so each copy of the callback is one of its owners.
  // Once the local pointer is reset, the weak pointer expires exactly when the last copy of the
  // callback is gone.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  Zelk::ReplyCallback callback = [token](const char*, uint32_t) {};
  token.reset();
  // The four sends end in different ways: 37 gets a reply, 34 an error, 36 finds the pool
  // unavailable, and 35 finds it stopping. Send returns true each time, so a dropped task is not
  // reported through the return value.
  ASSERT_TRUE(Send(37, "", callback));
  ASSERT_TRUE(Send(34, R"({"start_time":1,"end_time":2})", callback));
  // Each switch is turned back right after its one send; left on, it would also affect the sends
  // that follow.
  zelkutil::testing::SetThreadPoolAvailable(false);
  ASSERT_TRUE(Send(36, R"({"start_time":1,"end_time":2})", callback));
  zelkutil::testing::SetThreadPoolAvailable(true);
  zelkutil::testing::SetThreadPoolStopping(true);
  ASSERT_TRUE(Send(35, R"({"start_time":1,"end_time":2,"interval":3})", callback));
  zelkutil::testing::SetThreadPoolStopping(false);
  // Only messages 37 and 34 get as far as a request, hence two.
  ASSERT_TRUE(signal().WaitForRequests(2, kWait));
  ASSERT_TRUE(AnswerBytes(0, ReplyPacket(ZELK::GetLivingInfoRsp{})));
  ASSERT_TRUE(AnswerError(1, 1, 1));
  // A task gives up its copy when it ends, so the pool must be idle before the weak pointer is
  // read.
  ASSERT_TRUE(WaitForPoolIdle());
  EXPECT_FALSE(watch.expired());  // the test's own copy
  callback = nullptr;
  EXPECT_TRUE(watch.expired()) << "a copy of the callback outlived its task";
}

// The parameter text ends at its zero byte: what follows it, and the length, are not read.
TEST_F(CommandDispatchTest, TextEndsAtItsZeroByteWhateverTheLength) {
  // The size of the array counts the inner zero byte, the word after it and the closing zero, so
  // the length passed goes well beyond the JSON. If that word were parsed, Send would throw, as it
  // does for trailing text.
  const char text[] = "{\"start_time\":3,\"end_time\":4}\0garbage";
  EXPECT_TRUE(SendRaw(34, text, sizeof(text)));
  ASSERT_TRUE(logger().WaitForText("send AnchorTransRecordHlsReq [uid:1000][start_time:3][end_time:4]", kWait));
}

// OnMessage only queues: with every worker busy it still returns at once, and the
// request goes out when a worker frees up.
TEST_F(CommandDispatchTest, RequestMessagesOnlyQueueTheirTask) {
  // While the blocker holds the workers nothing queued can run. Without it a request could go out
  // before the zero counts are checked.
  PoolBlocker blocker;
  ASSERT_TRUE(blocker.Block());
  // One text serves all six messages: 34 and 36 pass over the interval, 37 does not read the text,
  // and 38 and 39 find none of their keys in it and use their defaults.
  for (int32_t id : {34, 35, 36, 37, 38, 39}) {
    EXPECT_TRUE(Send(id, R"({"start_time":1,"end_time":2,"interval":30})"));
  }
  EXPECT_EQ(signal().RequestCount(), 0u);
  EXPECT_EQ(LinesAfterInit(), 0u);
  // None of the requests is answered, so message 38 gets no further than its living-info request,
  // and eight is the number to wait for.
  blocker.Unblock();
  // 34, 35, 36, 37 send one request each, 38 its living info, 39 its three windows.
  EXPECT_TRUE(signal().WaitForRequests(8, kWait)) << signal().RequestCount();
}

}  // namespace
}  // namespace coretest
