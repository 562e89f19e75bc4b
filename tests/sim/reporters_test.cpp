// The reporters: ndjson lines byte for byte what the JSON library writes, an answer's text
// escaped in pieces wherever they are cut; the text report written as the run goes, with
// what it holds bounded however long the run and however large an answer; and its pieces
// at the ends of their ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "sim/reporters.h"

namespace {

using sim::Event;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

std::string Dumped(const Event& e) { return e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n"; }

TEST(NdjsonReporter, AnAnswersTextIsEscapedInPiecesAsTheLibraryEscapesItWhole) {
  const std::string texts[] = {
      "",
      "plain",
      "{\"q\":\"a\\\"b\",\"n\":\"line\nbreak\\ttab\"}",
      std::string("nul\0inside", 10),
      "\x01\x1F\x7F",
      "\xE5\xBC\xB9\xE5\xB9\x95\xE9\xA3\x99\xE5\x8D\x87 \xF0\x9F\x98\x80",
      // Bytes that are not UTF-8: a lone continuation, a sequence cut short before ASCII
      // and at the end, an overlong form, a surrogate, bytes that never occur.
      "a\x80z",
      "x\xE5\xBCy",
      "tail\xE5\xBC",
      "\xC0\xAF/",
      "\xED\xA0\x80!",
      "\xFF\xFE",
      "\xE5\xBC\xB9\xE5\xB9\x95\xE9\xA3\x99\xE5\x8D\x87\xE5\xBC\xB9",
  };
  for (const std::string& text : texts) {
    Event e;
    e["event"] = "notify";
    e["id"] = 15045;
    e["text"] = text;
    e["index"] = 3;
    const std::string whole = Dumped(e);
    e["text"] = nullptr;
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{65536}}) {
      std::ostringstream out;
      std::ostringstream string;
      sim::WriteJsonString(string, text, piece);
      const std::string_view lent(text);
      sim::WriteEventLine(out, e, &lent);
      EXPECT_EQ(out.str(), whole) << "piece " << piece << ": " << nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
      EXPECT_EQ(string.str(), nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
  }
}

TEST(NdjsonReporter, WritesEachEventAsItComes) {
  std::ostringstream out;
  sim::NdjsonReporter reporter(out);
  Event message = {{"event", "message"}, {"index", 1}, {"message", 37}, {"text", ""}};
  reporter.Emit(message);
  EXPECT_EQ(out.str(), Dumped(message));
  Event reply = {{"event", "reply"}, {"index", 1}, {"message", 37}, {"text", nullptr}};
  reporter.EmitWithText(reply, "{\"valid\":true}");
  reply["text"] = "{\"valid\":true}";
  EXPECT_EQ(out.str(), Dumped(message) + Dumped(reply));
}

Event Message(int64_t index, int64_t id) {
  return {{"event", "message"}, {"index", index}, {"message", id}, {"text", "{}"}, {"handler", "registered"},
          {"callback", true}};
}
Event Reply(int64_t index, int64_t id) { return {{"event", "reply"}, {"index", index}, {"message", id}, {"text", nullptr}}; }

TEST(TextReporter, WritesAMessageOnceItIsCompleteAndTheRestAtTheEnd) {
  std::ostringstream out;
  sim::TextReporter reporter(out);
  reporter.Emit({{"event", "start"}, {"plugin", "p.so"}, {"scenario", "s"}, {"now", 1700000000}});
  reporter.Emit(Message(1, 37));
  EXPECT_EQ(out.str().find("#1"), std::string::npos);  // its answer is still to come
  reporter.EmitWithText(Reply(1, 37), R"({"is_living":false,"valid":true})");
  EXPECT_NE(out.str().find("  #1  37  living info  {}\n      reply:\n        {\n          \"is_living\": false,"),
            std::string::npos)
      << out.str();
  reporter.Emit(Message(2, 15047));
  reporter.Emit({{"event", "log"}, {"level", 20000}, {"function", "F"}, {"text", "line"}, {"file", "f"}, {"line", 1}});
  reporter.Emit(Message(3, 34));  // OnMessage of #2 has returned: nothing more can come for it
  EXPECT_NE(out.str().find("  #2  15047  barrage soaring  {}\n      no answer expected\n"), std::string::npos);
  EXPECT_EQ(out.str().find("Plug-in log"), std::string::npos);
  reporter.Emit({{"event", "no_answer"}, {"index", 3}, {"message", 34}});
  reporter.Emit({{"event", "end"}, {"messages", 3}, {"requests", 0}, {"answered", 0}, {"outstanding", 0}, {"replies", 1},
                 {"notifications", 0}, {"exceptions", 0}, {"timed_out", false}});
  reporter.Finish();
  const std::string text = out.str();
  EXPECT_NE(text.find("  #3  34  real-time playback  {}\n      no answer (the plug-in log below tells why)\n"),
            std::string::npos);
  EXPECT_NE(text.find("Back-end requests\n  none\n"), std::string::npos);
  EXPECT_NE(text.find("Plug-in log (1 lines)\n  info   F: line\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Done: 3 messages"), std::string::npos);
}

// A run of 20,000 messages whose answers never come and 100,000 log lines: the report
// holds at most its window of messages, and what comes for a message written while it
// waited is written where the list has got to.
TEST(TextReporter, HoldsABoundedWindowHoweverLongTheRun) {
  std::ostringstream out;
  sim::TextReporter reporter(out);
  size_t most = 0;
  for (int64_t i = 1; i <= 20000; ++i) {
    reporter.Emit(Message(i, 36));
    for (int k = 0; k < 5; ++k) {
      reporter.Emit({{"event", "log"}, {"level", 20000}, {"function", "ReplayLogic::DoRequestHighlightReplay"},
                     {"text", "send HighlightReplayReq [uid:1000] " + std::to_string(i)}, {"file", "f"}, {"line", 1}});
    }
    reporter.Emit({{"event", "request"}, {"request", i}, {"servant", "zelkVideoUI"}, {"function", "getHighlightReplay"},
                   {"flags", 3}, {"fields", {{"uid", 1000}}}});
    most = std::max(most, reporter.KeptBytes());
  }
  EXPECT_LT(most, 1u << 20) << most;
  reporter.EmitWithText(Reply(1, 36), R"({"valid":false})");
  reporter.Emit({{"event", "answer"}, {"request", 1}, {"function", "getHighlightReplay"}, {"answer", "reply"},
                 {"latency_ms", 2.5}, {"bytes", 9}});
  reporter.Finish();
  const std::string text = out.str();
  EXPECT_NE(text.find("  #1  36  highlight replay  {}\n      (waiting; what comes for it is listed below, as #1)\n"),
            std::string::npos);
  EXPECT_NE(text.find("  #1  36  highlight replay, later:\n      reply:\n"), std::string::npos);
  EXPECT_NE(text.find("  1  getHighlightReplay, later: answered: reply after 2.5 ms (9 bytes)\n"), std::string::npos);
  EXPECT_NE(text.find("  #20000  36  highlight replay  {}\n      no answer\n"), std::string::npos);
  EXPECT_NE(text.find("Plug-in log (100000 lines)\n"), std::string::npos);
  EXPECT_NE(text.find("send HighlightReplayReq [uid:1000] 20000\n"), std::string::npos);
}

// An answer of 12 MB: read where it lies, it costs the report its layout and the times
// of its highlights, not a tree of it.
TEST(TextReporter, ALargeAnswerCostsWhatIsShownOfIt) {
  std::string text = "{\"highlight_list\":[";
  for (int i = 0; i < 60000; ++i) {
    text += std::string(i > 0 ? "," : "") +
            "{\"cover\":\"\",\"duration\":\"\",\"event_name\":\"\xE5\xBC\xB9\xE5\xB9\x95\",\"event_time\":" +
            std::to_string(1699990000 + i % 9000) + ",\"height\":0,\"hero_name\":\"\",\"mark_user_count\":0,\"title\":\"" +
            std::string(40, 'x') + "\",\"type\":1001,\"vid\":0,\"vurl\":\"\",\"width\":0}";
  }
  text += "],\"valid\":true}";
  ASSERT_GT(text.size(), 10u << 20);
  std::ostringstream out;
  sim::TextReporter reporter(out);
  reporter.Emit({{"event", "start"}, {"plugin", "p.so"}, {"scenario", "s"}, {"now", 1700000000}});
  reporter.Emit(Message(1, 36));
  reporter.EmitWithText(Reply(1, 36), text);
  // The times of every highlight (8 bytes each, as a vector grows) and the few listed at the end.
  EXPECT_LT(reporter.KeptBytes(), 60000u * 16 + (64u << 10)) << reporter.KeptBytes();
  reporter.Finish();
  const std::string shown = out.str();
  EXPECT_LT(shown.size(), 64u << 10);
  EXPECT_NE(shown.find("... 59994 more ..."), std::string::npos);
  EXPECT_NE(shown.find("Highlights (message 36): 60000\n"), std::string::npos);
  EXPECT_NE(shown.find("  ... 59940 more ...\n"), std::string::npos);
}

TEST(TextReport, SparklineOfCountsAtTheEndsOfTheRange) {
  EXPECT_EQ(sim::Sparkline({kMax, 0}, 2), "\u2588\u2581");
  EXPECT_EQ(sim::Sparkline({kMax, kMax / 2, -5}, 3), "\u2588\u2584\u2581");
  EXPECT_EQ(sim::Sparkline({0, 0}, 2), "\u2581\u2581");
}

TEST(TextReport, MillisecondsAsIntegersOrToTheMicrosecond) {
  EXPECT_EQ(sim::Milliseconds(12), "12");
  EXPECT_EQ(sim::Milliseconds(0), "0");
  EXPECT_EQ(sim::Milliseconds(0.25), "0.25");
  EXPECT_EQ(sim::Milliseconds(1234.5), "1234.5");
  EXPECT_EQ(sim::Milliseconds(2.0154), "2.015");
}

}  // namespace
