// The JSON text of every result record and of the two wrapper documents.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/documents.h"
#include "json/json_text.h"
#include "json/result_records.h"

namespace {

using nlohmann::json;
using namespace LocalJsonStruct;

// The conversion finds each record's to_json by argument-dependent lookup, so one helper serves
// every record type that has one. The parentheses in json(record) matter: with braces, nlohmann
// can read the record as a one-element list and build an array around it.
template <class Record>
std::string Text(const Record& record) {
  return DumpCompact(json(record));
}

// Keys stand in alphabetical order because nlohmann's json keeps object members in a sorted map,
// so the order of fields in the struct does not show. This text and the next three are also
// spliced into the expected texts of the enclosing records, so a changed default shows up in
// several cases at once.
const std::string kDefaultLiving =
    R"({"is_living":false,"live_id":0,"presenter_uid":0,"start_time":0,"stream_url":"","valid":false})";
const std::string kDefaultPlayback =
    R"({"end_time":0,"height":0,"replay_url":"","req_end_time":0,"req_start_time":0,"start_time":0,"valid":false,"width":0})";
const std::string kDefaultBarrage =
    R"({"barrage_list":[],"has_max_barrage":false,"interval":0,"max_barrage_count":0,"max_barrage_index":0,"req_end_time":0,"req_start_time":0,"valid":false})";
const std::string kDefaultHighlight =
    R"({"anchor_nick":"","anchor_uid":0,"highlight_list":[],"live_id":0,"req_end_time":0,"req_start_time":0,"valid":false})";

// Every field gets a value other than its default, and the three numbers differ, so a field left
// out or two numbers swapped changes the text.
LivingInfo SampleLiving() {
  LivingInfo v;
  v.valid = true;
  v.is_living = true;
  v.presenter_uid = 10001;
  v.live_id = 20002;
  v.start_time = 1700000000;
  v.stream_url = "rtmp://cdn/live/a";
  return v;
}

RealTimePlaybackInfo SamplePlayback() {
  RealTimePlaybackInfo v;
  v.valid = true;
  v.req_start_time = 1000;
  v.req_end_time = 2000;
  v.replay_url = "https://r/x.m3u8";
  v.start_time = 990;
  v.end_time = 2010;
  v.width = 1280;
  v.height = 720;
  return v;
}

// The summary fields agree with the list: the range 1000 to 1060 in steps of 30 gives two entries,
// and the larger count, 9, sits at index 1.
BarrageThermodynamicInfo SampleBarrage() {
  BarrageThermodynamicInfo v;
  v.valid = true;
  v.req_start_time = 1000;
  v.req_end_time = 1060;
  v.interval = 30;
  v.has_max_barrage = true;
  v.max_barrage_count = 9;
  v.max_barrage_index = 1;
  // The braces fill from, to and count in that order, while the text sorts them: {1000, 1030, 2}
  // comes out as "count":2,"from":1000,"to":1030.
  v.barrage_list = {{1000, 1030, 2}, {1030, 1060, 9}};
  return v;
}

// Only the time and the title vary between items. The other values are repeated literally in
// ItemText, so the two functions must change together.
HighlightListItem SampleItem(int64_t event_time, const std::string& title) {
  HighlightListItem v;
  v.type = 2;
  // Too large for 32 bits, so a conversion that narrowed the id would change the text.
  v.vid = 123456789012;
  v.vurl = "https://v/1.mp4";
  v.title = title;
  v.cover = "https://c/1.jpg";
  v.duration = "15";
  v.width = 640;
  v.height = 360;
  v.event_time = event_time;
  v.event_name = "kill";
  v.hero_name = "hero";
  v.mark_user_count = 7;
  return v;
}

HighlightReplayInfo SampleHighlight() {
  HighlightReplayInfo v;
  v.valid = true;
  v.req_start_time = 1000;
  v.req_end_time = 2000;
  v.anchor_uid = 42;
  v.anchor_nick = "nick";
  v.live_id = 77;
  // Deliberately not in time order: the text keeps the list's order.
  v.highlight_list = {SampleItem(1500, "b"), SampleItem(1200, "a")};
  return v;
}

// The title is pasted in without escaping, so this works only for titles JSON writes unchanged,
// such as "a" and "b". Titles with quotes, backslashes or control characters need their own
// expected text.
std::string ItemText(int64_t event_time, const std::string& title) {
  return R"({"cover":"https://c/1.jpg","duration":"15","event_name":"kill","event_time":)" +
         std::to_string(event_time) +
         R"(,"height":360,"hero_name":"hero","mark_user_count":7,"title":")" + title +
         R"(","type":2,"vid":123456789012,"vurl":"https://v/1.mp4","width":640})";
}

