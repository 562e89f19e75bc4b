// The field lists of the records (json/record_fields.h): the order they must follow is
// the JSON library's own, every way a list can be wrong is refused, and the library's
// object takes no order from the list.
#include <cstdint>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/json_text.h"
#include "json/record_fields.h"

namespace {

using nlohmann::json;
using namespace LocalJsonStruct;

TEST(RecordFields, KeyBeforeIsTheOrderOfTheLibrarysObjects) {
  struct Case {
    std::string a;
    std::string b;
  };
  const Case cases[] = {
      {"a", "b"},
      {"a", "ab"},   // a key before the longer keys it begins
      {"ab", "b"},
      {"B", "a"},    // upper case before lower case
      {"_", "a"},
      {"Z", "_"},
      {"9", "A"},
      {"z", "\xC3\xA9"},  // bytes compared as unsigned: beyond ASCII comes last
      {"\x7F", "\x80"},
      {"req_end_time", "req_start_time"},
      {"to", "type"},
      {"is_living", "live_id"},
  };
  for (const Case& c : cases) {
    for (const auto& [first, second] : {std::make_pair(c.a, c.b), std::make_pair(c.b, c.a)}) {
      SCOPED_TRACE(testing::PrintToString(first) + " " + testing::PrintToString(second));
      json object = json::object();
      object[first] = 1;
      object[second] = 2;
      EXPECT_EQ(KeyBefore(first.c_str(), second.c_str()), object.begin().key() == first);
    }
  }
  EXPECT_FALSE(KeyBefore("valid", "valid"));
}

// Lists with one fault each.
struct Sound {
  int32_t a = 0;
  std::string b;
  static constexpr auto kFields = std::make_tuple(Field{"a", &Sound::a}, Field{"b", &Sound::b});
};
struct Backwards {
  int32_t b = 2;
  int32_t a = 1;
  static constexpr auto kFields = std::make_tuple(Field{"b", &Backwards::b}, Field{"a", &Backwards::a});
};
struct SameKeyTwice {
  int32_t a = 0;
  int32_t b = 0;
  static constexpr auto kFields = std::make_tuple(Field{"a", &SameKeyTwice::a}, Field{"a", &SameKeyTwice::b});
};
struct SameMemberTwice {
  int32_t a = 0;
  int32_t b = 0;
  static constexpr auto kFields = std::make_tuple(Field{"a", &SameMemberTwice::a}, Field{"b", &SameMemberTwice::a});
};
struct MemberLeftOut {
  int32_t a = 0;
  std::string b;
  static constexpr auto kFields = std::make_tuple(Field{"a", &MemberLeftOut::a});
};
struct QuoteInKey {
  int32_t a = 0;
  static constexpr auto kFields = std::make_tuple(Field{"a\"", &QuoteInKey::a});
};
struct KeyBeyondAscii {
  int32_t a = 0;
  static constexpr auto kFields = std::make_tuple(Field{"\xC3\xA9", &KeyBeyondAscii::a});
};
struct EmptyKey {
  int32_t a = 0;
  static constexpr auto kFields = std::make_tuple(Field{"", &EmptyKey::a});
};
struct Other {
  int32_t a = 0;
};
struct AnotherRecordsMember {
  int32_t a = 0;
  static constexpr auto kFields = std::make_tuple(Field{"a", &Other::a});
};

TEST(RecordFields, EveryWayAListCanBeWrongIsRefused) {
  struct Case {
    const char* name;
    bool found;    // what the check says
    bool correct;  // what it should say
  };
  const Case cases[] = {
      {"a sound list, in order", KeysInByteOrder<Sound>(), true},
      {"a sound list, its keys", KeysWrittenAsTheyAre<Sound>(), true},
      {"a sound list, each member once", EachMemberOnce<Sound>(), true},
      {"a sound list, every member", EveryMemberListed<Sound>(), true},
      {"a sound list, its own members", FieldsOwnedByValue<Sound>(), true},
      {"keys out of order", KeysInByteOrder<Backwards>(), false},
      {"the same key twice", KeysInByteOrder<SameKeyTwice>(), false},
      {"the same member under two keys", EachMemberOnce<SameMemberTwice>(), false},
      {"a member left out", EveryMemberListed<MemberLeftOut>(), false},
      {"a quotation mark in a key", KeysWrittenAsTheyAre<QuoteInKey>(), false},
      {"a key beyond ASCII", KeysWrittenAsTheyAre<KeyBeyondAscii>(), false},
      {"an empty key", KeysWrittenAsTheyAre<EmptyKey>(), false},
      {"a member of another record", FieldsOwnedByValue<AnotherRecordsMember>(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.found, c.correct) << c.name;
  }
}

// The reference object is the library's: were a list out of order, its text would still
// be in byte order, and the writer's, which follows the list, would differ from it.
TEST(RecordFields, TheLibrarysObjectTakesNoOrderFromTheList) {
  json backwards;
  to_json(backwards, Backwards{});
  EXPECT_EQ(DumpCompact(backwards), R"({"a":1,"b":2})");
  Sound sound;
  sound.a = -3;
  sound.b = "x\"";
  json sound_object = json::array({1, 2});  // replaced whole
  to_json(sound_object, sound);
  EXPECT_EQ(DumpCompact(sound_object), R"({"a":-3,"b":"x\""})");
}

}  // namespace
