// What the HTML report makes of hostile or broken text: markup shows as text, and bytes
// that are not UTF-8 become U+FFFD instead of reaching the page.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
