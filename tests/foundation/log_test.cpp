// Log lines as the host's logger renders them.
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fakehost/fake_logger.h"
#include "host/plugin_host.h"
#include "host/zelkutil.h"
#include "log.h"
#include "port/port.h"
#include "utf8_to_unicode_cases.h"

namespace {

using fakehost::FakeLogger;
using fakehost::LogLine;

constexpr const wchar_t* kEveryConversion = L"uid:%llu interval:%lu code:%d living:%d nick:%s end";

// A class of ours that logs the way the plug-in does: its operation names itself.
struct Reporter {
  // Returns the source line of its log call.
  int ReportAll(Zelk::IZelkLogger* logger) {
    REPLAY_OPERATION(Reporter, ReportAll);
    const auto uid = replay::LogArgLlu(std::numeric_limits<uint64_t>::max());
    const auto interval = replay::LogArgLu(std::numeric_limits<uint32_t>::max());
    const auto code = replay::LogArgD(int32_t{-7});
    const auto living = replay::LogArgD(true);
    const replay::LogText<64> nick("\xE4\xB8\xBB\xE6\x92\xAD");
    // The call on one line: for a call written over several lines, which of them
    // __LINE__ names is the compiler's choice (GCC the first, Clang the last).
    const int line = __LINE__ + 1;
    REPLAY_LOG(logger, Zelk::LogLevelInfo, kEveryConversion, uid, interval, code, living, nick.arg());
    return line;
  }
  void ReportError(Zelk::IZelkLogger* logger) {
    REPLAY_OPERATION(Reporter, ReportError);
    REPLAY_LOG(logger, Zelk::LogLevelError, L" signal is null");
  }
  // A shared helper writes its lines at its caller's place.
  static void ReportFor(Zelk::IZelkLogger* logger, const replay::LogSite& site) {
    replay::LogLine(logger, site, Zelk::LogLevelInfo, L"for %d", replay::LogArgD(int32_t{3}));
  }
  void ReportStream(Zelk::IZelkLogger* logger, const std::string& nick, const std::string& address) {
    REPLAY_OPERATION(Reporter, ReportStream);
    REPLAY_LOG(logger, Zelk::LogLevelInfo, L"anchor [uid:%llu][nick:%s] living stream_url [%s] done",
               replay::LogArgLlu(uint64_t{1000}), replay::LogText<64>(nick).arg(),
               replay::LogText<4096>(address).arg());
  }
  int ReportThroughHelper(Zelk::IZelkLogger* logger) {
    REPLAY_OPERATION(Reporter, ReportThroughHelper);
    const int line = __LINE__ + 1;
    ReportFor(logger, REPLAY_HERE);
    return line;
  }
};

TEST(LogHelper, RendersEveryConversionWithFileLineAndQualifiedOperation) {
  FakeLogger logger;
  const int line = Reporter().ReportAll(&logger);

  const auto lines = logger.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text,
            "uid:18446744073709551615 interval:4294967295 code:-7 living:1 nick:\xE4\xB8\xBB\xE6\x92\xAD end");
  EXPECT_EQ(lines[0].level, 20000);
  // Compiled without a prefix map, its __FILE__ is the whole path; the line names it
  // from the source root (REPLAY_SOURCE_ROOT, as the build gives it).
  EXPECT_EQ(lines[0].file, "tests/foundation/log_test.cpp");
  EXPECT_EQ(lines[0].line, line);
  EXPECT_EQ(lines[0].function, "Reporter::ReportAll");
}

TEST(LogHelper, LineWithoutArgumentsAndErrorLevel) {
  FakeLogger logger;
  Reporter().ReportError(&logger);
  ASSERT_EQ(logger.Lines().size(), 1u);
  EXPECT_EQ(logger.Lines()[0].text, " signal is null");
  EXPECT_EQ(logger.Lines()[0].level, 40000);
  EXPECT_EQ(logger.Lines()[0].function, "Reporter::ReportError");
}

