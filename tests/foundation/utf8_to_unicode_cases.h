// Conversion cases shared by the single-threaded table and the concurrent run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace foundation_test {

// Table of UTF-8 inputs with the outcome Utf8ToUnicode must give for each, covering boundary
// values, cuts by capacity and malformed bytes. Utf8Cases builds the table anew on each call, so a
// caller holds its own copy. Expected text is kept as code points, which lets one table serve
// 16-bit and 32-bit wchar_t; a test comparing units has to convert them first.
struct Utf8Case {
  const char* name;
  std::string text;
  // Counts wide units including the terminator: "abc" fits in 4, while 3 leaves room for "ab"
  // only. Keep it at least 1, since the tests look for a terminator within it.
  uint32_t capacity;
  std::u32string expected;  // code points before the terminator
  // True only when the whole text was converted without a replacement; a cut or a single U+FFFD
  // makes it false, even if everything fitted.
  bool complete;            // what Utf8ToUnicode returns
  // Where wchar_t holds UTF-16 units and the outcome differs (a pair that does not fit).
  std::optional<std::pair<std::u32string, bool>> utf16;
};

inline std::vector<Utf8Case> Utf8Cases() {
  // A string, not a character, so that R + R concatenates. E0 80 AF gives three replacements
  // because 80 cannot follow E0, while the cut E4 B8 is a valid beginning and gives one.
  const std::u32string R = U"\uFFFD";
  return {
      {"empty", "", 1, U"", true, {}},
      {"ascii", "abc", 8, U"abc", true, {}},
      {"ascii exact fit", "abc", 4, U"abc", true, {}},
      {"ascii cut", "abc", 3, U"ab", false, {}},
      {"capacity one keeps only the terminator", "abc", 1, U"", false, {}},
      {"two-byte", "\xC3\xA9", 4, U"\u00E9", true, {}},
      {"two-byte lowest", "\xC2\x80", 4, U"\u0080", true, {}},
      {"three-byte", "\xE4\xB8\xBB\xE6\x92\xAD", 4, U"\u4E3B\u64AD", true, {}},
      {"three-byte lowest", "\xE0\xA0\x80", 4, U"\u0800", true, {}},
      {"three-byte highest", "\xEF\xBF\xBF", 4, U"\uFFFF", true, {}},
      {"four-byte", "\xF0\x9F\x98\x80", 4, U"\U0001F600", true, {}},
      {"four-byte lowest", "\xF0\x90\x80\x80", 4, U"\U00010000", true, {}},
      {"four-byte highest", "\xF4\x8F\xBF\xBF", 4, U"\U0010FFFF", true, {}},
      {"cut between three-byte characters", "\xE4\xB8\xBB\xE6\x92\xAD", 2, U"\u4E3B", false, {}},
      {"cut before a three-byte character", "a\xE4\xB8\xBB", 2, U"a", false, {}},
      {"pair needs two units", "a\xF0\x9F\x98\x80", 3, U"a\U0001F600", true,
       std::make_pair(std::u32string(U"a"), false)},
      {"stray continuation byte", "a\x80z", 8, U"a" + R + U"z", false, {}},
      {"invalid lead byte", "\xFF", 4, R, false, {}},
      {"F5 is never a lead", "\xF5\x80", 4, R + R, false, {}},
      {"five-byte form", "\xF8\x88\x80\x80\x80", 8, R + R + R + R + R, false, {}},
      {"overlong two-byte", "\xC0\xAF", 4, R + R, false, {}},
      {"overlong two-byte C1", "\xC1\xBF", 4, R + R, false, {}},
      {"overlong three-byte", "\xE0\x80\xAF", 4, R + R + R, false, {}},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", 8, R + R + R + R, false, {}},
      {"surrogate", "\xED\xA0\x80", 4, R + R + R, false, {}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 8, R + R + R + R, false, {}},
      {"two-byte cut by the end", "\xC3", 4, R, false, {}},
      {"three-byte cut by the end", "x\xE4\xB8", 4, U"x" + R, false, {}},
      {"four-byte cut by the end", "\xF0\x9F\x98", 4, R, false, {}},
      {"unfinished sequence then ascii", "\xE4\xB8(", 4, R + U"(", false, {}},
      // The maximal subpart E0 A0 is one replacement; the A that broke it off is kept.
      {"maximal subpart then the byte that ended it", "\xE0\xA0\x41", 4, R + U"A", false, {}},
      {"unfinished sequence then a lead", "\xE4\xC3\xA9", 4, R + U"\u00E9", false, {}},
      {"replacements are cut like characters", "\xFF\xFF\xFF", 3, R + R, false, {}},
  };
}

}  // namespace foundation_test
