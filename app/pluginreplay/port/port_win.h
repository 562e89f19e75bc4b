// Windows flavour of the platform layer; include "port/port.h" instead of this file.
//
// No system header is included here: this file reaches every host and protocol header,
// and <winsock2.h> would bring all of <windows.h> (and its macros) with it. What needs
// the system lives in the port's Windows sources (port/*_win.cpp).
#pragma once

#include <cstdint>
#include <string>

#define PLUGIN_EXPORT extern "C" __declspec(dllexport)
#define PLUGIN_INTERFACE
#if defined(ZELKUTIL_BUILDING)
#define ZELKUTIL_API __declspec(dllexport)
#else
#define ZELKUTIL_API __declspec(dllimport)
#endif

namespace port {

// The sockets library's htons, htonl, ntohs and ntohl (ws2_32).
uint16_t HostToNet16(uint16_t v);
uint32_t HostToNet32(uint32_t v);
uint16_t NetToHost16(uint16_t v);
uint32_t NetToHost32(uint32_t v);

// In a wide printf format, "%s" takes a wide string with the Microsoft C runtime, and
// the host's logger formats with it.
using LogTextArg = const wchar_t*;
// Every text is converted: a UTF-8 text is never a "%s" argument here.
inline constexpr bool kLogTextIsUtf8 = false;
inline LogTextArg Utf8LogText(const std::string& /*text*/) { return nullptr; }

inline std::wstring WideToLogText(const wchar_t* text) { return text; }
inline LogTextArg LogText(const std::wstring& storage) { return storage.c_str(); }

}  // namespace port
