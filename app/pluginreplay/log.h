// The one road of every log line of the plug-in to the host's logger.
//
// The host's Log takes a wide printf format and C varargs, which check nothing: an
// argument whose type does not match its conversion is undefined behaviour. So every
// argument goes through a cast named after its conversion, and LogLine refuses at
// compile time any type that is not one of the four a conversion here reads:
//   %d   int                 <- LogArgD(int32_t or bool)
//   %lu  unsigned long       <- LogArgLu(uint32_t)   (32 bits on Windows, 64 on Linux:
//                                                     from uint32_t it is right on both)
//   %llu unsigned long long  <- LogArgLlu(uint64_t)
//   %s   port::LogTextArg    <- LogText<Capacity>(utf8).arg()
// A line is skipped entirely when there is no logger, and its arguments are then not
// even built: REPLAY_LOG and CORE_LOG look for the logger before they evaluate them, so a
// text argument's conversion costs nothing on a host without a logger.
//
// Where a line comes from: the source file, the line and the name of the operation
// that logs it, qualified as the host's own logs show it ("CReplayMgr::InitPlugin",
// "ReplayLogic::DoRequestLivingInfo") on every platform, so no compiler's own macro
// for the function name is used. A function that logs names itself once, at its top,
// with REPLAY_OPERATION; its lines (REPLAY_LOG, and CORE_LOG of the core) then carry
// that name, and REPLAY_HERE hands the place to a shared helper, whose lines must say
// which flow is speaking rather than where the helper is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "host/plugin_host.h"
#include "host/zelkutil.h"
#include "port/port.h"

namespace replay {

namespace log_detail {

template <class T>
constexpr bool kIsLogArg = std::is_same_v<T, int> || std::is_same_v<T, unsigned long> ||
                           std::is_same_v<T, unsigned long long> ||
                           std::is_same_v<T, port::LogTextArg>;

}  // namespace log_detail

// A log line names its source file relative to the source root, which the build passes
// as REPLAY_SOURCE_ROOT (with its closing separator): the compiler's __FILE__ may hold the
// whole path of the build machine (GCC and Clang map it away with -ffile-prefix-map, the
// Microsoft compiler only with an undocumented flag). The name is cut and copied at
// compile time, so the library holds the relative name only, with '/' between folders on
// every platform.
#ifndef REPLAY_SOURCE_ROOT
#define REPLAY_SOURCE_ROOT ""
#endif

namespace log_detail {

constexpr bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The length of `root` when `file` begins with it (either separator matching either),
// else 0.
constexpr size_t SourceRootLength(const char* file, const char* root) {
  size_t i = 0;
  for (; root[i] != '\0'; ++i) {
    const bool same = file[i] == root[i] || (IsSeparator(file[i]) && IsSeparator(root[i]));
    if (!same) return 0;
  }
  return i;
}

template <size_t N>
struct SourceFileName {
  char text[N] = {};
};

// The N bytes of `file` from `skip` on (its zero byte last), '\\' written as '/'.
template <size_t N>
constexpr SourceFileName<N> RelativeSourceFile(const char* file, size_t skip) {
  SourceFileName<N> name;
  for (size_t i = 0; i < N; ++i) name.text[i] = file[skip + i] == '\\' ? '/' : file[skip + i];
  return name;
}

}  // namespace log_detail

// This source file's name relative to the source root, a string of static storage.
#define REPLAY_SOURCE_FILE                                                                              \
  ([] {                                                                                                 \
    constexpr std::size_t replay_root = ::replay::log_detail::SourceRootLength(__FILE__, REPLAY_SOURCE_ROOT); \
    static constexpr auto replay_name =                                                                 \
        ::replay::log_detail::RelativeSourceFile<sizeof(__FILE__) - replay_root>(__FILE__, replay_root); \
    return replay_name.text;                                                                            \
  }())

// The source file, line and operation a log line is attributed to.
struct LogSite {
  const char* file;
  int line;
  const char* function;
};

template <class... Args>
void LogLine(Zelk::IZelkLogger* logger, const LogSite& site, int level, const wchar_t* format,
             Args... args) {
  static_assert((log_detail::kIsLogArg<Args> && ...),
                "log arguments must go through LogArgD, LogArgLu, LogArgLlu or LogText");
  if (logger == nullptr) return;
  logger->Log(level, site.file, site.line, site.function, format, args...);
}

// Names the operation whose body this is: "Class::Member". The member must exist, so
// the name cannot outlive a rename. A static local, so lambdas in the body see it too.
#define REPLAY_OPERATION(Class, Member)                                          \
  static_assert(sizeof(&Class::Member) != 0, "REPLAY_OPERATION names a member"); \
  static constexpr const char* replay_operation_name = #Class "::" #Member

// This place of the operation named by REPLAY_OPERATION.
#define REPLAY_HERE (::replay::LogSite{REPLAY_SOURCE_FILE, __LINE__, replay_operation_name})

// The format is the first of the variadic arguments, so a line without arguments
// needs no compiler extension to swallow a trailing comma.
#define REPLAY_LOG(logger, level, ...)                                             \
  do {                                                                             \
    Zelk::IZelkLogger* const replay_log_logger = (logger);                         \
    if (replay_log_logger != nullptr)                                              \
      ::replay::LogLine(replay_log_logger, REPLAY_HERE, (level), __VA_ARGS__);     \
  } while (false)

// The casts take exactly the named types: anything else, which could be cut or change
// sign on the way, must be converted visibly by the caller first.
template <class T>
constexpr int LogArgD(T value) {
  static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, bool>,
                "%d takes an int32_t or a bool");
  return static_cast<int>(value);
}

