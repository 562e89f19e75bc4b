// What the HTML report makes of hostile or broken text: markup shows as text, and bytes
// that are not UTF-8 become U+FFFD instead of reaching the page. And what a reader sees
// first: counts with their nouns in the right number, the plug-in by its file name.
#include <gtest/gtest.h>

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

}  // namespace