TEST(LogHelper, HelperLinesCarryTheCallersPlace) {
  FakeLogger logger;
  const int line = Reporter().ReportThroughHelper(&logger);
  ASSERT_EQ(logger.Lines().size(), 1u);
  EXPECT_EQ(logger.Lines()[0].text, "for 3");
  EXPECT_EQ(logger.Lines()[0].file, "tests/foundation/log_test.cpp");
  EXPECT_EQ(logger.Lines()[0].line, line);
  EXPECT_EQ(logger.Lines()[0].function, "Reporter::ReportThroughHelper");
}

// The cut from the source root, as each compiler may spell the paths (the Microsoft
// compiler's __FILE__ has backslashes where CMake's root has slashes).
TEST(LogHelper, SourceFilesAreNamedFromTheSourceRoot) {
  struct Case {
    const char* file;
    const char* root;
    size_t cut;
  };
  const Case cases[] = {
      {"/src/app/pluginreplay/living_info.cpp", "/src/", 5},
      {"C:\\src\\app\\living_info.cpp", "C:/src/", 7},
      {"app/pluginreplay/living_info.cpp", "/src/", 0},  // mapped already (-ffile-prefix-map)
      {"/srcx/app/a.cpp", "/src/", 0},                   // a sibling folder is not the root
      {"/sr", "/src/", 0},                               // shorter than the root
      {"/src/a.cpp", "", 0},                             // no root given
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replay::log_detail::SourceRootLength(c.file, c.root), c.cut) << c.file;
  }
  constexpr const char* kWindows = "C:\\src\\app\\pluginreplay\\living_info.cpp";
  constexpr auto name = replay::log_detail::RelativeSourceFile<sizeof("app/pluginreplay/living_info.cpp")>(kWindows, 7);
  EXPECT_STREQ(name.text, "app/pluginreplay/living_info.cpp");
  static_assert(replay::log_detail::SourceRootLength("/r/x.cpp", "/r/") == 3, "cut at compile time");
}

// Reaching Log through a null logger would crash here.
TEST(LogHelper, NullLoggerSkipsTheLine) {
  Reporter().ReportAll(nullptr);
  Reporter().ReportError(nullptr);
  SUCCEED();
}

template <uint32_t Capacity>
std::string Logged(const std::string& text) {
  FakeLogger logger;
  replay::LogLine(&logger, replay::LogSite{__FILE__, __LINE__, "Logged"}, Zelk::LogLevelInfo, L"[%s]",
                  replay::LogText<Capacity>(text).arg());
  const auto lines = logger.Lines();
  return lines.size() == 1 ? lines[0].text : "<no line>";
}