template <class T>
constexpr unsigned long LogArgLu(T value) {
  static_assert(std::is_same_v<T, uint32_t>, "%lu takes a uint32_t");
  return static_cast<unsigned long>(value);
}

template <class T>
constexpr unsigned long long LogArgLlu(T value) {
  static_assert(std::is_same_v<T, uint64_t>, "%llu takes a uint64_t");
  return static_cast<unsigned long long>(value);
}

// Whether `text` is well-formed UTF-8 (no overlong form, no surrogate, nothing above
// U+10FFFF) without a zero byte: the texts every conversion to wide characters and back
// gives unchanged.
inline bool IsPlainUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  // ASCII, the bulk of addresses and names, 32 bytes at a time, then eight: no byte
  // with its top bit set, and none zero.
  constexpr uint64_t kLow = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  const auto not_plain_ascii = [](const unsigned char* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word | ((word - kLow) & ~word);
  };
  while (p != end) {
    if (end - p >= 32 && ((not_plain_ascii(p) | not_plain_ascii(p + 8) | not_plain_ascii(p + 16) |
                           not_plain_ascii(p + 24)) & kHigh) == 0) {
      p += 32;
      continue;
    }
    if (end - p >= 8 && (not_plain_ascii(p) & kHigh) == 0) {
      p += 8;
      continue;
    }
    if (*p == 0) return false;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    // A run of characters beyond ASCII, with the few ASCII bytes between them (a space,
    // the digits of a title), read a character at a time; the words are tried again
    // only after eight ASCII bytes in a row, which a word would have taken whole.
    int ascii_in_a_row = 0;
    while (p != end && ascii_in_a_row < 8) {
      const unsigned char lead = *p;
      if (lead < 0x80) {
        if (lead == 0) return false;
        ++p;
        ++ascii_in_a_row;
        continue;
      }
      ascii_in_a_row = 0;
      // Most of them in these texts are CJK: three bytes with a lead that takes any
      // continuation byte second (all but E0 and ED).
      if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED) {
        if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
        p += 3;
        continue;
      }
      // The second byte's range depends on the lead; the others are 80..BF.
      size_t length = 0;
      unsigned char lower = 0x80;
      unsigned char upper = 0xBF;
      if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
      } else if (lead == 0xE0 || lead == 0xED) {
        length = 3;
        if (lead == 0xE0) lower = 0xA0;  // overlong below U+0800
        if (lead == 0xED) upper = 0x9F;  // surrogates
      } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) lower = 0x90;  // overlong below U+10000
        if (lead == 0xF4) upper = 0x8F;  // above U+10FFFF
      } else {
        return false;
      }
      if (static_cast<size_t>(end - p) < length) return false;
      if (p[1] < lower || p[1] > upper) return false;
      for (size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) return false;
      }
      p += length;
    }
  }
  return true;
}

// A UTF-8 text converted for a "%s": the host's conversion fills a cleared buffer of
// Capacity units (cutting what does not fit), and the result is kept in the form this
// platform's "%s" reads. Use it as a temporary inside the log call, which keeps it
// alive until the line is written: REPLAY_LOG(l, level, L"%s", LogText<64>(nick).arg()).
//
// Where "%s" reads UTF-8 (port::kLogTextIsUtf8), a text shorter than Capacity bytes
// that is plain UTF-8 would come back from the conversion exactly as it went in: it has
// no more characters than bytes, so nothing is cut, and nothing needs repair. Such a
// text is handed over as it stands. A message 36 logs a line of three texts for every
// highlight, and converting them there and back cost more than the rest of the answer.
template <uint32_t Capacity>
class LogText {
  static_assert(Capacity > 0, "the buffer needs room for the terminating zero");

 public:
  explicit LogText(const std::string& text) {
    if constexpr (port::kLogTextIsUtf8) {
      if (text.size() < Capacity && IsPlainUtf8(text)) {
        as_it_stands_ = port::Utf8LogText(text);
        return;
      }
    }
    // The conversion writes at most one unit per byte of the text plus its terminating
    // zero, so a capacity beyond that cuts nothing: telling it the smaller of the two
    // gives the same text, and only that much buffer is needed. One unit more than the
    // conversion is told about is zeroed: whatever the library does at the capacity,
    // the text read back is terminated.
    const uint32_t units =
        text.size() < Capacity ? static_cast<uint32_t>(text.size()) + 1 : Capacity;
    if (units <= kStackUnits) {
      wchar_t buffer[kStackUnits + 1];
      buffer[units] = 0;
      Convert(buffer, units, text);
    } else {
      // Long texts (addresses take up to 4096 units, 16 KiB with 32-bit wchar_t) go
      // off the stack of reply handlers, which run on threads the host chose.
      std::unique_ptr<wchar_t[]> buffer(new wchar_t[units + 1]);
      buffer[units] = 0;
      Convert(buffer.get(), units, text);
    }
  }

  port::LogTextArg arg() const { return as_it_stands_ != nullptr ? as_it_stands_ : port::LogText(text_); }

 private:
  static constexpr uint32_t kStackUnits = 512;

  void Convert(wchar_t* buffer, uint32_t units, const std::string& text) {
    // A cut or repaired text is still worth logging, so the result is not needed.
    (void)zelkutil::Utf8ToUnicode(buffer, units, text.c_str());
    text_ = port::WideToLogText(buffer);
  }

  port::LogTextArg as_it_stands_ = nullptr;
  decltype(port::WideToLogText(static_cast<const wchar_t*>(nullptr))) text_;
};

}  // namespace replay
