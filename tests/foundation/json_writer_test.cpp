// The JSON writer against the JSON library's compact dump of the same record's object,
// byte for byte: the library, with its replacing error handler, is the reference.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/documents.h"
#include "json/json_text.h"
#include "json/json_writer.h"
#include "json/record_fields.h"
#include "json/result_records.h"
#include "record_maker.h"

namespace {

using nlohmann::json;
using namespace LocalJsonStruct;

struct LibraryText {
  std::string text;
  bool replaced = false;  // the strict dump raised type_error 316
};

template <class Value>
LibraryText Library(const Value& value) {
  const json tree(value);
  LibraryText result;
  result.text = tree.dump(-1, ' ', false, json::error_handler_t::replace);
  try {
    (void)tree.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::type_error& e) {
    EXPECT_EQ(e.id, 316);
    result.replaced = true;
  }
  return result;
}

template <class Value>
void ExpectLibraryText(const Value& value) {
  const LibraryText expected = Library(value);
  bool replaced = false;
  const std::string text = WriteCompact(value, replaced).str();
  ASSERT_EQ(text, expected.text);
  EXPECT_EQ(replaced, expected.replaced) << text;
}

// Calls use(value) with a `Value` at its defaults: a record, or a document of a default
// record.
template <class Value, class Use>
void WithDefault(Use&& use) {
  if constexpr (std::is_default_constructible<Value>::value) {
    Value value;
    use(value);
  } else {
    const std::remove_const_t<typename decltype(Value::data)::type> data{};
    Value value(data);
    use(value);
  }
}

template <class Field>
using MemberOf = typename std::decay_t<Field>::Type;

// Every string member of every record and document the writer writes, found through
// their field lists, each set to `text` in a value of its own, against the library.
void ExpectLibraryTextInEveryStringMember(const std::string& text) {
  size_t members = 0;
  size_t kind = 0;
  testsupport::ForEachWrittenValue([&](auto tag) {
    using Value = typename decltype(tag)::Type;
    SCOPED_TRACE(testing::Message() << "value " << kind++ << " of WrittenValues");
    ForEachField<Value>([&](const auto& field) {
      if constexpr (std::is_same<MemberOf<decltype(field)>, std::string>::value) {
        SCOPED_TRACE(field.key);
        WithDefault<Value>([&](Value& value) {
          value.*field.member = text;
          ExpectLibraryText(static_cast<const Value&>(value));
        });
        ++members;
      }
    });
  });
  // The walk found them: the records have eleven string members today.
  EXPECT_GE(members, 11u);
}

// Every integer member of `member` and of everything it holds set to `value` (converted
// to the member's type), lists at two items. The record a document refers to keeps its
// defaults: it is a value of the list itself.
template <class Member>
void SetEveryInteger(Member& member, uint64_t value) {
  if constexpr (std::is_integral<Member>::value && !std::is_same<Member, bool>::value) {
    member = static_cast<Member>(value);
  } else if constexpr (HasFields<Member>::value) {
    ForEachField<Member>([&](const auto& field) { SetEveryInteger(member.*field.member, value); });
  }
}

template <class Item>
void SetEveryInteger(std::vector<Item>& items, uint64_t value) {
  items.resize(2);
  for (Item& item : items) SetEveryInteger(item, value);
}

template <class Referred>
void SetEveryInteger(std::reference_wrapper<Referred>&, uint64_t) {}

TEST(JsonWriter, EveryEscapeAndEveryBrokenSequence) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string written;  // the string as it appears in the text, quotes included
    bool replaced;
  };
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  const Case cases[] = {
      {"empty", "", R"("")", false},
      {"short escapes", "\b\t\n\f\r\"\\", R"("\b\t\n\f\r\"\\")", false},
      {"other controls in lower-case hex", std::string("\x00\x01\x0b\x0e\x1a\x1f", 6),
       R"("\u0000\u0001\u000b\u000e\u001a\u001f")", false},
      {"DEL, solidus and blanks stay", "\x7F/ a", "\"\x7F/ a\"", false},
      {"well-formed of every length", "\xC2\x80\xDF\xBF\xE4\xB8\xAD\xEF\xBF\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
       "\"\xC2\x80\xDF\xBF\xE4\xB8\xAD\xEF\xBF\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"", false},
      {"the byte that breaks a sequence is read again", "\xE0\xA0\x41", "\"" + R + "A\"", true},
      {"a broken sequence before a quote", "\xE4\xB8\"", "\"" + R + "\\\"\"", true},
      {"a lead byte breaks a lead byte", "\xC3\xC3\xA9", "\"" + R + "\xC3\xA9\"", true},
      {"stray continuation bytes, one each", "\x80\xBF", "\"" + R + R + "\"", true},
      {"bytes that begin nothing", "\xC0\xC1\xF5\xFF", "\"" + R + R + R + R + "\"", true},
      {"overlong two bytes", "\xC0\xAF", "\"" + R + R + "\"", true},
      {"overlong three bytes", "\xE0\x80\xAF", "\"" + R + R + R + "\"", true},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", "\"" + R + R + R + R + "\"", true},
      {"a surrogate written as UTF-8", "\xED\xA0\x80", "\"" + R + R + R + "\"", true},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\"" + R + R + R + R + "\"", true},
      {"cut short at the end: one replacement", "a\xF0\x9F\x98", "\"a" + R + "\"", true},
      {"cut short after one byte", "\xE4", "\"" + R + "\"", true},
      {"cut short before ASCII", "\xF0\x9F\x98\x41", "\"" + R + "A\"", true},
      {"cut short before a control", "\xC2\n", "\"" + R + "\\n\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HighlightListItem item;
    item.title = c.bytes;
    bool replaced = false;
    const std::string text = WriteCompact(item, replaced).str();
    EXPECT_NE(text.find(",\"title\":" + c.written + ",\"type\":"), std::string::npos) << text;
    EXPECT_EQ(replaced, c.replaced);
    ExpectLibraryTextInEveryStringMember(c.bytes);
  }
}

