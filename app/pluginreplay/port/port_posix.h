// POSIX flavour of the platform layer; include "port/port.h" instead of this file.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <string>

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#define PLUGIN_INTERFACE __attribute__((visibility("default")))
#define ZELKUTIL_API __attribute__((visibility("default")))

namespace port {

inline uint16_t HostToNet16(uint16_t v) { return htons(v); }
inline uint32_t HostToNet32(uint32_t v) { return htonl(v); }
inline uint16_t NetToHost16(uint16_t v) { return ntohs(v); }
inline uint32_t NetToHost32(uint32_t v) { return ntohl(v); }

// In a wide printf format, "%s" takes a narrow multibyte string on POSIX (a wide one
// on Windows). Converted log texts are therefore handed over as UTF-8 here; the host's
// logger reads them in a UTF-8 locale.
using LogTextArg = const char*;
// So a UTF-8 text that the conversion would neither cut nor repair comes out of it (and
// back) unchanged: such a text is its own "%s" argument.
inline constexpr bool kLogTextIsUtf8 = true;
inline LogTextArg Utf8LogText(const std::string& text) { return text.c_str(); }

// Turns a zero-terminated wide text into the form "%s" takes on this platform. The
// caller keeps the returned string alive for the duration of the log call and passes
// LogText(returned) as the argument.
inline std::string WideToLogText(const wchar_t* text) {
  std::string out;
  for (; *text != 0; ++text) {
    auto c = static_cast<uint32_t>(*text);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;  // not a scalar value
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}
inline LogTextArg LogText(const std::string& storage) { return storage.c_str(); }

}  // namespace port