std::string Repeated(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(LogHelper, TextArgumentsAreCutToTheirCapacity) {
  const std::string nick = "\xE4\xB8\xBB\xE6\x92\xAD";  // two characters
  const std::string long_ascii(5000, 'u');
  struct Case {
    const char* name;
    std::string (*log)(const std::string&);
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"fits", &Logged<64>, nick, "[" + nick + "]"},
      {"room for one character", &Logged<2>, nick, "[\xE4\xB8\xBB]"},
      {"only the terminator", &Logged<1>, nick, "[]"},
      {"event name", &Logged<32>, std::string(40, 'e'), "[" + std::string(31, 'e') + "]"},
      {"title", &Logged<512>, long_ascii, "[" + std::string(511, 'u') + "]"},
      {"highlight address", &Logged<2048>, long_ascii, "[" + std::string(2047, 'u') + "]"},
      {"stream address", &Logged<4096>, long_ascii, "[" + std::string(4095, 'u') + "]"},
      {"invalid byte repaired", &Logged<64>, "ab\xFFz", "[ab\xEF\xBF\xBDz]"},
      {"empty", &Logged<64>, "", "[]"},
      // One unit fewer bytes than the capacity fits whole; as many bytes are cut by one.
      {"one byte below the capacity", &Logged<32>, std::string(31, 'e'), "[" + std::string(31, 'e') + "]"},
      {"as many bytes as the capacity", &Logged<32>, std::string(32, 'e'), "[" + std::string(31, 'e') + "]"},
      // Three bytes a character: longer in bytes than the capacity, shorter in units.
      {"CJK fits in units", &Logged<32>, Repeated(nick, 15), "[" + Repeated(nick, 15) + "]"},
      {"CJK cut in units", &Logged<32>, Repeated(nick, 20), "[" + Repeated(nick, 15) + "\xE4\xB8\xBB]"},
      {"CJK address fits", &Logged<4096>, Repeated(nick, 1000), "[" + Repeated(nick, 1000) + "]"},
      {"CJK address cut", &Logged<4096>, Repeated(nick, 2100), "[" + Repeated(nick, 2047) + "\xE4\xB8\xBB]"},
      {"ends at an embedded zero", &Logged<64>, std::string("ab\0cd", 5), "[ab]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.log(c.text), c.expected);
  }
}

// What the host's conversion makes of `text` in a cleared buffer of Capacity units, in
// the form "%s" reads: the argument of every text before plain texts were handed over
// as they stand.
using LogString = std::basic_string<std::remove_const_t<std::remove_pointer_t<port::LogTextArg>>>;

template <uint32_t Capacity>
LogString Converted(const std::string& text) {
  std::wstring buffer(Capacity + 1, L'\0');
  (void)zelkutil::Utf8ToUnicode(buffer.data(), Capacity, text.c_str());
  const auto converted = port::WideToLogText(buffer.c_str());
  return LogString(port::LogText(converted));
}

// Whether the host's conversion, with room for all of it, takes `text` whole: what a
// plain text is, less the zero bytes at which the conversion would stop.
bool ConvertsWhole(const std::string& text) {
  std::wstring buffer(text.size() + 2, L'\0');
  return zelkutil::Utf8ToUnicode(buffer.data(), static_cast<uint32_t>(buffer.size()), text.c_str()) &&
         text.find('\0') == std::string::npos;
}

template <uint32_t Capacity>
void ExpectAsConverted(const std::string& text) {
  SCOPED_TRACE(Capacity);
  const replay::LogText<Capacity> log_text(text);
  EXPECT_EQ(LogString(log_text.arg()), Converted<Capacity>(text));
}

// Plain UTF-8 is what the conversion gives back unchanged: every case of the conversion's
// own table (and a few more) is plain exactly when it converts whole, and its argument,
// handed over as it stands or converted, is the converted text at every capacity, from
// one that cuts it to one that holds it.
TEST(LogHelper, PlainTextsGoOverAsTheyStandAndEveryTextAsConverted) {
  std::vector<foundation_test::Utf8Case> cases = foundation_test::Utf8Cases();
  const std::string nick = "\xE4\xB8\xBB\xE6\x92\xAD";
  const std::string address = "https://vod.example.invalid/record/2024/06/01/highlight/000090000000017.m3u8";
  const std::pair<const char*, std::string> more[] = {
      {"embedded zero", std::string("ab\0cd", 5)},
      {"zero in an ASCII word", std::string("abcdefgh\0bcdefgh", 17)},
      {"address", address},
      {"address with CJK", address + nick + "?x=" + nick},
      {"CJK run, then invalid", nick + nick + "\xE4\xB8"},
      {"invalid after 32 ASCII bytes", address.substr(0, 40) + "\xFF"},
      {"surrogate after CJK", nick + "\xED\xA0\x80"},
      {"highest three-byte lead, then ASCII", "\xEF\xBF\xBF" "ab"},
  };
  for (const auto& [name, text] : more) {
    std::wstring buffer(text.size() + 2, L'\0');
    cases.push_back({name, text, 0, U"", false, {}});
  }
  for (const foundation_test::Utf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool whole = ConvertsWhole(c.text);
    EXPECT_EQ(replay::IsPlainUtf8(c.text), whole);
    ExpectAsConverted<1>(c.text);
    ExpectAsConverted<2>(c.text);
    ExpectAsConverted<3>(c.text);
    ExpectAsConverted<4>(c.text);
    ExpectAsConverted<8>(c.text);
    ExpectAsConverted<32>(c.text);
    ExpectAsConverted<2048>(c.text);
    // Where "%s" reads UTF-8, a plain text that fits is its own argument, not a copy.
    const replay::LogText<2048> log_text(c.text);
    if (port::kLogTextIsUtf8 && whole) {
      EXPECT_EQ(static_cast<const void*>(log_text.arg()), static_cast<const void*>(c.text.c_str()));
    }
  }
}

// The same judgement over texts made of every kind of piece the scan treats apart: runs
// of ASCII around the word sizes, lone ASCII bytes between characters beyond it, every
// lead's edge of the valid and the invalid, truncated sequences and zero bytes, in random
// order (a fixed seed). Plain exactly when the host's conversion takes the text whole.
TEST(LogHelper, PlainUtf8IsWhatTheConversionTakesWholeForAnyMixOfPieces) {
  const std::vector<std::string> pieces = {
      "a", " ", "7", std::string(7, 'x'), std::string(8, 'y'), std::string(9, 'z'), std::string(31, 'q'),
      std::string(32, 'r'), std::string(33, 's'), std::string(1, '\0'),
      "\xE4\xB8\xBB", "\xEF\xBC\x9A", "\xE1\x80\x80", "\xEC\xBF\xBF", "\xEE\x80\x80",  // three bytes, any second
      "\xE0\xA0\x80", "\xE0\x9F\xBF",                                       // E0: lowest, overlong
      "\xED\x9F\xBF", "\xED\xA0\x80",                                       // ED: highest, surrogate
      "\xC2\x80", "\xDF\xBF", "\xC0\x80", "\xC1\xBF",                       // two bytes, overlong
      "\xF0\x90\x80\x80", "\xF0\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
      "\x80", "\xBF", "\xFF", "\xE4\xB8", "\xE4", "\xF0\x90\x80", "\xE4\x41\x80", "\xE4\xB8\x41",
  };
  std::mt19937 random(20270103);
  std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> count(1, 12);
  int plain = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = count(random); n > 0; --n) text += pieces[piece(random)];
    const bool whole = ConvertsWhole(text);
    ASSERT_EQ(replay::IsPlainUtf8(text), whole) << testing::PrintToString(text);
    plain += whole ? 1 : 0;
  }
  // Both answers are common among the texts, so neither side of the scan went untried.
  EXPECT_GT(plain, 2000);
  EXPECT_LT(plain, 18000);
}