TEST(JsonWriter, EverySingleByteAndEveryPairOfBytes) {
  for (int a = 0; a < 256; ++a) {
    SCOPED_TRACE(a);
    LivingInfo living;
    living.stream_url = std::string(1, static_cast<char>(a));
    ExpectLibraryText(living);
    for (int b = 0; b < 256; ++b) {
      living.stream_url = {static_cast<char>(a), static_cast<char>(b), 'z'};
      ExpectLibraryText(living);
    }
  }
}

// Plain text is looked at eight bytes at a time: every byte at every place of a run
// longer than two such words.
TEST(JsonWriter, EveryByteAtEveryPlaceOfALongRun) {
  for (int c = 0; c < 256; ++c) {
    for (size_t place = 0; place < 17; ++place) {
      SCOPED_TRACE(testing::Message() << "byte " << c << " at " << place);
      LivingInfo living;
      living.stream_url = std::string(17, 'a');
      living.stream_url[place] = static_cast<char>(c);
      ExpectLibraryText(living);
    }
  }
}

// Strings are copied and checked sixteen bytes a step (the last bytes of a longer string
// in the sixteen that end it), shorter ones eight, and multi-byte sequences one at a
// time: each kind of byte at the edges of those steps, in plain text and in text whose
// three-byte sequences cross them. The same string also stands before other strings of
// the same record, which are copied after it.
TEST(JsonWriter, EveryKindOfByteAtTheEdgesOfTheSteps) {
  const char* const fills[] = {"a", "\xE4\xB8\xAD", "a\xE4\xB8\xAD"};
  const std::string inserts[] = {"",
                                 "\"",
                                 "\\",
                                 "\x1F",
                                 "\x7F",
                                 "\x80",
                                 "\xC3\xA9",
                                 "\xE4\xB8\xAD",
                                 "\xED\xA0\x80",
                                 "\xE4\xB8",
                                 "\xF0\x9F\x98\x80"};
  for (const char* fill : fills) {
    for (size_t size : {1, 2, 7, 8, 9, 15, 16, 17, 18, 31, 32, 33, 47, 48, 49}) {
      // Whole fills, then plain bytes up to the size: well formed at every size.
      std::string text;
      while (text.size() + std::strlen(fill) <= size) text += fill;
      text.resize(size, 'a');
      for (const std::string& insert : inserts) {
        for (size_t place : {size_t{0}, size_t{13}, size_t{14}, size_t{15}, size_t{16}, size_t{17}, size - 4, size - 3,
                             size - 2, size - 1}) {
          if (place >= size) continue;
          SCOPED_TRACE(testing::Message() << "fill " << fill << ", size " << size << ", insert "
                                          << testing::PrintToString(insert) << " at " << place);
          std::string bytes = text;
          bytes.replace(place, std::min(insert.size(), size - place), insert);
          LivingInfo living;
          living.stream_url = bytes;
          ExpectLibraryText(living);
          HighlightListItem item;
          item.cover = bytes;
          item.title = "\xE4\xB8\xAD" + bytes;
          item.vurl = "https://example.com/a";
          ExpectLibraryText(item);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

TEST(JsonWriter, NumbersAtTheEdgesOfEveryMember) {
  std::vector<uint64_t> values = {0,
                                  std::numeric_limits<uint64_t>::max(),
                                  static_cast<uint64_t>(std::numeric_limits<int64_t>::min()),
                                  static_cast<uint64_t>(std::numeric_limits<int64_t>::max()),
                                  static_cast<uint64_t>(std::numeric_limits<int32_t>::min()),
                                  static_cast<uint64_t>(std::numeric_limits<int32_t>::max()),
                                  std::numeric_limits<uint32_t>::max()};
  for (uint64_t power = 1, k = 0; k < 20; ++k, power *= 10) {
    for (uint64_t value : {power - 1, power, power + 1}) {
      values.push_back(value);
      values.push_back(0 - value);
    }
  }
  // Both ends of every bit width, where the digit count's first guess changes.
  for (unsigned bits = 1; bits < 64; ++bits) {
    values.push_back((uint64_t{1} << bits) - 1);
    values.push_back(uint64_t{1} << bits);
  }
  for (uint64_t value : values) {
    SCOPED_TRACE(value);
    const auto i32 = static_cast<int32_t>(value);
    const auto u32 = static_cast<uint32_t>(value);
    const auto i64 = static_cast<int64_t>(value);

    LivingInfo living;
    living.presenter_uid = living.live_id = living.start_time = value;
    ExpectLibraryText(living);

    RealTimePlaybackInfo playback;
    playback.req_start_time = playback.req_end_time = playback.start_time = playback.end_time = value;
    playback.width = playback.height = i32;
    ExpectLibraryText(playback);

    BarrageThermodynamicInfo barrage;
    barrage.req_start_time = barrage.req_end_time = value;
    barrage.interval = barrage.max_barrage_count = barrage.max_barrage_index = u32;
    barrage.barrage_list = {{i64, i64, i64}, {i64, 0, -1}};
    ExpectLibraryText(barrage);

    HighlightListItem item;
    item.type = item.width = item.height = item.mark_user_count = i32;
    item.vid = item.event_time = i64;
    HighlightReplayInfo highlight;
    highlight.req_start_time = highlight.req_end_time = highlight.anchor_uid = highlight.live_id = value;
    highlight.highlight_list = {item, item};
    ExpectLibraryText(highlight);

    const AllReplayInfo all;
    ExpectLibraryText(AllReplayInfoDocument(all, "m", u32, value, value));
    const UpdateReplayInfo update;
    ExpectLibraryText(UpdateReplayInfoDocument(update, "m", value, value));

    // And every integer member of every value the writer writes, through the field lists.
    testsupport::ForEachWrittenValue([&](auto tag) {
      using Value = typename decltype(tag)::Type;
      WithDefault<Value>([&](Value& written) {
        SetEveryInteger(written, value);
        ExpectLibraryText(static_cast<const Value&>(written));
      });
    });
  }
}

// Random values of every kind the writer writes (the list that WriteCompact accepts), from
// a fixed seed, so a failure names its round.
TEST(JsonWriter, MatchesTheLibraryOverRandomRecords) {
  std::mt19937_64 generator(17);
  auto maker = testsupport::MakeRecordMaker([&generator] { return static_cast<uint8_t>(generator()); }, 300);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    size_t kind = 0;
    testsupport::ForEachWrittenValue([&](auto tag) {
      using Value = typename decltype(tag)::Type;
      SCOPED_TRACE(testing::Message() << "value " << kind++ << " of WrittenValues");
      maker.template With<Value>([](const Value& value) { ExpectLibraryText(value); });
    });
    if (HasFatalFailure()) return;
  }
}

TEST(JsonWriter, HugeListsMatchTheLibrary) {
  std::mt19937_64 generator(4711);
  auto maker = testsupport::MakeRecordMaker([&generator] { return static_cast<uint8_t>(generator()); }, 0);
  BarrageThermodynamicInfo barrage;
  barrage.barrage_list.resize(100000);
  for (BarrageListItem& item : barrage.barrage_list) maker.Fill(item);
  ExpectLibraryText(barrage);
  HighlightReplayInfo highlight;
  highlight.highlight_list.resize(20000);
  for (HighlightListItem& item : highlight.highlight_list) maker.Fill(item);
  ExpectLibraryText(highlight);
}

// The first run writes escapes and replacements in place, paid for out of a little room
// beyond the strings' byte counts, and a text that needs more is written again the
// careful way: each kind of addition (one byte, five, two, one and none for a U+FFFD) in
// counts on both sides of that room, in a short text and in a long one, spread over two
// strings of a record. AddressSanitizer sees a run that writes beyond its block.
TEST(JsonWriter, EscapesOnBothSidesOfTheFirstRunsRoom) {
  const std::string additions[] = {"\"", "\n", "\x01", "\x80", "\xE4\xB8", "\xF0\x9F\x98"};
  for (const std::string& addition : additions) {
    // Every count up to well beyond the room of the short text, whose edge it meets
    // exactly; counts in steps across the room of the long one.
    for (const auto& [plain, step] : {std::pair<size_t, size_t>{0, 1}, std::pair<size_t, size_t>{20000, 25}}) {
      for (size_t count = 0; count <= (plain == 0 ? 150 : 600); count += step) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(addition) << " " << count << " times after "
                                        << plain << " plain bytes");
        std::string bytes(plain, 'a');
        for (size_t i = 0; i < count; ++i) bytes += addition + "b";
        LivingInfo living;
        living.stream_url = bytes;
        ExpectLibraryText(living);
        HighlightListItem item;
        item.cover = bytes.substr(0, bytes.size() / 2);
        item.vurl = bytes.substr(bytes.size() / 2);
        ExpectLibraryText(item);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The flag only ever turns true, so one flag can gather several texts.
TEST(JsonWriter, ReplacedTurnsTrueAndNeverBack) {
  LivingInfo clean;
  clean.stream_url = "\xE4\xB8\xAD";
  LivingInfo broken;
  broken.stream_url = "\xE4\xB8";
  bool replaced = false;
  (void)WriteCompact(clean, replaced);
  EXPECT_FALSE(replaced);
  (void)WriteCompact(broken, replaced);
  EXPECT_TRUE(replaced);
  (void)WriteCompact(clean, replaced);
  EXPECT_TRUE(replaced);
}

}  // namespace