// The value is already converted to json, which lets records of different types and finished
// documents share one table and one loop.
struct TextCase {
  const char* name;
  json value;
  std::string expected;
};

// The larger expected texts are assembled from the smaller ones, so a wrong leaf record fails its
// own case as well as each case that contains it. The first failing name in the table is usually
// the place to start.
std::vector<TextCase> TextCases() {
  AllReplayInfo all;
  all.valid = true;
  all.living_info = SampleLiving();
  all.playback_info = SamplePlayback();
  all.barrage_thermodynamic_info = SampleBarrage();
  all.highlight_replay_info = SampleHighlight();

  // Only the playback part is filled. The other two parts keep their defaults and must still
  // appear in the text, not be left out.
  UpdateReplayInfo update;
  update.valid = true;
  update.playback_info = SamplePlayback();

  const std::string living =
      R"({"is_living":true,"live_id":20002,"presenter_uid":10001,"start_time":1700000000,"stream_url":"rtmp://cdn/live/a","valid":true})";
  const std::string playback =
      R"({"end_time":2010,"height":720,"replay_url":"https://r/x.m3u8","req_end_time":2000,"req_start_time":1000,"start_time":990,"valid":true,"width":1280})";
  const std::string barrage =
      R"({"barrage_list":[{"count":2,"from":1000,"to":1030},{"count":9,"from":1030,"to":1060}],"has_max_barrage":true,"interval":30,"max_barrage_count":9,"max_barrage_index":1,"req_end_time":1060,"req_start_time":1000,"valid":true})";
  const std::string highlight = R"({"anchor_nick":"nick","anchor_uid":42,"highlight_list":[)" +
                                ItemText(1500, "b") + "," + ItemText(1200, "a") +
                                R"(],"live_id":77,"req_end_time":2000,"req_start_time":1000,"valid":true})";
  // Serves twice: as the whole text of a default UpdateReplayInfo and as the "data" member of the
  // document built around one.
  const std::string update_default_text = R"({"barrage_thermodynamic_info":)" + kDefaultBarrage +
                                          R"(,"highlight_replay_info":)" + kDefaultHighlight +
                                          R"(,"playback_info":)" + kDefaultPlayback + R"(,"valid":false})";

  // The document cases also pin the argument order by using different numbers: 2, 1234, 5678 must
  // land in type, seek_time_stamp and req_end_time, and 100, 200 in req_start_time and
  // req_end_time.
  return {
      {"default LivingInfo", json(LivingInfo{}), kDefaultLiving},
      {"LivingInfo", json(SampleLiving()), living},
      {"default RealTimePlaybackInfo", json(RealTimePlaybackInfo{}), kDefaultPlayback},
      {"RealTimePlaybackInfo", json(SamplePlayback()), playback},
      {"BarrageListItem with negative from", json(BarrageListItem{-5, 10, 3}),
       R"({"count":3,"from":-5,"to":10})"},
      {"default BarrageThermodynamicInfo", json(BarrageThermodynamicInfo{}), kDefaultBarrage},
      {"BarrageThermodynamicInfo", json(SampleBarrage()), barrage},
      {"HighlightListItem", json(SampleItem(1500, "b")), ItemText(1500, "b")},
      {"default HighlightListItem", json(HighlightListItem{}),
       R"({"cover":"","duration":"","event_name":"","event_time":0,"height":0,"hero_name":"","mark_user_count":0,"title":"","type":0,"vid":0,"vurl":"","width":0})"},
      {"default HighlightReplayInfo", json(HighlightReplayInfo{}), kDefaultHighlight},
      {"HighlightReplayInfo keeps list order", json(SampleHighlight()), highlight},
      {"default UpdateReplayInfo", json(UpdateReplayInfo{}), update_default_text},
      {"default AllReplayInfo", json(AllReplayInfo{}),
       R"({"barrage_thermodynamic_info":)" + kDefaultBarrage + R"(,"highlight_replay_info":)" +
           kDefaultHighlight + R"(,"living_info":)" + kDefaultLiving + R"(,"playback_info":)" +
           kDefaultPlayback + R"(,"valid":false})"},
      {"AllReplayInfo", json(all),
       R"({"barrage_thermodynamic_info":)" + barrage + R"(,"highlight_replay_info":)" + highlight +
           R"(,"living_info":)" + living + R"(,"playback_info":)" + playback + R"(,"valid":true})"},
      {"all replay info document", AllReplayInfoDocument(all, "m-1", 2, 1234, 5678),
       R"({"data":{"barrage_thermodynamic_info":)" + barrage + R"(,"highlight_replay_info":)" +
           highlight + R"(,"living_info":)" + living + R"(,"playback_info":)" + playback +
           R"(,"valid":true},"material_id":"m-1","req_end_time":5678,"seek_time_stamp":1234,"type":2})"},
      {"update replay info document", UpdateReplayInfoDocument(UpdateReplayInfo{}, "m-2", 100, 200),
       R"({"data":)" + update_default_text + R"(,"material_id":"m-2","req_end_time":200,"req_start_time":100})"},
      {"update replay info document with data", UpdateReplayInfoDocument(update, "", 0, 0),
       R"({"data":{"barrage_thermodynamic_info":)" + kDefaultBarrage + R"(,"highlight_replay_info":)" +
           kDefaultHighlight + R"(,"playback_info":)" + playback +
           R"(,"valid":true},"material_id":"","req_end_time":0,"req_start_time":0})"},
  };
}