// A character outside the Basic Multilingual Plane takes two UTF-16 units on Windows
// and one code point elsewhere: the cut counts the platform's units.
TEST(LogHelper, CutCountsThePlatformsUnits) {
  const std::string face = "\xF0\x9F\x98\x80";  // U+1F600
  const std::string expected = sizeof(wchar_t) == 2 ? "[" + face + "]" : "[" + face + face + "]";
  EXPECT_EQ(Logged<3>(face + face + face), expected);
  EXPECT_EQ(Logged<64>(face + face + face), "[" + face + face + face + "]");
}

int32_t CountCall(int* calls) {
  ++*calls;
  return 0;
}

// Without a logger no argument is built: no text converted, no buffer cleared.
TEST(LogHelper, NullLoggerBuildsNoArgument) {
  int calls = 0;
  Zelk::IZelkLogger* const no_logger = nullptr;
  REPLAY_OPERATION(Reporter, ReportAll);
  REPLAY_LOG(no_logger, Zelk::LogLevelInfo, L"%d", replay::LogArgD(CountCall(&calls)));
  EXPECT_EQ(calls, 0);
  FakeLogger logger;
  REPLAY_LOG(&logger, Zelk::LogLevelInfo, L"%d", replay::LogArgD(CountCall(&calls)));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(logger.Lines().size(), 1u);
}

// The line the living-info and highlight flows write, with texts that are not ASCII: a
// CJK nickname, and a stream address longer than any first guess of a line's length
// holding CJK and a character outside the Basic Multilingual Plane (a surrogate pair in
// UTF-16). Each comes out whole, in the same UTF-8 on every platform.
TEST(LogHelper, NonAsciiTextsComeOutWhole) {
  const std::string nick = "Luna \xE5\xB0\x8F\xE9\xB9\xBF";     // Luna 小鹿
  const std::string face = "\xF0\x9F\x98\x80";                    // U+1F600
  std::string address = "https://live.example.invalid/\xE7\x9B\xB4\xE6\x92\xAD/";  // .../直播/
  while (address.size() < 3000) address += "\xE5\xB0\x8F" + face + "seg-";
  address += "end.flv?sign=\xE5\xB0\x8F";

  FakeLogger logger;
  Reporter().ReportStream(&logger, nick, address);

  const auto lines = logger.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "anchor [uid:1000][nick:" + nick + "] living stream_url [" + address + "] done");
}

}  // namespace
