// Reading an answer as it streams past: the layout for reading (the same as laying out
// its JSON tree, also for the arrays whose middle is left out), the pictures it holds,
// and how little of a large answer is kept.
#include <gtest/gtest.h>

#include <string>

#include "sim/answer_reader.h"

namespace {

struct LayoutCase {
  const char* text;
  const char* layout;
};

TEST(AnswerReader, LaysOutObjectsArraysAndScalars) {
  const LayoutCase cases[] = {
      {"{}", "{}"},
      {"[]", "[]"},
      {"7", "7"},
      {"\"x\\u00e9\"", "\"x\u00e9\""},
      {R"({"a":1,"b":"t"})", "{\n  \"a\": 1,\n  \"b\": \"t\"\n}"},
      // An object as a member is laid out; as an element of an array, when flat, compact.
      {R"({"o":{"x":1},"l":[{"x":1},{"y":[]}]})",
       "{\n  \"o\": {\n    \"x\": 1\n  },\n  \"l\": [\n    {\"x\":1},\n    {\n      \"y\": []\n    }\n  ]\n}"},
      {R"([1.5,true,null,{}])", "[\n  1.5,\n  true,\n  null,\n  {}\n]"},
      // Eight flat elements are shown whole; from nine on the middle is left out.
      {"[1,2,3,4,5,6,7,8]", "[\n  1,\n  2,\n  3,\n  4,\n  5,\n  6,\n  7,\n  8\n]"},
      {"[1,2,3,4,5,6,7,8,9]", "[\n  1,\n  2,\n  3,\n  4,\n  ... 3 more ...\n  8,\n  9\n]"},
      {"[1,2,3,4,5,6,7,8,9,10,11,12]", "[\n  1,\n  2,\n  3,\n  4,\n  ... 6 more ...\n  11,\n  12\n]"},
      // An element that is not flat keeps the whole array, before or after the first four.
      {"[[1],2,3,4,5,6,7,8,9]", "[\n  [\n    1\n  ],\n  2,\n  3,\n  4,\n  5,\n  6,\n  7,\n  8,\n  9\n]"},
      {"[1,2,3,4,5,6,[7],8,9]", "[\n  1,\n  2,\n  3,\n  4,\n  5,\n  6,\n  [\n    7\n  ],\n  8,\n  9\n]"},
      // Once the middle is being left out, a later one that is not flat follows the count.
      {"[1,2,3,4,5,6,7,8,9,[10],11]",
       "[\n  1,\n  2,\n  3,\n  4,\n  ... 3 more ...\n  8,\n  9,\n  [\n    10\n  ],\n  11\n]"},
      {R"({"d":{"e":[{"k":1},{"k":2},{"k":3},{"k":4},{"k":5},{"k":6},{"k":7},{"k":8},{"k":9}]}})",
       "{\n  \"d\": {\n    \"e\": [\n      {\"k\":1},\n      {\"k\":2},\n      {\"k\":3},\n      {\"k\":4},\n"
       "      ... 3 more ...\n      {\"k\":8},\n      {\"k\":9}\n    ]\n  }\n}"},
      // Texts as they are; bytes that are not UTF-8 cannot be JSON, so the text stays as it is.
      {"{\"t\":\"a\\\"b\\n\"}", "{\n  \"t\": \"a\\\"b\\n\"\n}"},
      {"not json", "not json"},
      {"{\"t\":\"\xFF\"}", "{\"t\":\"\xFF\"}"},
      {"", ""},
  };
  for (const LayoutCase& c : cases) {
    const sim::AnswerRead read = sim::ReadAnswer(c.text);
    EXPECT_EQ(read.layout, c.layout) << c.text;
  }
  EXPECT_FALSE(sim::ReadAnswer("{\"a\":").is_json);
  EXPECT_TRUE(sim::ReadAnswer("[]").is_json);
}

TEST(AnswerReader, FindsThePicturesAtTheTopAndUnderData) {
  const std::string text =
      R"({"data":{"barrage_thermodynamic_info":{"barrage_list":[{"count":3,"from":10,"to":40},{"count":9,"from":40,"to":70}],)"
      R"("has_max_barrage":true,"interval":30,"max_barrage_count":9,"max_barrage_index":1,"valid":true},)"
      R"("highlight_replay_info":{"highlight_list":[{"event_time":20,"title":"a","type":1,"vid":5},)"
      R"({"event_name":"s","event_time":30,"type":1001}],"valid":true},)"
      R"("living_info":{"is_living":true,"start_time":5,"valid":true},)"
      R"("playback_info":{"end_time":60,"replay_url":"u","start_time":5,"valid":false},"valid":true},"type":1})";
  const sim::AnswerRead read = sim::ReadAnswer(text);
  ASSERT_EQ(read.heat.size(), 1u);
  EXPECT_EQ(read.heat[0].interval, 30);
  EXPECT_TRUE(read.heat[0].has_peak);
  EXPECT_EQ(read.heat[0].peak_index, 1);
  EXPECT_EQ(read.heat[0].peak_count, 9);
  ASSERT_EQ(read.heat[0].buckets.size(), 2u);
  EXPECT_EQ(read.heat[0].buckets[1].from, 40);
  EXPECT_EQ(read.heat[0].buckets[1].to, 70);
  EXPECT_EQ(read.heat[0].buckets[1].count, 9);
  ASSERT_EQ(read.highlights.size(), 1u);
  EXPECT_EQ(read.highlights[0].count, 2u);
  EXPECT_EQ(read.highlights[0].service_times, std::vector<int64_t>{20});
  EXPECT_EQ(read.highlights[0].soaring_times, std::vector<int64_t>{30});
  ASSERT_EQ(read.highlights[0].head.size(), 2u);
  EXPECT_EQ(read.highlights[0].head[0].title, "a");
  EXPECT_EQ(read.highlights[0].head[0].vid, 5);
  EXPECT_EQ(read.highlights[0].head[1].event_name, "s");
  ASSERT_EQ(read.living.size(), 1u);
  EXPECT_TRUE(read.living[0].is_living);
  EXPECT_EQ(read.living[0].start_time, 5);
  EXPECT_TRUE(read.playback.empty());  // not valid

  // Only "valid": true counts; a reply of 34 at the top of its document is a part too.
  EXPECT_TRUE(sim::ReadAnswer(R"({"barrage_list":[],"valid":false})").heat.empty());
  EXPECT_TRUE(sim::ReadAnswer(R"({"barrage_list":[],"valid":1})").heat.empty());
  const sim::AnswerRead playback = sim::ReadAnswer(
      R"({"end_time":60,"height":720,"replay_url":"r.m3u8","start_time":5,"valid":true,"width":1280})");
  ASSERT_EQ(playback.playback.size(), 1u);
  EXPECT_EQ(playback.playback[0].replay_url, "r.m3u8");
  EXPECT_EQ(playback.playback[0].width, 1280);
  // The same keys elsewhere are no parts.
  EXPECT_TRUE(sim::ReadAnswer(R"({"x":{"barrage_list":[],"valid":true}})").heat.empty());
  EXPECT_TRUE(sim::ReadAnswer(R"([{"barrage_list":[],"valid":true}])").heat.empty());
}

// 50,000 highlights: every time is kept (8 bytes each), the details of the first and
// last few only, and the layout shows six of them.
TEST(AnswerReader, ALongListKeepsItsTimesAndTheDetailsOfItsEnds) {
  std::string text = "{\"highlight_list\":[";
  constexpr int kItems = 50000;
  for (int i = 0; i < kItems; ++i) {
    text += std::string(i > 0 ? "," : "") + "{\"event_name\":\"n" + std::to_string(i) + "\",\"event_time\":" +
            std::to_string(1000 + i) + ",\"title\":\"" + std::string(60, 't') + "\",\"type\":" +
            (i % 2 == 0 ? "1" : "1001") + "}";
  }
  text += "],\"valid\":true}";
  sim::AnswerReadOptions options;
  options.highlight_head = 3;
  options.highlight_tail = 2;
  const sim::AnswerRead read = sim::ReadAnswer(text, options);
  ASSERT_EQ(read.highlights.size(), 1u);
  const sim::HighlightPart& part = read.highlights[0];
  EXPECT_EQ(part.count, static_cast<size_t>(kItems));
  EXPECT_EQ(part.service_times.size() + part.soaring_times.size(), static_cast<size_t>(kItems));
  EXPECT_EQ(part.soaring_times.back(), 1000 + kItems - 1);
  ASSERT_EQ(part.head.size(), 3u);
  ASSERT_EQ(part.tail.size(), 2u);
  EXPECT_FALSE(part.Whole());
  EXPECT_EQ(part.head[2].event_name, "n2");
  EXPECT_EQ(part.tail[0].event_name, "n" + std::to_string(kItems - 2));
  EXPECT_EQ(part.tail[1].event_name, "n" + std::to_string(kItems - 1));
  EXPECT_NE(read.layout.find("... " + std::to_string(kItems - 6) + " more ..."), std::string::npos);
  EXPECT_LT(read.layout.size(), 2000u);

  options.layout = false;
  EXPECT_EQ(sim::ReadAnswer(text, options).layout, "");
}

}  // namespace