TEST(ResultRecordText, EveryRecordAndDocumentHasItsExactSortedText) {
  for (const TextCase& c : TextCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DumpCompact(c.value), c.expected);
  }
}

// Each limit would print differently if it passed through a type of the wrong sign or width: the
// largest uint64_t, for example, would come out as -1 from a signed 64-bit field.
TEST(ResultRecordText, ExtremeNumbersKeepTheirSign) {
  LivingInfo living;
  living.presenter_uid = std::numeric_limits<uint64_t>::max();
  // One below the maximum, so that the two ids cannot be swapped unnoticed.
  living.live_id = std::numeric_limits<uint64_t>::max() - 1;
  EXPECT_EQ(Text(living),
            R"({"is_living":false,"live_id":18446744073709551614,"presenter_uid":18446744073709551615,"start_time":0,"stream_url":"","valid":false})");

  BarrageThermodynamicInfo barrage;
  barrage.interval = std::numeric_limits<uint32_t>::max();
  // The entry mixes the lowest int64_t, -1 and the highest int64_t, so from and to must stay
  // signed and count must hold the full 64 bits.
  barrage.barrage_list = {{std::numeric_limits<int64_t>::min(), -1, std::numeric_limits<int64_t>::max()}};
  const std::string text = Text(barrage);
  EXPECT_NE(text.find(R"({"count":9223372036854775807,"from":-9223372036854775808,"to":-1})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("interval":4294967295)"), std::string::npos) << text;

  RealTimePlaybackInfo playback;
  playback.width = -1;
  playback.height = std::numeric_limits<int32_t>::min();
  EXPECT_EQ(Text(playback),
            R"({"end_time":0,"height":-2147483648,"replay_url":"","req_end_time":0,"req_start_time":0,"start_time":0,"valid":false,"width":-1})");
}

// Only quotes, backslashes and control characters are escaped. Non-ASCII text stays as UTF-8
// bytes, and a slash stays a plain slash.
TEST(ResultRecordText, StringsAreEscapedByJsonRulesOnly) {
  struct Case {
    std::string title;
    std::string expected;  // the title's value in the text, quotes included
  };
  // The title with a zero byte is built with an explicit length of 5, since a plain literal would
  // end at the zero and leave "nul".
  const Case cases[] = {
      {"\xE4\xB8\xBB\xE6\x92\xAD", "\"\xE4\xB8\xBB\xE6\x92\xAD\""},  // non-ASCII stays UTF-8
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nbreak\ttab", R"("line\nbreak\ttab")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"a/b", R"("a/b")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    HighlightListItem item;
    item.title = c.title;
    const std::string text = Text(item);
    // The trailing comma pins the end of the value, so extra characters after the closing quote
    // fail. It can be relied on because "type" sorts after "title" and always follows it.
    EXPECT_NE(text.find(R"("title":)" + c.expected + ","), std::string::npos) << text;
  }
}

