// What the HTML report makes of hostile or broken text: markup shows as text, and bytes
// that are not UTF-8 become U+FFFD instead of reaching the page. What a reader sees
// first: counts with their nouns in the right number, the plug-in by its file name. And
// what a long run costs it: a bounded sample, said on the page.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim/html_report.h"

namespace {

TEST(HtmlReport, EscapesMarkupAndReplacesBrokenUtf8) {
  EXPECT_EQ(sim::HtmlEscape("<script>alert(1)</script>"), "&lt;script&gt;alert(1)&lt;/script&gt;");
  EXPECT_EQ(sim::HtmlEscape("\"><svg onload='x'>&"), "&quot;&gt;&lt;svg onload=&#39;x&#39;&gt;&amp;");
  EXPECT_EQ(sim::HtmlEscape("弹幕飙升"), "弹幕飙升");
  EXPECT_EQ(sim::HtmlEscape(std::string("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(sim::HtmlEscape(std::string("\xE5\xBC")), "\xEF\xBF\xBD\xEF\xBF\xBD");  // cut short
  EXPECT_EQ(sim::HtmlEscape(std::string("\xC0\xAF")), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong '/'
  EXPECT_EQ(sim::HtmlEscape(std::string("\xED\xA0\x80")), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(sim::HtmlEscape(std::string("a\0b", 3)), "a\xEF\xBF\xBD" "b");
}

// A run of one message answered with one highlight: every count of the page that is 1
// takes the singular, a count of 0 the plural; the plug-in shows as its file name, with
// the folder of the machine that ran it only in the hover text.
TEST(HtmlReport, CountsAgreeWithTheirNounsAndThePlugInShowsByName) {
  const std::string plugin = "/home/builder/work/build-demo/app/pluginreplay/libpluginreplay.so";
  const std::vector<sim::Event> events = {
      {{"event", "start"}, {"plugin", plugin}, {"scenario", "one"}, {"now", 1797955548}},
      {{"event", "message"}, {"index", 1}, {"message", 36}, {"text", "{}"}, {"callback", true}},
      {{"event", "reply"},
       {"index", 1},
       {"message", 36},
       {"text", R"({"highlight_list":[{"event_time":1797955000,"type":1,"event_name":"ace","title":"Ace"}],"valid":true})"}},
      {{"event", "end"},
       {"messages", 1},
       {"requests", 0},
       {"answered", 0},
       {"outstanding", 0},
       {"replies", 1},
       {"notifications", 0},
       {"exceptions", 0},
       {"timed_out", false}}};
  const std::string page = sim::RenderHtmlReport(events);

  for (const char* shown : {">1 moment<", "<b>1</b> message<", "<b>0</b> of 0 back-end requests answered",
                            "<b>1</b> reply<", "<b>0</b> notifications<", "<b>0</b> exceptions<",
                            "<b>0</b> error lines<", "(0 lines, 0 errors)"}) {
    EXPECT_NE(page.find(shown), std::string::npos) << shown;
  }
  EXPECT_EQ(page.find("1 moments"), std::string::npos);

  EXPECT_NE(page.find("plug-in: <span class=\"plugin\" title=\"" + plugin + "\">libpluginreplay.so</span>"),
            std::string::npos);
  const size_t first = page.find("/home/builder");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(page.find("/home/builder", first + 1), std::string::npos) << "the path shows beyond its hover text";
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// 5,000 messages answered and 60,000 log lines: the page keeps its first messages and the
// ends of the log, says so, and counts everything.
TEST(HtmlReport, ALongRunKeepsABoundedSampleAndSaysSo) {
  std::ostringstream page;
  sim::HtmlReporter reporter(page);
  reporter.Emit({{"event", "start"}, {"plugin", "p.so"}, {"scenario", "long"}, {"now", 1797955548}});
  size_t most = 0;
  for (int64_t i = 1; i <= 5000; ++i) {
    reporter.Emit({{"event", "message"}, {"index", i}, {"message", 37}, {"text", ""}, {"callback", true}});
    reporter.Emit({{"event", "request"}, {"request", i}, {"servant", "liveui"}, {"function", "getLivingInfo"},
                   {"flags", 3}, {"fields", {{"presenterUid", 1000}}}});
    for (int k = 0; k < 12; ++k) {
      reporter.Emit({{"event", "log"}, {"level", k == 0 ? 40000 : 20000}, {"function", "ReplayLogic::ProcessLivingInfoRsp"},
                     {"text", "line " + std::to_string(i) + "." + std::to_string(k)}, {"file", "f"}, {"line", 1}});
    }
    reporter.Emit({{"event", "answer"}, {"request", i}, {"function", "getLivingInfo"}, {"answer", "reply"},
                   {"latency_ms", 0}, {"bytes", 40}});
    reporter.EmitWithText({{"event", "reply"}, {"index", i}, {"message", 37}, {"text", nullptr}},
                          R"({"is_living":true,"live_id":7,"presenter_uid":1000,"start_time":1797944748,"stream_url":"u","valid":true})");
    most = std::max(most, reporter.KeptBytes());
  }
  // The first thousand messages and their requests, 2,000 lines of the log.
  EXPECT_LT(most, 4u << 20) << most;
  reporter.Emit({{"event", "end"}, {"messages", 5000}, {"requests", 5000}, {"answered", 5000}, {"outstanding", 0},
                 {"replies", 5000}, {"notifications", 0}, {"exceptions", 0}, {"timed_out", false}});
  reporter.Finish();
  const std::string html = page.str();
  EXPECT_NE(html.find("<b>5000</b> messages"), std::string::npos);
  EXPECT_NE(html.find("<b>5000</b> of 5000 back-end requests answered"), std::string::npos);
  EXPECT_NE(html.find("<b>5000</b> error lines"), std::string::npos);
  EXPECT_NE(html.find("This page keeps the first 1000 of 5000 messages"), std::string::npos);
  EXPECT_NE(html.find("Plug-in log (60000 lines, 5000 errors)"), std::string::npos);
  EXPECT_NE(html.find("The report keeps the first 1500 and the last 500 lines of the log."), std::string::npos);
  EXPECT_NE(html.find("58000 lines left out here"), std::string::npos);
  EXPECT_NE(html.find("line 1.0<"), std::string::npos);
  EXPECT_NE(html.find("line 5000.11<"), std::string::npos);
  EXPECT_EQ(html.find("line 2500.0<"), std::string::npos);
  EXPECT_EQ(Count(html, "<details id=\"m"), 1000u);
  EXPECT_EQ(Count(html, "<g class=\"window"), 1000u);
  EXPECT_EQ(html.find("id=\"m1001\""), std::string::npos);
}

// A list too long for a marker each: one marker per occupied column, whose numbers add
// up to the list.
TEST(HtmlReport, ALongHighlightListIsDrawnByColumns) {
  std::string list;
  for (int i = 0; i < 5000; ++i) {
    list += std::string(i > 0 ? "," : "") + "{\"event_time\":" + std::to_string(1797950000 + i) + ",\"type\":" +
            (i % 3 == 0 ? "1001" : "1") + "}";
  }
  const std::vector<sim::Event> events = {
      {{"event", "start"}, {"plugin", "p.so"}, {"scenario", "many"}, {"now", 1797955548}},
      {{"event", "message"}, {"index", 1}, {"message", 36}, {"text", "{}"}, {"callback", true}},
      {{"event", "reply"}, {"index", 1}, {"message", 36}, {"text", "{\"highlight_list\":[" + list + "],\"valid\":true}"}}};
  const std::string html = sim::RenderHtmlReport(events);
  EXPECT_NE(html.find("data-count=\"5000\""), std::string::npos);
  size_t drawn = 0;
  size_t markers = 0;
  for (size_t at = html.find("class=\"hl "); at != std::string::npos; at = html.find("class=\"hl ", at + 1)) {
    const size_t n = html.find("data-n=\"", at);
    ASSERT_NE(n, std::string::npos);
    drawn += std::stoul(html.substr(n + 8));
    ++markers;
  }
  EXPECT_EQ(drawn, 5000u);
  EXPECT_LT(markers, 2000u);
  EXPECT_EQ(Count(html, "class=\"hl\""), 0u);  // no marker of one highlight
}

// The summary's bins as bars, one per bin, with the median and the 99th percentile.
TEST(HtmlReport, DrawsALatencyHistogramPerAnsweredKind) {
  const std::vector<sim::Event> events = {
      {{"event", "start"}, {"plugin", "p.so"}, {"scenario", "load"}, {"now", 1797955548}},
      {{"event", "summary"}, {"elapsed_ms", 1000.0}, {"messages", 3}, {"answers", 2}, {"answers_per_s", 2.0},
       {"without_answer", 1}, {"backend_requests", 3},
       {"kinds",
        {{{"message", 37}, {"name", "living info"}, {"sent", 2}, {"answered", 2}, {"without_answer", 0},
          {"latency_ms", {{"p50", 1.007}, {"p90", 8.063}, {"p99", 8.063}, {"max", 8.0}}},
          {"histogram", {{0.896, 1.024, 1}, {7.168, 8.192, 1}}}},
         {{"message", 34}, {"name", "real-time playback"}, {"sent", 1}, {"answered", 0}, {"without_answer", 1}},
         {{"message", 15047}, {"name", "barrage soaring"}, {"sent", 1}}}},
       {"plugin_cpu_ms", 1.5}, {"plugin_cpu_us_per_request", 500.0}, {"process_cpu_ms", 9.0},
       {"peak_memory_bytes", 13100000}}};
  const std::string html = sim::RenderHtmlReport(events);
  EXPECT_EQ(Count(html, "<svg class=\"histogram\""), 1u);
  EXPECT_NE(html.find("<svg class=\"histogram\" data-message=\"37\" data-bins=\"2\""), std::string::npos);
  EXPECT_EQ(Count(html, "<rect class=\"lat-bar\""), 2u);
  EXPECT_NE(html.find(">p50 1.007 ms<"), std::string::npos);
  EXPECT_NE(html.find(">p99 8.063 ms<"), std::string::npos);
  EXPECT_NE(html.find("<b>2</b> answers/s"), std::string::npos);
  EXPECT_NE(html.find("<b>1</b> request without an answer"), std::string::npos);
  EXPECT_NE(html.find("plug-in CPU <b>500</b> µs per request"), std::string::npos);
  EXPECT_NE(html.find("peak memory <b>13.1</b> MB"), std::string::npos);
  EXPECT_NE(html.find("<td>15047 barrage soaring<td class=\"n\">1<td class=\"n\" colspan=\"6\">no answer expected"),
            std::string::npos);
}

}  // namespace
