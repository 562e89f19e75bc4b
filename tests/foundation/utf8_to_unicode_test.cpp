// The utility library's UTF-8 conversion, one case at a time.
#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/zelkutil.h"
#include "utf8_to_unicode_cases.h"

namespace {

// Checks Utf8ToUnicode against the shared table, then against null pointers, zero capacity and
// long text. Buffers are filled with a guard value beforehand, so a write past the terminator or
// the capacity shows up as a changed unit.
constexpr wchar_t kGuard = static_cast<wchar_t>(0x5A5A);
constexpr size_t kGuardUnits = 8;

// The code points as this platform's wide units.
std::wstring ToUnits(const std::u32string& code_points) {
  std::wstring out;
  for (char32_t c : code_points) {
    // With 16-bit units U+1F600 becomes a surrogate pair: the offset 0xF600 splits into 0x3D and
    // 0x200, giving D83D DE00.
    if (sizeof(wchar_t) == 2 && c >= 0x10000) {
      out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

TEST(Utf8ToUnicode, ConvertsCutsAndRepairsWithinCapacity) {
  for (const auto& c : foundation_test::Utf8Cases()) {
    SCOPED_TRACE(c.name);
    std::u32string expected_points = c.expected;
    bool expected_result = c.complete;
    if (sizeof(wchar_t) == 2 && c.utf16) {
      expected_points = c.utf16->first;
      expected_result = c.utf16->second;
    }
    const std::wstring expected = ToUnits(expected_points);
    // Stops a table entry that leaves no room for its terminator before the checks below rely on
    // it.
    ASSERT_LT(expected.size(), c.capacity);

    // Everything but the converted units and their terminator must stay untouched,
    // including the guard units past the capacity.
    std::vector<wchar_t> buffer(c.capacity + kGuardUnits, kGuard);
    const bool result = zelkutil::Utf8ToUnicode(buffer.data(), c.capacity, c.text.c_str());

    EXPECT_EQ(result, expected_result);
    EXPECT_EQ(std::wstring(buffer.data(), expected.size()), expected);
    EXPECT_EQ(buffer[expected.size()], L'\0');
    for (size_t i = expected.size() + 1; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], kGuard) << "unit " << i << " written";
    }
  }
}

// Zero capacity fails even for empty text, since the terminator has no room either.
TEST(Utf8ToUnicode, NothingToWriteInto) {
  wchar_t unit = kGuard;
  EXPECT_FALSE(zelkutil::Utf8ToUnicode(&unit, 0, "abc"));
  EXPECT_EQ(unit, kGuard);
  EXPECT_FALSE(zelkutil::Utf8ToUnicode(&unit, 0, ""));
  EXPECT_EQ(unit, kGuard);
  EXPECT_FALSE(zelkutil::Utf8ToUnicode(nullptr, 16, "abc"));
}

// Unlike "", null text reports failure, yet the buffer still gets a terminator.
TEST(Utf8ToUnicode, NullTextGivesAnEmptyText) {
  wchar_t buffer[4] = {kGuard, kGuard, kGuard, kGuard};
  EXPECT_FALSE(zelkutil::Utf8ToUnicode(buffer, 4, nullptr));
  EXPECT_EQ(buffer[0], L'\0');
  EXPECT_EQ(buffer[1], kGuard);
}

// 4096 units hold 4095 characters and the terminator, so index 4096 is the first guard.
TEST(Utf8ToUnicode, LongTextFillsTheWholeCapacity) {
  const std::string text(10000, 'x');
  std::vector<wchar_t> buffer(4096 + kGuardUnits, kGuard);
  EXPECT_FALSE(zelkutil::Utf8ToUnicode(buffer.data(), 4096, text.c_str()));
  EXPECT_EQ(std::wcslen(buffer.data()), 4095u);
  EXPECT_EQ(buffer[4096], kGuard);
}

}  // namespace