TEST(ResultRecordText, DurationIsAlwaysAString) {
  HighlightListItem item;
  // The leading zeros would be lost if the duration were ever turned into a number.
  item.duration = "0042";
  const json value(item);
  EXPECT_TRUE(value.at("duration").is_string());
  EXPECT_NE(DumpCompact(value).find(R"("duration":"0042")"), std::string::npos);
}

// Whitespace inside string values is kept; none may appear anywhere else.
TEST(ResultRecordText, NoWhitespaceOutsideStrings) {
  AllReplayInfo all;
  all.living_info.stream_url = "a b\tc";
  all.highlight_replay_info.anchor_nick = " spaced nick ";
  all.highlight_replay_info.highlight_list = {SampleItem(1, "title with spaces"), SampleItem(2, "\"q\" x")};
  all.barrage_thermodynamic_info.barrage_list = {{1, 2, 3}, {4, 5, 6}};
  const std::string text = DumpCompact(AllReplayInfoDocument(all, "m 1", 1, 2, 3));

  // A small scanner walks the text and tracks whether it is inside a string, which is the only
  // place a blank may stand.
  bool in_string = false;
  size_t spaces_inside = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so the \" in the title "\"q\" x" does not end the string
        // early. An escaped tab is passed over the same way and is not counted as a blank.
        ++i;
      } else if (c == '"') {
        in_string = false;
      } else if (c == ' ' || c == '\t') {
        ++spaces_inside;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    ASSERT_TRUE(c != ' ' && c != '\t' && c != '\n' && c != '\r') << "at " << i << " in " << text;
  }
  // A string still open here would mean the scanner lost its place, and the checks above would
  // prove nothing.
  EXPECT_FALSE(in_string);
  // The strings' own blanks survive: 1 (url; its tab is escaped) + 3 + 2 + 1 + 1.
  EXPECT_EQ(spaces_inside, 8u);
}

// Building a json value does not check its strings; the error comes only when it is written out.
// That is why the bad values can be prepared in the table and only DumpCompact stands inside the
// try.
TEST(ResultRecordText, InvalidUtf8RaisesTypeError316) {
  struct Case {
    const char* name;
    json value;
    std::string message;
  };
  LivingInfo living;
  // The reported index counts from the start of the string value, not of the document: two good
  // bytes come first, so 0xFF is at index 2.
  living.stream_url = "ok\xFF";
  HighlightReplayInfo highlight;
  highlight.highlight_list = {SampleItem(1, "\xE4\xB8")};  // cut inside a character
  AllReplayInfo all;
  // 0xC0 can never begin a UTF-8 character, so the first byte is already rejected, at index 0,
  // even deep inside a document.
  all.highlight_replay_info.anchor_nick = "\xC0\xAF";
  const Case cases[] = {
      {"stream_url", json(living), "[json.exception.type_error.316] invalid UTF-8 byte at index 2: 0xFF"},
      {"truncated title", json(highlight), "[json.exception.type_error.316] incomplete UTF-8 string; last byte: 0xB8"},
      {"overlong nick", AllReplayInfoDocument(all, "m", 0, 0, 0),
       "[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xC0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)DumpCompact(c.value);
      // Without this, a dump that accepted or repaired the bad bytes would let the case pass
      // silently.
      ADD_FAILURE() << "no exception";
    } catch (const json::type_error& e) {
      EXPECT_EQ(e.id, 316);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(ResultRecordText, ConversionReplacesWhateverTheValueHeld) {
  // Starting from an array shows that to_json assigns a whole new object. Setting members by key
  // on the old value would throw, since an array cannot be indexed by a string.
  json value = json::array({1, 2, 3});
  to_json(value, BarrageListItem{1, 2, 3});
  EXPECT_EQ(DumpCompact(value), R"({"count":3,"from":1,"to":2})");
}

}  // namespace
