// The one place that knows which platform we are built for.
//
// Everything the plug-in needs from the operating system is provided here:
//  - PLUGIN_EXPORT marks the library's exported factory; everything else stays hidden.
//  - PLUGIN_INTERFACE marks host interface classes so their type information is shared
//    with the host (dynamic_cast across the library boundary must work).
//  - ZELKUTIL_API marks the utility library's functions (exported by it, imported by us).
//  - port::HostToNet16/32 and port::NetToHost16/32 wrap the sockets library's byte order.
//  - port::LogTextArg is what a wide printf "%s" takes on this platform.
// The rest of the code never tests the platform itself.
//
// A platform's half provides, each in a file of its own (platform.cmake names them):
//  1. the module pin: port::PinOwnModule of module_pin.h (module_pin_<platform>.cpp),
//     which keeps the library mapped once started;
//  2. the load hook, where the platform has one (load_hook_win.cpp: DllMain);
//  3. the export surface: the factory alone leaves the library (PLUGIN_EXPORT, and on
//     ELF the linker's list exports.map); tests/core/check_exports.cmake checks it;
//  4. byte order: port::HostToNet16/32 and port::NetToHost16/32 (port_<platform>.h,
//     with a source of their own where the system header must stay out of ours);
//  5. the log "%s" form: port::LogTextArg, port::WideToLogText and port::LogText, and
//     whether a UTF-8 text is that form as it stands (port::kLogTextIsUtf8,
//     port::Utf8LogText);
//  6. the export and import macros PLUGIN_EXPORT, PLUGIN_INTERFACE and ZELKUTIL_API;
//  7. large pages for a large text: port::PreferLargePages of large_pages.h
//     (large_pages_<platform>.cpp);
//  8. whole pages from the system for the kept text blocks: port::MapPages and
//     port::UnmapPages of page_memory.h (page_memory_<platform>.cpp).
// platform.cmake stops the configure on a platform without a half, and the #error below
// stops a compiler that got here anyway.
#pragma once

#if defined(_WIN32)
#include "port/port_win.h"
#elif defined(__linux__)
#include "port/port_posix.h"
#else
#error "no port for this platform: port/port.h lists what one provides"
#endif
