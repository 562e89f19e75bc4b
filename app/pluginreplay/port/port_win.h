// Windows flavour of the platform layer; include "port/port.h" instead of this file.
#pragma once

#include <winsock2.h>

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

inline uint16_t HostToNet16(uint16_t v) { return htons(v); }
inline uint32_t HostToNet32(uint32_t v) { return htonl(v); }
inline uint16_t NetToHost16(uint16_t v) { return ntohs(v); }
inline uint32_t NetToHost32(uint32_t v) { return ntohl(v); }

// In a wide printf format, "%s" takes a wide string on Windows.
using LogTextArg = const wchar_t*;

inline std::wstring WideToLogText(const wchar_t* text) { return text; }
inline LogTextArg LogText(const std::wstring& storage) { return storage.c_str(); }

}  // namespace port
